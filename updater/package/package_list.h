// PackageList: the in-memory form of "update.xml", "config.xml" and "scan_result.xml" as a tree of PackageNode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "updater/package/package_builder.h"
#include "updater/package/package_node.h"

// One package list. Owns every node of every tree it holds; destroying it frees them.
// Not thread-safe; one thread at a time.
class PackageList {
 public:
  using Packages = std::vector<std::unique_ptr<PackageNode>>;

  PackageList() = default;
  ~PackageList() = default;
  PackageList(const PackageList&) = delete;
  PackageList& operator=(const PackageList&) = delete;

  // Reads a list file and adds it to this one (packages of the same name are updated, entries appended).
  // Returns false, with the list unchanged, when the file cannot be read, is not well-formed XML, is refused by the
  // XML loader's bounds (xml_loader.h: size, nesting, items), has no Config root, or names a package archive that
  // is not a plain file name.
  bool load(const std::string& path);

  // Writes the full tree (root Config version "1.0"), creating missing folders on the way.
  // Returns false when the file could not be written; an existing file is then left as it was.
  bool save(const std::string& path);

  // Writes the flat "update.xml": the packages with ShowInUpdate set and a non-zero ZipSize, without children.
  // Returns false when the file could not be written.
  bool saveUpdateXml(const std::string& path);

  // Returns the packages in insertion order; the list keeps ownership.
  const Packages& packages() const { return packages_; }

  // Returns the version text of the last list read that had one; empty before.
  const std::string& version() const { return version_; }

  // Returns the package of that ZipFileName, appended when missing. The node belongs to the list.
  PackageNode& findOrAddPackage(const std::string& name);

  // The packages by ZipFileName, the first of a name where several share one (the one findOrAddPackage finds), so
  // that a caller pairing many names with the list looks each up once instead of looking through the list. The
  // nodes and the names the keys view belong to the list: the index holds while its packages stay.
  std::unordered_map<std::string_view, PackageNode*> packagesByName() const;

  // Returns the first direct child of node whose FullName equals fullName; null when none.
  static PackageNode* childByFullName(const PackageNode& node, const std::string& fullName);

  // Returns the first package holding path as a direct child; with create, a new package named after the path
  // (packageFileName) when none does; otherwise null.
  PackageNode* packageForPath(const std::string& path, bool create);

  // Turns a path into its archive name in place: "bin/" gives "bin.uppkg", "a.dll" gives "a.dll.uppkg";
  // an empty text stays empty.
  static void packageFileName(std::string& path);

  // Adds one scanned item below parent (below its own package when parent is null) and returns its node;
  // an item already listed there or as a direct child of another package is returned as it is.
  PackageNode& addPathEntry(PackageNode* parent, const std::string& name, bool isFolder);

  // Adds the items of folder matching pattern ("*.*" for all) below parent, in name order, skipping names that
  // begin with "."; sub-folders are entered when recursive. Returns false when the folder cannot be listed.
  bool scanFolder(const std::string& folder, const std::string& pattern, bool recursive, PackageNode* parent);

  // scanFolder(folder, "*.*", true, none). Returns true.
  bool scan(const std::string& folder);

  // Builds every package's archive from filesFolder into packageFolder, storing ZipSize and MD5.
  void packAll(const std::string& filesFolder, const std::string& packageFolder);

  // Called after each package is unpacked, with the entries of it that could not be unpacked (none when it
  // unpacked whole).
  using UnpackReport = std::function<void(PackageNode& package, const std::vector<PackageError>& errors)>;

  // Unpacks every marked package's archive from packageFolder into filesFolder, in list order, and once its files
  // are on the disk (PackageBuilder::unpack) sets its unpacked flag and hands it to `report` (when given). Returns
  // the number of entries that could not be unpacked (0 when every archive unpacked whole).
  int unpackMarked(const std::string& packageFolder, const std::string& filesFolder,
                   const UnpackReport& report = nullptr);

  // Frees every node; returns how many were freed.
  int32_t freeNodes();

  // Frees node with its subtree (detaching it from its parent or the package list); returns how many were freed.
  int32_t freeTree(PackageNode* node);

 private:
  // Appends a package of that ZipFileName, whether or not one is listed already.
  PackageNode& addPackage(const std::string& name);

  Packages packages_;
  std::string version_;
};

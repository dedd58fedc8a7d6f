// PackageNode: one package (a top-level node) or one file/folder entry inside a package of a package list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A node of a package list tree. A package has no parent; its ZipFileName names its archive. An entry's FullName
// is its path relative to the installation folder, "/"-separated, with a final "/" for a folder.
// A node owns its children; the list owns the packages.
struct PackageNode {
  std::string ZipFileName;
  std::string MD5;  // lowercase hex: of the file's contents, or of a package's files concatenated in order
  std::string FullName;
  PackageNode* parent = nullptr;
  std::vector<std::unique_ptr<PackageNode>> children;  // in insertion order
  bool ShowInUpdate = true;
  int32_t ZipSize = 0;    // bytes of the package's archive
  bool marked = false;    // chosen for download and installation
  bool unpacked = false;  // set once unpackMarked has unpacked it

  PackageNode() = default;
  PackageNode(const PackageNode&) = delete;
  PackageNode& operator=(const PackageNode&) = delete;
};

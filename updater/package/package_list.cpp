// PackageList's tree: package look-ups, scanned entries, freeing, and packing/unpacking every package.
#include "updater/package/package_list.h"

#include <algorithm>

#include "platform/files/file_system.h"
#include "platform/files/path_text.h"
#include "updater/package/package_builder.h"

namespace {

// Counts the node and all its descendants, e.g. a package holding two files and a folder with one
// file gives 1 + 2 + 1 + 1 = 5.
int32_t count_nodes(const PackageNode& node) {
  int32_t count = 1;
  for (const auto& child : node.children) count += count_nodes(*child);
  return count;
}

}  // namespace

// A linear search where the first package with that ZipFileName wins; only when none matches is a
// new package appended.
PackageNode& PackageList::findOrAddPackage(const std::string& name) {
  for (const auto& package : packages_) {
    if (package->ZipFileName == name) return *package;
  }
  return addPackage(name);
}

// The keys view the ZipFileName texts of nodes owned by packages_, so the map is valid only until
// a package is freed or renamed; on duplicate names emplace keeps the first.
std::unordered_map<std::string_view, PackageNode*> PackageList::packagesByName() const {
  std::unordered_map<std::string_view, PackageNode*> by_name;
  by_name.reserve(packages_.size());
  for (const auto& package : packages_) by_name.emplace(package->ZipFileName, package.get());
  return by_name;
}

PackageNode& PackageList::addPackage(const std::string& name) {
  packages_.push_back(std::make_unique<PackageNode>());
  packages_.back()->ZipFileName = name;
  return *packages_.back();
}

// Looks only at direct children and compares whole FullName texts, so "bin/a" is not found under a
// package whose child is "bin/".
PackageNode* PackageList::childByFullName(const PackageNode& node, const std::string& fullName) {
  for (const auto& child : node.children) {
    if (child->FullName == fullName) return child.get();
  }
  return nullptr;
}

// Finds the package whose direct child has this FullName; with create, it appends a new, childless
// package named after the path, e.g. "bin/" gives "bin.uppkg".
PackageNode* PackageList::packageForPath(const std::string& path, bool create) {
  for (const auto& package : packages_) {
    if (childByFullName(*package, path) != nullptr) return package.get();
  }
  if (!create) return nullptr;
  std::string name = path;
  packageFileName(name);
  packages_.push_back(std::make_unique<PackageNode>());
  packages_.back()->ZipFileName = name;
  return packages_.back().get();
}

// An empty text stays empty; "readme.txt" becomes "readme.txt.uppkg".
void PackageList::packageFileName(std::string& path) {
  if (path.empty()) return;
  path = platform::without_final_separator(path) + ".uppkg";
}

PackageNode& PackageList::addPathEntry(PackageNode* parent, const std::string& name, bool isFolder) {
  const std::string suffix = isFolder ? "/" : "";
  // A top-level entry (null parent) picks its package by its own name: the package that already
  // holds it, or a new one of its own.
  if (parent == nullptr) parent = packageForPath(name + suffix, true);
  const std::string full = parent->FullName + name + suffix;
  // A second scan of the same folder finds the node already there instead of adding a duplicate.
  if (PackageNode* existing = childByFullName(*parent, full)) return *existing;
  // An entry that config.xml placed in another package stays in that package.
  if (PackageNode* other = packageForPath(full, false)) return *childByFullName(*other, full);
  auto node = std::make_unique<PackageNode>();
  node->FullName = full;
  node->parent = parent;
  parent->children.push_back(std::move(node));
  return *parent->children.back();
}

bool PackageList::scanFolder(const std::string& folder, const std::string& pattern, bool recursive,
                             PackageNode* parent) {
  // Listed in name order: the file system's own order would give different lists on different machines.
  std::vector<platform::FolderEntry> items;
  // A folder that cannot be listed gives false, which the recursive call ignores: the folder keeps
  // its node without children.
  if (!platform::list_folder(folder, items)) return false;
  const std::string prefix = platform::with_final_separator(folder);
  for (const platform::FolderEntry& item : items) {
    // Names starting with "." are skipped, which also covers "." and "..".
    if (item.name.empty() || item.name[0] == '.') continue;
    if (!platform::wildcard_match(pattern.c_str(), item.name.c_str())) continue;
    const std::string path = prefix + item.name;
    // A link to a folder is neither entered (it could loop) nor packed as a file.
    if (platform::is_symbolic_link(path) && platform::path_kind(path) == platform::PathKind::folder) continue;
    PackageNode& node = addPathEntry(parent, item.name, item.is_folder);
    if (item.is_folder && recursive) scanFolder(path, pattern, recursive, &node);
  }
  return true;
}

bool PackageList::scan(const std::string& folder) {
  scanFolder(folder, "*.*", true, nullptr);
  return true;
}

void PackageList::packAll(const std::string& filesFolder, const std::string& packageFolder) {
  // PackageBuilder throws std::out_of_range on an empty folder text, so empty folders end the call
  // before any builder is made.
  if (filesFolder.empty() || packageFolder.empty()) return;
  for (const auto& package : packages_) {
    PackageBuilder builder(*package, packageFolder, filesFolder);
    // Each package gets a builder of its own; a failed pack leaves that package's ZipSize and MD5
    // unchanged and its errors are dropped with the builder.
    builder.pack();
  }
}

int PackageList::unpackMarked(const std::string& packageFolder, const std::string& filesFolder,
                              const UnpackReport& report) {
  if (filesFolder.empty() || packageFolder.empty()) return 0;
  int failures = 0;
  for (const auto& package : packages_) {
    if (!package->marked) continue;
    PackageBuilder builder(*package, packageFolder, filesFolder);
    builder.unpack();
    // The count is of listed problems (entries and archives), not of packages, and a package is
    // marked unpacked even when some of its entries failed.
    failures += static_cast<int>(builder.errors().size());
    package->unpacked = true;
    if (report) report(*package, builder.errors());
  }
  return failures;
}

int32_t PackageList::freeNodes() {
  int32_t freed = 0;
  // Nodes are counted before the clear, which destroys every tree.
  for (const auto& package : packages_) freed += count_nodes(*package);
  packages_.clear();
  return freed;
}

int32_t PackageList::freeTree(PackageNode* node) {
  if (node == nullptr) return 0;
  const int32_t freed = count_nodes(*node);
  // A top-level package belongs to packages_, any other node to its parent's children; a node
  // missing from its owner's list frees nothing and gives 0.
  auto& owners = node->parent != nullptr ? node->parent->children : packages_;
  auto found = std::find_if(owners.begin(), owners.end(), [&](const auto& owned) { return owned.get() == node; });
  if (found == owners.end()) return 0;
  owners.erase(found);
  return freed;
}

// Package lists ("update.xml", "config.xml"), read from the file the input is written to, into a list that already
// holds a package, as the update engine reads the published list after the installed one. A list read is a tree
// (each entry's parent is the node that holds it), and what it saves loads back as the same tree: the full list as
// it is, the flat "update.xml" as its shown packages of non-zero size without their entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "updater/package/package_list.h"

namespace {

void check_parents(const PackageNode& node) {
  for (const auto& child : node.children) {
    fuzz::check(child->parent == &node, "an entry whose parent is not the node that holds it");
    check_parents(*child);
  }
}

// The fields a list file keeps of a node (an entry's ShowInUpdate is not read back) and, with `deep`, of the
// nodes below it.
bool same_node(const PackageNode& a, const PackageNode& b, bool deep) {
  if (a.ZipFileName != b.ZipFileName || a.FullName != b.FullName || a.MD5 != b.MD5 || a.ZipSize != b.ZipSize) {
    return false;
  }
  if (a.parent == nullptr && a.ShowInUpdate != b.ShowInUpdate) return false;
  if (!deep) return true;
  if (a.children.size() != b.children.size()) return false;
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    if (!same_node(*a.children[i], *b.children[i], true)) return false;
  }
  return true;
}

// Loads the list saved at `path` into an empty list; stops the run when it does not load.
void load_saved(const std::string& path, PackageList& list) {
  fuzz::check(list.load(path), "a saved list does not load");
  fuzz::check(list.version() == "1.0", "a saved list loads with another version");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = (fuzz::scratch_folder() / "update.xml").string();
  fuzz::write_file(path, std::string(reinterpret_cast<const char*>(data), size));
  PackageList list;
  list.findOrAddPackage("core.uppkg");
  list.load(path);
  for (const auto& package : list.packages()) {
    fuzz::check(package->parent == nullptr, "a package with a parent");
    check_parents(*package);
  }
  list.packageForPath("bin/", false);

  const std::string full = (fuzz::scratch_folder() / "config.xml").string();
  fuzz::check(list.save(full), "a list cannot be saved");
  PackageList full_again;
  load_saved(full, full_again);
  fuzz::check(full_again.packages().size() == list.packages().size(), "a saved list loads with other packages");
  for (std::size_t i = 0; i < list.packages().size(); ++i) {
    fuzz::check(same_node(*list.packages()[i], *full_again.packages()[i], true), "a saved list loads back different");
  }

  const std::string flat = (fuzz::scratch_folder() / "flat.xml").string();
  fuzz::check(list.saveUpdateXml(flat), "a flat list cannot be saved");
  PackageList flat_again;
  load_saved(flat, flat_again);
  std::size_t shown = 0;
  for (const auto& package : list.packages()) {
    if (!package->ShowInUpdate || package->ZipSize == 0) continue;
    fuzz::check(shown < flat_again.packages().size(), "a flat list loads with fewer packages");
    const PackageNode& again = *flat_again.packages()[shown++];
    fuzz::check(same_node(*package, again, false) && again.children.empty(), "a flat list loads back different");
  }
  fuzz::check(shown == flat_again.packages().size(), "a flat list loads with more packages");
  return 0;
}

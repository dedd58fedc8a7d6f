// Package lists ("update.xml", "config.xml"), read from the file the input is written to, into a list that already
// holds a package, as the update engine reads the published list after the installed one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "updater/package/package_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = (fuzz::scratch_folder() / "update.xml").string();
  fuzz::write_file(path, std::string(reinterpret_cast<const char*>(data), size));
  PackageList list;
  list.findOrAddPackage("core.uppkg");
  list.load(path);
  for (const auto& package : list.packages()) {
    fuzz::check(package->parent == nullptr, "a package with a parent");
    for (const auto& child : package->children) {
      fuzz::check(child->parent == package.get(), "an entry whose parent is not its package");
    }
  }
  list.packageForPath("bin/", false);
  return 0;
}

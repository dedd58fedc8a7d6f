// Test helper: unpacks the packages named after its first two arguments (the package folder and the files folder)
// as the updater installs them, and prints "unpacked <name> <entries that failed>" for each package once
// PackageList::unpackMarked reports it.
#include <cstdio>

#include "updater/package/package_list.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  PackageList list;
  for (int i = 3; i < argc; ++i) list.findOrAddPackage(argv[i]).marked = true;
  list.unpackMarked(argv[1], argv[2], [](PackageNode& package, const std::vector<PackageError>& errors) {
    std::printf("unpacked %s %zu\n", package.ZipFileName.c_str(), errors.size());
    std::fflush(stdout);
  });
  return 0;
}

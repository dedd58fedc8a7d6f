// Test helper: loads the package list named by its argument as the updater does, in a process of its own, and
// prints "ok" or "failed" and the bytes its resident memory rose by at the most while it did.
#include "testkit/support/peak_memory.h"
#include "updater/package/package_list.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return testing_support::print_peak_growth([&] { return PackageList().load(argv[1]); });
}

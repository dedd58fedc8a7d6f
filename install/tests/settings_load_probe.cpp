// Test helper: loads the settings file named by its argument as the updater and the copier do, in a process of
// its own, and prints "ok" or "failed" and the bytes its resident memory rose by at the most while it did.
#include "install/update_config.h"
#include "testkit/support/peak_memory.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return testing_support::print_peak_growth([&] { return UpdateConfig(argv[1]).load(); });
}

// The engine program the tests run: ZovCore with the loopback module added to its factory table, the parent
// watchdog's quiet time taken from ZOV_TEST_WATCHDOG_QUIET_MS when set, so that watchdog tests need not wait a minute,
// and the FIFO's step hook linked in, so that ZOV_TEST_KILL_AT can end it at a step of a FIFO change.
#include <cstdlib>

#include "engine/core/zov_core.h"
#include "engine/tests/loopback_module.h"

int main(int argc, char** argv) {
  zovcore::engine_settings settings;
  if (const char* quiet = std::getenv("ZOV_TEST_WATCHDOG_QUIET_MS")) settings.watchdog_quiet_ms = std::atoll(quiet);
  return zovcore::run_engine(argc, argv, zovtest::loopback_module_table(), settings);
}

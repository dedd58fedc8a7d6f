// The engine program the tests run: ZovCore with the loopback module added to its factory table.
#include "engine/core/zov_core.h"
#include "engine/tests/loopback_module.h"

int main(int argc, char** argv) { return zovcore::run_engine(argc, argv, zovtest::loopback_module_table()); }

// Entry of the ZovCore program: the engine with the production module table.
#include "engine/core/zov_core.h"
#include "engine/modules/module_table.h"

int main(int argc, char** argv) { return zovcore::run_engine(argc, argv, zovcore::production_module_table()); }

// The engine's factory table: every codec module the engine can make.
#pragma once

#include "engine/core/module_descriptor.h"

namespace zovcore {

// Returns the production table: one row per codec module. A request that matches no row makes no module (handle 0),
// and later requests for that handle fail with "zovcore not find correct module".
const module_table& production_module_table();

}  // namespace zovcore

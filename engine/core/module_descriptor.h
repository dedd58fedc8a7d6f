// The factory's view of a codec module: one descriptor per module, listed in a module_table, and make_module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/core/core_config.h"
#include "engine/core/core_module.h"
#include "engine/core/message_object.h"

namespace zovcore {

// Makes the module for a msg_create_module request. May throw smart::module_error (the engine answers msg_error).
using module_create_function = std::shared_ptr<core_module> (*)(const mobile::message_object& request,
                                                                const std::shared_ptr<core_config>& config);

// One row of the factory table. Each codec module's source file ends with its descriptor.
struct module_descriptor {
  int32_t module_kind;             // a mobile::module_kind
  int32_t codec_id;                // for kind_audio_decode: the codec id it decodes; 0 for other kinds
  const char* name;                // the module's class name, e.g. "module_adecode_liba52"
  module_create_function create;   // makes the module; never null
};

// A factory table: rows looked up in order; the first row whose kind (and codec id) match decides.
struct module_table {
  const module_descriptor* const* rows;
  std::size_t count;
};

// Returns the module the table makes for `request` (its module_kind, and for kind_audio_decode the codec id in the
// first four payload bytes), or null when no row of the table matches (unknown kinds and codec ids are not an
// error). The module's name() is its row's name. Throws smart::module_error "module_base need specify codec_id " for a decoder request without a
// payload, "module_base codec_id payload is shorter than 4 bytes" for a shorter one, and whatever the module's
// create function throws. The caller shares ownership of the returned module.
std::shared_ptr<core_module> make_module(const module_table& table, const mobile::message_object& request,
                                         const std::shared_ptr<core_config>& config);

}  // namespace zovcore

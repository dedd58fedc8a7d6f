// make_module: the factory lookup over a module table.
#include "engine/core/module_descriptor.h"

#include "shared/error/module_error.h"

namespace zovcore {

std::shared_ptr<core_module> make_module(const module_table& table, const mobile::message_object& request,
                                         const std::shared_ptr<core_config>& config) {
  // Matching uses the header's module_kind, not the message kind.
  const int32_t kind = request.header().module_kind;
  // Non-decoder requests keep codec_id 0, so they match only rows whose codec_id is 0.
  int32_t codec_id = 0;
  if (kind == mobile::kind_audio_decode) {
    const int32_t payload_size = request.payload_size();
    if (payload_size <= 0) throw smart::module_error("module_base", "need specify codec_id ");
    if (static_cast<std::size_t>(payload_size) < mobile::codec_id_payload_size)
      throw smart::module_error("module_base", "codec_id payload is shorter than 4 bytes");
    // Reads the first four payload bytes as a little-endian id.
    codec_id = load_i32_le(request.payload());
  }
  for (std::size_t i = 0; i < table.count; ++i) {
    const module_descriptor* row = table.rows[i];
    // Rows are scanned in table order; null rows and rows without a create function are skipped.
    if (row == nullptr || row->create == nullptr || row->module_kind != kind || row->codec_id != codec_id) continue;
    std::shared_ptr<core_module> module = row->create(request, config);
    if (module != nullptr) module->set_name(row->name);
    // The first matching row decides, even when its create function returns null.
    return module;
  }
  return nullptr;
}

}  // namespace zovcore

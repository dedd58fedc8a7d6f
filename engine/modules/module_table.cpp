// The factory table. Adding a codec module: include its header, replace its pending row with the descriptor its
// source file ends with, and add its .cpp to engine/CMakeLists.txt.
#include "engine/modules/module_table.h"

#include "engine/core/message_layout.h"

namespace zovcore {
namespace {

// Rows of modules that are not built yet: known by kind, codec id and name, but they make nothing.
constexpr module_descriptor pending_x264_encode{mobile::kind_x264_encode, 0, "module_x264_encode", nullptr};
constexpr module_descriptor pending_x265_encode{mobile::kind_x265_encode, 0, "module_x265_encode", nullptr};
constexpr module_descriptor pending_xvid_encode{mobile::kind_xvid_encode, 0, "module_xvid_encode", nullptr};
constexpr module_descriptor pending_adecode_libfaad{mobile::kind_audio_decode, mobile::codec_id_aac,
                                                    "module_adecode_libfaad", nullptr};
constexpr module_descriptor pending_adecode_liba52{mobile::kind_audio_decode, mobile::codec_id_ac3,
                                                   "module_adecode_liba52", nullptr};
constexpr module_descriptor pending_adecode_libdca{mobile::kind_audio_decode, mobile::codec_id_dts,
                                                   "module_adecode_libdca", nullptr};
constexpr module_descriptor pending_aencode_libfaac{mobile::kind_aac_encode, 0, "module_aencode_libfaac", nullptr};

constexpr const module_descriptor* production_rows[] = {
    &pending_x264_encode,     &pending_x265_encode,    &pending_xvid_encode,     &pending_adecode_libfaad,
    &pending_adecode_liba52,  &pending_adecode_libdca, &pending_aencode_libfaac,
};

constexpr module_table production_table{production_rows, sizeof(production_rows) / sizeof(production_rows[0])};

}  // namespace

const module_table& production_module_table() { return production_table; }

}  // namespace zovcore

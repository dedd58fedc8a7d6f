// The factory table. Adding a codec module: include its header, list the descriptor its source file ends with, and
// add its .cpp to its folder's CMakeLists.txt.
#include "engine/modules/module_table.h"

#include "engine/core/message_layout.h"
#include "engine/modules/audio/module_adecode_liba52.h"
#include "engine/modules/audio/module_adecode_libdca.h"
#include "engine/modules/audio/module_adecode_libfaad.h"
#include "engine/modules/audio/module_aencode_libfaac.h"
#include "engine/modules/video/module_x264_encode.h"
#include "engine/modules/video/module_x265_encode.h"
#include "engine/modules/video/module_xvid_encode.h"

namespace zovcore {
namespace {

constexpr const module_descriptor* production_rows[] = {
    &module_x264_encode_descriptor, &module_x265_encode_descriptor, &module_xvid_encode_descriptor,
    &module_adecode_libfaad_descriptor, &module_adecode_liba52_descriptor, &module_adecode_libdca_descriptor,
    &module_aencode_libfaac_descriptor,
};

constexpr module_table production_table{production_rows, sizeof(production_rows) / sizeof(production_rows[0])};

}  // namespace

const module_table& production_module_table() { return production_table; }

}  // namespace zovcore

// H.264 encoding with libx264: open with option text and parameter-set reply, frame coding, time stamps.
#include "engine/modules/video/module_x264_encode.h"

#include <cstdarg>
#include <cstring>
#include <string>

extern "C" {
#include <x264.h>
}

#include "engine/core/message_object.h"
#include "engine/core/module_descriptor.h"
#include "engine/modules/video/option_text.h"
#include "engine/modules/video/video_encoder_config.h"
#include "platform/files/file_system.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"

namespace zovcore {
namespace {
constexpr const char* kTag = "module_h264_encode";
// Longest option name and value taken from the option text; longer ones are cut.
constexpr std::size_t kOptionNameChars = 239;
constexpr std::size_t kOptionValueChars = 511;
// Colour description code points of the stream's VUI (ISO/IEC 23001-8): BT.709 for high definition, SMPTE 170M
// (BT.601) below it.
constexpr int kColourBt709 = 1;
constexpr int kColourSmpte170m = 6;

// The levels x264's own command line takes for "--log-level"; its parameter parser knows the option as "log" and
// by number only.
struct log_level_name {
  const char* name;
  int level;
};
constexpr log_level_name kLogLevels[] = {
    {"none", X264_LOG_NONE}, {"error", X264_LOG_ERROR}, {"warning", X264_LOG_WARNING},
    {"info", X264_LOG_INFO}, {"debug", X264_LOG_DEBUG},
};

// The option as x264's parameter parser takes it: "--log-level <name>" becomes "log" with the level's number.
void translate_log_level(std::string& name, std::string& value) {
  if (name != "log-level") return;
  name = "log";
  for (const log_level_name& level : kLogLevels) {
    if (value == level.name) value = std::to_string(level.level);
  }
}

// Writes an error where the library writes its own, when its log level lets errors through.
void log_error(const x264_param_t& param, const char* format, ...) {
  if (param.i_log_level < X264_LOG_ERROR || !param.pf_log) return;
  va_list arguments;
  va_start(arguments, format);
  param.pf_log(param.p_log_private, X264_LOG_ERROR, format, arguments);
  va_end(arguments);
}

// Whether the library keeps macroblock-tree rate control on when it opens with these parameters: it turns it off for
// a constant quantiser, for intra-only streams (one frame per key frame interval, or AVC-Intra), for a qcompress of 1,
// and without lookahead unless intra refresh or an endless key frame interval gives it frames to look at.
bool keeps_mb_tree(const x264_param_t& param) {
  if (!param.rc.b_mb_tree || param.rc.i_rc_method == X264_RC_CQP || param.i_avcintra_class) return false;
  if (param.i_keyint_max <= 1 || param.rc.f_qcompress >= 1) return false;
  return param.b_intra_refresh || param.i_keyint_max >= X264_KEYINT_MAX_INFINITE || param.rc.i_lookahead > 0;
}

bool readable(const char* path, bool empty_too) {
  std::uint64_t size = 0;
  return path && platform::check_readable_file(path, &size) && (empty_too || size > 0);
}

bool writable(const std::string& path) { return platform::check_writable_file(path).ok(); }

// x264_encoder_open refuses the files of a two-pass encoding (and a reconstruction dump) only once it has started its
// threads and allocated its frames, and on that failure it frees nothing but its handle: every such open left its
// threads waiting for ever and megabytes of frames (8 MB and 4 threads at 176x144 on 8 cores, 400 MB and 14 threads
// at 1920x1080), and a parent repeating the job grew the engine without bound. So what it checks that late is checked
// here first, as it checks it, and an open that would fail there is never made. Returns false, with the library's own
// message logged, when it would fail.
bool late_checks_pass(const x264_param_t& param) {
  const bool mb_tree = keeps_mb_tree(param);
  const char* stats_in = param.rc.psz_stat_in;
  const std::string stats_out = param.rc.psz_stat_out ? param.rc.psz_stat_out : "";
  if (param.rc.b_stat_read) {
    if (param.rc.i_rc_method != X264_RC_ABR && !param.i_avcintra_class) {
      log_error(param, "CRF/CQP is incompatible with 2pass.\n");
      return false;
    }
    if (!readable(stats_in, false)) {
      log_error(param, "ratecontrol_init: can't open stats file\n");
      return false;
    }
    if (mb_tree && !readable((std::string(stats_in) + ".mbtree").c_str(), true)) {
      log_error(param, "ratecontrol_init: can't open mbtree stats file\n");
      return false;
    }
  }
  if (param.rc.b_stat_write) {
    if (!param.rc.psz_stat_out || !writable(stats_out + ".temp")) {
      log_error(param, "ratecontrol_init: can't open stats file\n");
      return false;
    }
    if (mb_tree && !param.rc.b_stat_read && !writable(stats_out + ".mbtree.temp")) {
      log_error(param, "ratecontrol_init: can't open mbtree stats file\n");
      return false;
    }
  }
  if (param.psz_dump_yuv) {
    const std::string dump = param.psz_dump_yuv;
    if (!writable(dump)) {
      log_error(param, "dump_yuv: can't write to %s\n", dump.c_str());
      return false;
    }
    const platform::PathKind kind = platform::path_kind(dump);
    if (kind != platform::PathKind::missing && kind != platform::PathKind::file) {
      log_error(param, "dump_yuv: incompatible with non-regular file %s\n", dump.c_str());
      return false;
    }
  }
  return true;
}
}  // namespace

struct x264_state {
  x264_param_t param;
  bool param_ready = false;
  x264_t* encoder = nullptr;
  x264_picture_t picture;
  x264_nal_t* nals = nullptr;
  int nal_count = 0;
  x264_picture_t output;
};

module_x264_encode::module_x264_encode(std::shared_ptr<core_config> config)
    : module_video_codec(mobile::kind_x264_encode, std::move(config)) {}

module_x264_encode::~module_x264_encode() { x264_release(); }

std::size_t module_x264_encode::input_frame_bytes() const {
  return state ? raw_frame_bytes(state->param.i_width, state->param.i_height) : 0;
}

void module_x264_encode::x264_release() {
  if (state) {
    if (state->encoder) x264_encoder_close(state->encoder);
    if (state->param_ready) x264_param_cleanup(&state->param);
    state.reset();
  }
  frame_duration = 0;
}

void module_x264_encode::x264_apply_options(const std::string& options) {
  std::string profile;
  bool has_profile = false;
  for (const encoder_option& option : parse_option_text(options, kOptionNameChars, kOptionValueChars)) {
    if (option.name == "profile") {
      profile = option.value;  // as it stands: a quoted profile name is refused by x264 and restricts nothing
      has_profile = option.has_value;
    }
    std::string name = option.name;
    std::string value = unquote(option.value);
    translate_log_level(name, value);
    // An option without a value goes to x264 with none, so that switches such as --no-cabac take effect.
    x264_param_parse(&state->param, name.c_str(), option.has_value ? value.c_str() : nullptr);
  }
  x264_param_apply_profile(&state->param, has_profile ? profile.c_str() : nullptr);
}

void module_x264_encode::open(const mobile::message_object* request, reply_holder& reply) {
  x264_release();
  video_encoder_config config = read_video_encoder_config(request, kTag);

  state = std::make_unique<x264_state>();
  x264_param_default(&state->param);
  state->param_ready = true;
  x264_param_t& param = state->param;
  // The library writes to the engine's standard error, which a parent may never read: errors only, unless the
  // option text asks for more.
  param.i_log_level = X264_LOG_ERROR;
  vfr_off = config.vfr_off;
  use_input_frame_types = config.use_input_frame_types;
  param.i_width = config.width;
  param.i_height = config.height;
  param.i_fps_num = static_cast<uint32_t>(config.fps_num);
  param.i_fps_den = static_cast<uint32_t>(config.fps_den);
  frame_duration = config.frame_duration;
  set_frame_ticks(frame_duration / encoder_ticks_per_tick);
  if (vfr_off == 1) {
    param.b_vfr_input = 0;
  } else {
    param.b_vfr_input = config.vfr_input ? 1 : 0;
    if (param.b_vfr_input) {
      param.i_timebase_num = 1;
      param.i_timebase_den = ticks_per_second;
    }
  }
  x264_apply_options(config.options);
  // The parent sends frames of the size and layout it opened with: options cannot change them.
  param.i_width = config.width;
  param.i_height = config.height;
  param.i_csp = X264_CSP_I420;
  const int colour = param.i_width >= 1280 || param.i_height >= 720 ? kColourBt709 : kColourSmpte170m;
  param.vui.i_colorprim = colour;
  param.vui.i_transfer = kColourBt709;
  param.vui.i_colmatrix = colour;
  param.b_annexb = config.annexb ? 1 : 0;
  if (use_input_frame_types) param.i_keyint_max = 1000;

  if (late_checks_pass(param)) state->encoder = x264_encoder_open(&param);
  if (!state->encoder)
    throw smart::module_error(kTag, "x264 encoder open failed") << smart::error_value(config.options.c_str());

  x264_nal_t* nals = nullptr;
  int nal_count = 0;
  if (x264_encoder_headers(state->encoder, &nals, &nal_count) < 0 || nal_count < 2)
    throw smart::module_error(kTag, "x264 encoder headers failed");
  // The SPS and PPS payloads lie one after the other; the information message that follows is not replied.
  const int32_t sps_bytes = nals[0].i_payload, pps_bytes = nals[1].i_payload;
  reply = parameter_set_reply(*request, config, nals[0].p_payload, sps_bytes + pps_bytes, sps_bytes, pps_bytes,
                              reply_byte_36::cleared);

  x264_picture_t& picture = state->picture;
  x264_picture_init(&picture);
  picture.img.i_csp = X264_CSP_I420;
  picture.img.i_plane = 3;
  picture.i_pts = -frame_duration;
  picture.i_dts = 0;
}

bool module_x264_encode::encode_frame(const uint8_t* header, const uint8_t* frame) {
  if (!state || !state->encoder) return false;
  x264_param_t& param = state->param;
  x264_picture_t& picture = state->picture;
  picture.i_qpplus1 = 0;
  const bool has_frame = header && frame;
  // The input is Y, V, U; x264 is told I420 (Y, U, V) with the chroma planes pointed at accordingly.
  if (has_frame) point_planes(frame, param.i_width, param.i_height, picture.img.plane, picture.img.i_stride);
  picture.i_type = picture_type_for(has_frame ? header : nullptr);
  if (has_frame) {
    const int64_t input_pts = header_i64(header, video_header::pts);
    if (param.b_vfr_input) {
      // Variable rate: x264 works in 90 kHz ticks and needs them strictly increasing; a time that is missing or
      // does not come after the last one continues from it by one frame.
      picture.i_pts = next_frame_time(input_pts);
    } else if (first_pts_pending) {
      picture.i_pts = usable_time(input_pts) ? input_pts * encoder_ticks_per_tick : 0;
      picture.i_dts = picture.i_pts - frame_duration;
      first_pts_pending = false;
    }
  }

  int bytes = x264_encoder_encode(state->encoder, &state->nals, &state->nal_count, has_frame ? &picture : nullptr,
                                  &state->output);
  // While draining, a threaded encoder can hand out nothing on one call and the next frame on a later one: keep
  // asking as long as it still holds frames, so that the last frames are not lost.
  while (!has_frame && bytes == 0 && x264_encoder_delayed_frames(state->encoder) > 0)
    bytes = x264_encoder_encode(state->encoder, &state->nals, &state->nal_count, nullptr, &state->output);
  if (has_frame && !param.b_vfr_input) picture.i_pts += frame_duration;
  if (bytes <= 0) return false;

  const int64_t unit = param.b_vfr_input ? 1 : encoder_ticks_per_tick;
  uint8_t* block = alloc_output_packet(bytes + static_cast<int32_t>(video_header::bytes));
  if (block) {
    std::memcpy(block + video_header::bytes, state->nals[0].p_payload, static_cast<std::size_t>(bytes));
    set_header_i32(block, video_header::size, bytes);
    set_header_i32(block, video_header::aux_value, 0);
    set_header_i32(block, video_header::frame_type, map_output_frame_type(state->output.i_type));
    const int64_t pts = state->output.i_pts / unit;
    set_header_i64(block, video_header::pts, pts);
    set_header_i64(block, video_header::end_pts, pts + frame_duration / encoder_ticks_per_tick);
    // The library's own decoding time: it stays at or below the presentation time with any B-frame pyramid.
    set_header_i64(block, video_header::dts, state->output.i_dts / unit);
    block[video_header::packet_type] = video_packet_type;
  }
  commit_output_packet();
  return true;
}

const module_descriptor module_x264_encode_descriptor{
    mobile::kind_x264_encode, 0, "module_x264_encode",
    [](const mobile::message_object&, const std::shared_ptr<core_config>& config) -> std::shared_ptr<core_module> {
      return std::make_shared<module_x264_encode>(config);
    }};

}  // namespace zovcore

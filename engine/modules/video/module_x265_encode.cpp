// H.265 encoding with libx265: preset and tune, options, parameter-set reply, frame coding, time stamps.
#include "engine/modules/video/module_x265_encode.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <x265.h>

#include "engine/core/message_object.h"
#include "engine/modules/video/option_text.h"
#include "engine/modules/video/video_encoder_config.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"

namespace zovcore {
namespace {
constexpr const char* kTag = "module_h265_encode";
// Longest option name, value, and preset or tune name taken from the option text; longer ones are cut.
constexpr std::size_t kOptionNameChars = 255;
constexpr std::size_t kOptionValueChars = 511;
constexpr std::size_t kPresetNameChars = 15;

// x265_cleanup frees tables that every encoder of the process shares: only the last state may call it.
std::mutex x265_refcount_lock;
int x265_refcount = 0;

// One state's share of the library's process-wide tables, from its making to its end.
struct library_share {
  library_share() {
    std::lock_guard<std::mutex> hold(x265_refcount_lock);
    ++x265_refcount;
  }
  ~library_share() {
    std::lock_guard<std::mutex> hold(x265_refcount_lock);
    if (--x265_refcount == 0) x265_cleanup();
  }
  library_share(const library_share&) = delete;
  library_share& operator=(const library_share&) = delete;
};

struct param_free {
  void operator()(x265_param* param) const { x265_param_free(param); }
};
struct encoder_close {
  void operator()(x265_encoder* encoder) const { x265_encoder_close(encoder); }
};
struct text_free {
  void operator()(const char* text) const { std::free(const_cast<char*>(text)); }
};

// The text fields of a parameter record. x265_param_parse stores a strdup copy of an option's text in them (file
// names, pool lists) and x265_param_free frees only the record: the copies are the state's to free.
using text_field = const char*& (*)(x265_param&);
constexpr text_field kTextFields[] = {
    [](x265_param& p) -> const char*& { return p.numaPools; },
    [](x265_param& p) -> const char*& { return p.csvfn; },
    [](x265_param& p) -> const char*& { return p.scalingLists; },
    [](x265_param& p) -> const char*& { return p.analysisReuseFileName; },
    [](x265_param& p) -> const char*& { return p.rc.statFileName; },
    [](x265_param& p) -> const char*& { return p.rc.lambdaFileName; },
    [](x265_param& p) -> const char*& { return p.masteringDisplayColorVolume; },
    [](x265_param& p) -> const char*& { return p.toneMapFile; },
    [](x265_param& p) -> const char*& { return p.analysisSave; },
    [](x265_param& p) -> const char*& { return p.analysisLoad; },
    [](x265_param& p) -> const char*& { return p.naluFile; },
};
}  // namespace

// Members end in reverse order: the encoder closes before its parameters are freed, then the texts parsed into
// them, and the share of the library's tables goes last.
struct x265_state {
  library_share share;
  std::vector<std::unique_ptr<const char, text_free>> parsed_texts;  // every copy x265_param_parse made
  std::unique_ptr<x265_param, param_free> param{x265_param_alloc()};
  std::unique_ptr<x265_encoder, encoder_close> encoder;
  x265_picture picture;
  x265_nal* nals = nullptr;
  uint32_t nal_count = 0;
  x265_picture output;
};

namespace {
// Copies the payload of every NAL unit in list order to `destination`; returns the bytes copied.
uint32_t concat_nals(uint8_t* destination, const x265_nal* nals, uint32_t count) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(destination + total, nals[i].payload, nals[i].sizeBytes);
    total += nals[i].sizeBytes;
  }
  return total;
}
}  // namespace

module_x265_encode::module_x265_encode(std::shared_ptr<core_config> config)
    : module_video_codec(mobile::kind_x265_encode, std::move(config)) {}

module_x265_encode::~module_x265_encode() { x265_release(); }

std::size_t module_x265_encode::input_frame_bytes() const {
  return state && state->param ? raw_frame_bytes(state->param->sourceWidth, state->param->sourceHeight) : 0;
}

void module_x265_encode::x265_release() {
  state.reset();
  frame_duration = 0;
}

void module_x265_encode::x265_apply_preset(const std::string& options) {
  std::string preset, tune;
  bool has_preset = false, has_tune = false;
  for (const encoder_option& option : parse_option_text(options, kOptionNameChars, kOptionValueChars)) {
    if (option.name == "preset") {
      preset = option.value.substr(0, kPresetNameChars);
      has_preset = true;
    } else if (option.name == "tune") {
      tune = option.value.substr(0, kPresetNameChars);
      has_tune = true;
    }
  }
  x265_param_default_preset(state->param.get(), has_preset ? preset.c_str() : nullptr, has_tune ? tune.c_str() : nullptr);
}

void module_x265_encode::x265_apply_options(const std::string& options) {
  const std::vector<encoder_option> parsed = parse_option_text(options, kOptionNameChars, kOptionValueChars);
  // An option given again is passed only the last time: x265 keeps the last value anyway, and leaves behind what it
  // allocated for an earlier one (a zone table).
  std::unordered_map<std::string, std::size_t> last_of;
  for (std::size_t i = 0; i < parsed.size(); ++i) last_of[parsed[i].name] = i;
  for (std::size_t at = 0; at < parsed.size(); ++at) {
    const encoder_option& option = parsed[at];
    if (option.name == "preset" || option.name == "tune" || last_of[option.name] != at) continue;
    std::string value = unquote(option.value);
    x265_param& param = *state->param;
    const char* texts_before[std::size(kTextFields)];
    for (std::size_t i = 0; i < std::size(kTextFields); ++i) texts_before[i] = kTextFields[i](param);
    // An option without a value goes to x265 with none: x265 reads that as "true" for a switch.
    x265_param_parse(&param, option.name.c_str(), option.has_value ? value.c_str() : nullptr);
    for (std::size_t i = 0; i < std::size(kTextFields); ++i) {
      const char* text = kTextFields[i](param);
      if (text != nullptr && text != texts_before[i]) state->parsed_texts.emplace_back(text);
    }
  }
  x265_param_apply_profile(state->param.get(), "main");
}

void module_x265_encode::open(const mobile::message_object* request, reply_holder& reply) {
  x265_release();
  video_encoder_config config = read_video_encoder_config(request, kTag);

  state = std::make_unique<x265_state>();
  if (!state->param) throw smart::module_error(kTag, "x265 encoder open failed");
  x265_param* param = state->param.get();
  x265_param_default(param);
  x265_apply_preset(config.options);
  // The library writes to the engine's standard error, which a parent may never read: errors only, unless the
  // option text asks for more (x265 takes "--log-level" itself). Set after the preset, which resets it.
  param->logLevel = X265_LOG_ERROR;
  vfr_off = config.vfr_off;
  use_input_frame_types = config.use_input_frame_types;
  param->sourceWidth = config.width;
  param->sourceHeight = config.height;
  param->fpsNum = static_cast<uint32_t>(config.fps_num);
  param->fpsDenom = static_cast<uint32_t>(config.fps_den);
  frame_duration = config.frame_duration;
  set_frame_ticks(frame_duration / encoder_ticks_per_tick);
  param->bRepeatHeaders = 0;
  param->bEmitInfoSEI = 0;
  x265_apply_options(config.options);
  // The parent sends frames of the size and layout it opened with, with start codes: options cannot change them.
  param->sourceWidth = config.width;
  param->sourceHeight = config.height;
  param->internalCsp = X265_CSP_I420;
  param->bAnnexB = 1;
  const bool high_definition = param->sourceWidth >= 1280 || param->sourceHeight >= 720;
  x265_param_parse(param, "colorprim", high_definition ? "bt709" : "smpte170m");
  x265_param_parse(param, "transfer", "bt709");
  x265_param_parse(param, "colormatrix", high_definition ? "bt709" : "smpte170m");

  state->encoder.reset(x265_encoder_open(param));
  if (!state->encoder)
    throw smart::module_error(kTag, "x265 encoder open failed") << smart::error_value(config.options.c_str());

  x265_nal* nals = nullptr;
  uint32_t nal_count = 0;
  if (x265_encoder_headers(state->encoder.get(), &nals, &nal_count) < 0 || nal_count < 3)
    throw smart::module_error(kTag, "x265 encoder headers failed");
  // The VPS, SPS and PPS; header units after them (an information message the options turn on) are not replied.
  std::vector<uint8_t> parameter_sets(nals[0].sizeBytes + nals[1].sizeBytes + nals[2].sizeBytes);
  concat_nals(parameter_sets.data(), nals, 3);
  reply = parameter_set_reply(*request, config, parameter_sets.data(), static_cast<int32_t>(parameter_sets.size()),
                              static_cast<int32_t>(nals[1].sizeBytes), static_cast<int32_t>(nals[2].sizeBytes),
                              reply_byte_36::as_requested);

  x265_picture& picture = state->picture;
  std::memset(&picture, 0, sizeof picture);
  x265_picture_init(param, &picture);
  picture.bitDepth = 8;
  picture.colorSpace = X265_CSP_I420;
  picture.pts = -frame_duration;
  picture.dts = 0;
}

bool module_x265_encode::encode_frame(const uint8_t* header, const uint8_t* frame) {
  if (!state || !state->encoder) return false;
  x265_param* param = state->param.get();
  x265_picture& picture = state->picture;
  picture.forceqp = 0;
  const bool has_frame = header && frame;
  if (has_frame) point_planes(frame, param->sourceWidth, param->sourceHeight, picture.planes, picture.stride);
  picture.sliceType = picture_type_for(has_frame ? header : nullptr);
  if (has_frame && first_pts_pending) {
    const int64_t input_pts = header_i64(header, video_header::pts);
    picture.pts = usable_time(input_pts) ? input_pts * encoder_ticks_per_tick : 0;
    picture.dts = picture.pts - frame_duration;
    first_pts_pending = false;
  }

  int result = x265_encoder_encode(state->encoder.get(), &state->nals, &state->nal_count, has_frame ? &picture : nullptr,
                                   &state->output);
  picture.pts += frame_duration;
  if (result < 0 || state->nal_count == 0) return false;
  uint32_t total = 0;
  for (uint32_t i = 0; i < state->nal_count; ++i) total += state->nals[i].sizeBytes;
  if (total == 0) return false;

  uint8_t* block = alloc_output_packet(static_cast<int32_t>(total + video_header::bytes));
  if (block) {
    set_header_i32(block, video_header::size,
                   static_cast<int32_t>(concat_nals(block + video_header::bytes, state->nals, state->nal_count)));
    set_header_i32(block, video_header::aux_value, 0);
    set_header_i32(block, video_header::frame_type, map_output_frame_type(state->output.sliceType));
    const int64_t pts = state->output.pts / encoder_ticks_per_tick;
    set_header_i64(block, video_header::pts, pts);
    set_header_i64(block, video_header::end_pts, pts + frame_duration / encoder_ticks_per_tick);
    // The library's own decoding time: it stays at or below the presentation time with any B-frame pyramid.
    set_header_i64(block, video_header::dts, state->output.dts / encoder_ticks_per_tick);
    block[video_header::packet_type] = video_packet_type;
  }
  commit_output_packet();
  return true;
}

const module_descriptor module_x265_encode_descriptor{
    mobile::kind_x265_encode, 0, "module_x265_encode",
    [](const mobile::message_object&, const std::shared_ptr<core_config>& config) -> std::shared_ptr<core_module> {
      return std::make_shared<module_x265_encode>(config);
    }};

}  // namespace zovcore

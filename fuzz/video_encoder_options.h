// What the H.264 and H.265 option-text targets share: the input is the option text of an open request for a small
// frame; the text is split as the encoders split it, the module is opened with it as the engine opens it, and two
// frames of that size are coded and the encoder drained. The split keeps within its bounds; an open either fails
// with its reason or replies with the request's settings and parameter sets where its sizes say; options never make
// the encoder read more of a frame than the size opened with.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/byte_order.h"
#include "engine/core/message_layout.h"
#include "engine/core/message_object.h"
#include "engine/modules/video/module_video_codec.h"
#include "engine/modules/video/option_text.h"
#include "engine/modules/video/video_encoder_config.h"
#include "engine/modules/video/video_packet.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/message_checks.h"
#include "shared/error/module_error.h"

namespace fuzz {

// The parameter sets an encoder's open reply carries, in order, by NAL unit type, and where a unit's type lies.
struct ParameterSets {
  std::vector<int> types;
  int (*type_of)(std::uint8_t first_byte);
};

inline const ParameterSets kH264ParameterSets{{7, 8}, [](std::uint8_t b) { return b & 0x1F; }};          // SPS, PPS
inline const ParameterSets kH265ParameterSets{{32, 33, 34}, [](std::uint8_t b) { return (b >> 1) & 0x3F; }};  // VPS..

namespace video {

constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kHeight = 64;
// Far above the encoders' own cuts of names and values.
constexpr std::size_t kLongestName = 1024;
constexpr std::size_t kLongestValue = 1024;
// Settings bytes the reply carries as they came: not zero, so that a byte lost shows.
constexpr std::uint8_t kCarried = 0xA5;

// The 40 settings bytes and the option text: a 64x64 frame at 25 frames a second, with start codes.
inline std::vector<std::uint8_t> open_payload(const std::string& options) {
  std::vector<std::uint8_t> payload(zovcore::video_encoder_config_bytes + options.size(), kCarried);
  namespace at = zovcore::video_config;
  zovcore::store_i32_le(&payload[at::width], kWidth);
  zovcore::store_i32_le(&payload[at::height], kHeight);
  zovcore::store_i32_le(&payload[at::fps_num], 25);
  zovcore::store_i32_le(&payload[at::fps_den], 1);
  payload[at::use_input_frame_types] = 0;
  payload[at::vfr_input] = 0;
  zovcore::store_i32_le(&payload[at::vfr_off], 0);
  zovcore::store_i32_le(&payload[at::options_size], static_cast<std::int32_t>(options.size()));
  payload[at::cleared_36] = 0;
  payload[at::annexb] = 1;
  if (!options.empty()) std::memcpy(&payload[zovcore::video_encoder_config_bytes], options.data(), options.size());
  return payload;
}

// The split of the text keeps to its bounds: no more options than "--" marks, names and values single words within
// their lengths, a value only where one was given and never an option itself.
inline void check_split(const std::string& text) {
  std::size_t marks = 0;
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 1)) ++marks;
  const std::vector<zovcore::encoder_option> options = zovcore::parse_option_text(text, kLongestName, kLongestValue);
  check(options.size() <= marks, "more options than option marks");
  const auto one_word = [](const std::string& word) {
    for (const char c : word) {
      if (std::isspace(static_cast<unsigned char>(c))) return false;
    }
    return true;
  };
  for (const zovcore::encoder_option& option : options) {
    check(!option.name.empty() && option.name.size() <= kLongestName && one_word(option.name), "a bad option name");
    check(option.value.size() <= kLongestValue && one_word(option.value), "a bad option value");
    check(option.has_value == !option.value.empty(), "a value given and not, at once");
    check(option.value.compare(0, 2, "--") != 0, "an option taken as a value");
  }
}

// Whether every file an option could name lies in the working folder (the scratch folder): no value starts at the
// root or climbs out. Texts that could reach other files are left out of the run.
inline bool files_stay_here(const std::string& text) {
  for (const zovcore::encoder_option& option : zovcore::parse_option_text(text, kLongestName, kLongestValue)) {
    const std::string value = zovcore::unquote(option.value);
    if (value.compare(0, 1, "/") == 0 || value.find("..") != std::string::npos) return false;
  }
  return true;
}

// The open reply: the request's settings but bytes 24 to 36, the sizes of what follows, and the parameter sets
// with their start codes where the sizes put them.
inline void check_open_reply(const mobile::message_object& request, const mobile::message_object& reply,
                             const ParameterSets& sets) {
  check_reply(request, reply);
  namespace at = zovcore::video_config;
  const std::uint8_t* asked = request.payload();
  const std::uint8_t* got = reply.payload();
  const std::size_t size = static_cast<std::size_t>(reply.payload_size());
  check(size > zovcore::video_encoder_config_bytes, "an open reply without parameter sets");
  check(std::memcmp(got, asked, at::header_bytes) == 0, "an open reply changed the request's first settings");
  check(got[at::cleared_36] == 0, "an open reply that does not clear byte 36");
  check(std::memcmp(got + at::cleared_36 + 1, asked + at::cleared_36 + 1,
                    zovcore::video_encoder_config_bytes - at::cleared_36 - 1) == 0,
        "an open reply changed the request's last settings");
  const std::int64_t header_bytes = zovcore::load_i32_le(got + at::header_bytes);
  const std::int64_t sps = zovcore::load_i32_le(got + at::sps_size) + 4;
  const std::int64_t pps = zovcore::load_i32_le(got + at::pps_size) + 4;
  check(header_bytes == static_cast<std::int64_t>(size - zovcore::video_encoder_config_bytes),
        "an open reply whose parameter sets are not its payload's rest");
  check(sps > 4 && pps > 4 && sps + pps <= header_bytes, "an open reply whose sizes do not fit");
  // The sets before the SPS share what lies before it; the last two are the SPS and the PPS.
  std::vector<std::int64_t> starts;
  if (sets.types.size() > 2) starts.push_back(0);
  starts.push_back(header_bytes - sps - pps);
  starts.push_back(header_bytes - pps);
  check(sets.types.size() == 2 ? starts[0] == 0 : starts[1] > 4, "an open reply with other parameter sets");
  const std::uint8_t* units = got + zovcore::video_encoder_config_bytes;
  static const std::uint8_t kStartCode[] = {0, 0, 0, 1};
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::uint8_t* unit = units + starts[i];
    check(std::memcmp(unit, kStartCode, sizeof kStartCode) == 0, "a parameter set without its start code");
    check(sets.type_of(unit[4]) == sets.types[i], "a parameter set of another type where its size puts it");
  }
}

// Codes two frames of the size opened with and drains the encoder. The frames are exactly that large, so that an
// option that made the encoder read more shows as a read past them.
inline void code_frames(zovcore::module_video_codec& module) {
  const std::size_t frame_bytes = zovcore::raw_frame_bytes(kWidth, kHeight);
  std::vector<std::uint8_t> frame(frame_bytes);
  for (std::size_t i = 0; i < frame_bytes; ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  for (int n = 0; n < 2; ++n) {
    zovcore::video_packet_header header{};
    header[zovcore::video_header::packet_type] = zovcore::video_packet_type;
    zovcore::set_header_i64(header.data(), zovcore::video_header::pts, n * 3600);
    module.encode_frame(header.data(), frame.data());
  }
  module.flush();
}

}  // namespace video

// The whole run of one input for an encoder module of `kind`, made by the caller inside a WorkingFolder of the
// scratch folder: files that options name (statistics, dumps, logs) land there, also those written at its end.
inline void fuzz_video_options(zovcore::module_video_codec& module, std::int32_t kind, std::int32_t payload_type,
                               const ParameterSets& sets, const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  video::check_split(text);
  if (!video::files_stay_here(text)) return;

  const std::vector<std::uint8_t> payload = video::open_payload(text);
  mobile::message_header header;
  header.kind = mobile::msg_open_module;
  header.reply_key = 7;
  header.need_reply = 1;
  header.module_kind = kind;
  header.payload_type = payload_type;
  const mobile::message_object request(&header, payload.data(), static_cast<std::int32_t>(payload.size()));
  zovcore::reply_holder reply;
  try {
    module.open(&request, reply);
  } catch (const smart::module_error& error) {
    check(error.what() != nullptr && error.what()[0] != '\0', "an open that failed without a reason");
    return;
  }
  check(reply != nullptr, "an open without a reply");
  video::check_open_reply(request, *reply, sets);
  video::code_frames(module);
}

}  // namespace fuzz

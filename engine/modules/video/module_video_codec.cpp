// The video encoders' run loop, output packets, picture types and time rules.
#include "engine/modules/video/module_video_codec.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/core/fifo_block.h"
#include "shared/fifo/fifo_stream.h"

namespace zovcore {
namespace {

// Times beyond this many 90 kHz ticks (about 1600 years) either way count as unknown: the encoders do arithmetic on
// them.
constexpr int64_t kFarthestTime = int64_t{1} << 52;

// a + b, held at the int64 range instead of overflowing; never the unknown-time mark.
int64_t add_ticks(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN + 1;
  return sum == no_pts ? INT64_MIN + 1 : sum;
}

// Moves a known time on by `ticks`; an unknown one stays unknown.
void move_time(uint8_t* header, std::size_t offset, int64_t ticks) {
  const int64_t time = header_i64(header, offset);
  if (time != no_pts) set_header_i64(header, offset, add_ticks(time, ticks));
}

}  // namespace

module_video_codec::module_video_codec(int32_t module_kind, std::shared_ptr<core_config> config)
    : trans_core_module(module_kind, std::move(config)) {}

module_video_codec::~module_video_codec() = default;

void module_video_codec::queue_input_header(const uint8_t* header) {
  video_packet_header copy;
  std::memcpy(copy.data(), header, copy.size());
  header_queue.push_back(copy);
}

void module_video_codec::flush() {
  while (encode_frame(nullptr, nullptr)) {
  }
}

void module_video_codec::take_packet(input_packet& packet) {
  if (packet.capacity < video_header::bytes + input_frame_bytes()) return;
  queue_input_header(packet.bytes);
  if (packet.bytes[video_header::flags] & video_flag_key_frame) force_key_frame();
  encode_frame(packet.bytes, packet.bytes + video_header::bytes);
}

uint8_t* module_video_codec::alloc_output_packet(int32_t size) {
  reserved_block = nullptr;
  if (!output_fifo) return nullptr;
  uint8_t* block = wait_write(*output_fifo, size);
  if (!block) return nullptr;
  if (!header_queue.empty()) {
    std::memcpy(block, header_queue.front().data(), video_header::bytes);
  } else if (has_last_header) {
    // A frame the encoder added of its own (a packed placeholder) follows the last one written.
    std::memcpy(block, last_header.data(), video_header::bytes);
    move_time(block, video_header::pts, frame_ticks);
    move_time(block, video_header::end_pts, frame_ticks);
    move_time(block, video_header::dts, frame_ticks);
  } else {
    std::memset(block, 0, video_header::bytes);
    block[video_header::packet_type] = video_packet_type;
    set_header_i64(block, video_header::pts, no_pts);
    set_header_i64(block, video_header::end_pts, no_pts);
    set_header_i64(block, video_header::dts, no_pts);
  }
  reserved_block = block;
  return block;
}

void module_video_codec::commit_output_packet() {
  if (reserved_block) {
    std::memcpy(last_header.data(), reserved_block, video_header::bytes);
    has_last_header = true;
    output_fifo->CommitWriteBlock(0);
  }
  reserved_block = nullptr;
  if (!header_queue.empty()) header_queue.pop_front();
}

int32_t module_video_codec::picture_type_for(const uint8_t* header) {
  if (!header) return 0;
  if (use_input_frame_types) {
    const int32_t type = map_input_frame_type(header_i32(header, video_header::frame_type));
    if (!first_frame_pending) return type;
    first_frame_pending = false;
    return map_input_frame_type(frame_idr);
  }
  if (force_key_pending) {
    force_key_pending = false;
    return map_input_frame_type(frame_idr);
  }
  return 0;
}

bool module_video_codec::usable_time(int64_t time) {
  return time != no_pts && time >= -kFarthestTime && time <= kFarthestTime;
}

int64_t module_video_codec::next_frame_time(int64_t time) {
  if (!usable_time(time)) time = no_pts;
  if (last_time == no_pts) {
    last_time = time == no_pts ? 0 : time;
  } else if (time == no_pts || time <= last_time) {
    // As the x264 command-line tool does with times that do not increase: one frame after the last one.
    last_time = add_ticks(last_time, frame_ticks);
  } else {
    last_time = time;
  }
  return last_time;
}

void module_video_codec::order_packet_times(uint8_t* header) {
  const int64_t pts = header_i64(header, video_header::pts);
  if (pts == no_pts) return;
  const int64_t ordered = next_frame_time(pts);
  if (ordered != pts) {
    const int64_t end = header_i64(header, video_header::end_pts);
    // The frame keeps its length when it has a sound one.
    int64_t length = 0;
    const bool sound_length = end != no_pts && !__builtin_sub_overflow(end, pts, &length) && length > 0 &&
                              length <= kFarthestTime;
    set_header_i64(header, video_header::end_pts, add_ticks(ordered, sound_length ? length : frame_ticks));
  }
  set_header_i64(header, video_header::pts, ordered);
  int64_t dts = header_i64(header, video_header::dts);
  if (dts == no_pts || dts > ordered) dts = ordered;
  if (last_dts != no_pts && dts <= last_dts) dts = std::min(add_ticks(last_dts, 1), ordered);
  set_header_i64(header, video_header::dts, dts);
  last_dts = dts;
}

}  // namespace zovcore

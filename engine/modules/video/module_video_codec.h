// zovcore::module_video_codec: the run loop, header queue, output packets, picture set-up and time rules shared by
// the video encoders.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "engine/core/core_module.h"
#include "engine/modules/video/video_packet.h"

namespace zovcore {

class module_video_codec : public trans_core_module {
 public:
  module_video_codec(int32_t module_kind, std::shared_ptr<core_config> config);
  ~module_video_codec() override;

  // Encodes one frame (`header` and `frame` given) or asks for one more delayed frame (both null). Writes at most
  // one output packet through alloc_output_packet/commit_output_packet. Returns true exactly when the encoder
  // produced a coded frame, written or not.
  virtual bool encode_frame(const uint8_t* header, const uint8_t* frame) = 0;
  // Calls encode_frame(null, null) until it returns false.
  virtual void flush();
  // Asks for a key frame at the next frame: picture_type_for() then gives IDR once. An encoder that takes no such
  // request overrides this with nothing.
  virtual void force_key_frame() { force_key_pending = true; }
  // Appends a copy of the 55 header bytes to the queue of headers awaiting their coded frame.
  virtual void queue_input_header(const uint8_t* header);

 protected:
  // Bytes of one raw input frame at the opened size; shorter input packets are skipped.
  virtual std::size_t input_frame_bytes() const = 0;

  // Encodes the raw frame of one input packet in place (a packet whose block cannot hold a whole frame is
  // skipped: its size field is not trusted).
  void take_packet(input_packet& packet) override;
  // Drains the encoder's delayed frames (flush()).
  void end_of_input() override { flush(); }

  // Reserves an output packet of `size` bytes (55 header bytes plus payload) and fills its header from the oldest
  // queued input header. With no header queued (a frame the encoder adds of its own) the header is the last
  // written one with its times moved on by one frame, or zeros with packet_type 5 and unknown times when nothing
  // was written yet. Returns null without an output FIFO, and when the parent has ended and drained the output;
  // the coded frame is then dropped.
  uint8_t* alloc_output_packet(int32_t size);
  // Commits the packet reserved by the last alloc_output_packet (if any) and drops the oldest queued header.
  void commit_output_packet();

  std::size_t queued_headers() const { return header_queue.size(); }

  // The picture type of the next frame in the numbering x264 and x265 share: with input frame types the header's
  // (the first frame always IDR), else IDR once after force_key_frame(), else automatic. A flush call (no header)
  // gets automatic.
  int32_t picture_type_for(const uint8_t* header);

  // Points `planes` at the Y, U and V planes of a raw frame of the opened size (stored Y, V, U on the wire) and
  // sets their strides: width, width / 2, width / 2.
  template <typename Plane, typename Stride>
  static void point_planes(const uint8_t* frame, int width, int height, Plane* planes, Stride* strides) {
    uint8_t* y = const_cast<uint8_t*>(frame);
    uint8_t* v = y + static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
    uint8_t* u = v + (static_cast<std::size_t>(height) * static_cast<std::size_t>(width / 2)) / 2;
    planes[0] = y;
    planes[1] = u;
    planes[2] = v;
    strides[0] = width;
    strides[1] = width / 2;
    strides[2] = width / 2;
  }

  // True for a known time near enough to zero for the encoders' arithmetic (within about 1600 years of 90 kHz
  // ticks); other times count as unknown.
  static bool usable_time(int64_t time);

  // Sets the length of one frame in 90 kHz ticks (at least 1 is used), by which times are continued.
  void set_frame_ticks(int64_t ticks) { frame_ticks = ticks > 0 ? ticks : 1; }
  int64_t frame_length() const { return frame_ticks; }

  // The time of the next frame in 90 kHz ticks, strictly after the one returned before: a usable `time` later than
  // that is kept; any other, or one at or before it, continues from it by one frame (the first unknown time
  // is 0). Remembers the result.
  int64_t next_frame_time(int64_t time);

  // Brings the times of an output packet header into decoding order: a known pts goes through next_frame_time
  // (end_pts moves with it), and dts becomes the nearest value after the last packet's dts and at or before pts
  // (pts itself when unknown). A header without a known pts keeps its times.
  void order_packet_times(uint8_t* header);

  bool use_input_frame_types = false;  // every frame's type comes from its input header

 private:
  std::deque<video_packet_header> header_queue;
  uint8_t* reserved_block = nullptr;  // the block of the last alloc_output_packet, until its commit
  video_packet_header last_header{};  // the header of the last packet written
  bool has_last_header = false;
  bool first_frame_pending = true;    // with input frame types: the first frame is still to be forced to IDR
  bool force_key_pending = false;     // a key frame was asked for and not yet coded
  int64_t frame_ticks = 1;
  int64_t last_time = no_pts;         // the last time next_frame_time returned
  int64_t last_dts = no_pts;          // the dts of the last header order_packet_times handled
};

}  // namespace zovcore

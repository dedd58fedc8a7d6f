// zovcore::module_video_codec: the run loop, header queue and output packets shared by the video encoders.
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

  // Reads raw frames until the input ends, encodes each in place, drains the encoder, and marks the output's end
  // of stream on every way out. Never throws.
  void run() override;

  // Encodes one frame (`header` and `frame` given) or asks for one more delayed frame (both null). Writes at most
  // one output packet through alloc_output_packet/commit_output_packet. Returns true exactly when the encoder
  // produced a coded frame, written or not.
  virtual bool encode_frame(const uint8_t* header, const uint8_t* frame) = 0;
  // Calls encode_frame(null, null) until it returns false.
  virtual void flush();
  // Asks for a key frame at the next frame (what that means is the encoder's).
  virtual void force_key_frame() = 0;
  // Appends a copy of the 55 header bytes to the queue of headers awaiting their coded frame.
  virtual void queue_input_header(const uint8_t* header);

 protected:
  // Bytes of one raw input frame at the opened size; run() skips (and releases) shorter input packets.
  virtual std::size_t input_frame_bytes() const = 0;

  // Reserves an output packet of `size` bytes (55 header bytes plus payload) and fills its header from the oldest
  // queued input header (or zeros with packet_type 5). Returns null without an output FIFO, and when the parent
  // has ended and drained the output; the coded frame is then dropped.
  uint8_t* alloc_output_packet(int32_t size);
  // Commits the packet reserved by the last alloc_output_packet (if any) and drops the oldest queued header.
  void commit_output_packet();

  std::size_t queued_headers() const { return header_queue.size(); }

 private:
  std::deque<video_packet_header> header_queue;
  bool output_reserved_ = false;
};

}  // namespace zovcore

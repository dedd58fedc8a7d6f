// The video encoders' run loop and output packets.
#include "engine/modules/video/module_video_codec.h"

#include <cstring>
#include <exception>

#include "engine/core/fifo_block.h"
#include "shared/fifo/fifo_stream.h"

namespace zovcore {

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

void module_video_codec::run() {
  try {
    for (;;) {
      uint32_t index = 0;
      uint8_t* packet = wait_read(*input_fifo, index, 0);
      if (!packet) break;  // the input has ended
      // The size field of input packets is not trusted: a packet whose block cannot hold a whole frame is dropped
      // rather than read past its end.
      const std::size_t capacity = input_fifo->GetBlockCapacity(packet);
      if (capacity < video_header::bytes + input_frame_bytes()) {
        input_fifo->ReleaseReadBlock(index);
        continue;
      }
      queue_input_header(packet);
      if (packet[video_header::flags] & video_flag_key_frame) force_key_frame();
      encode_frame(packet, packet + video_header::bytes);
      input_fifo->ReleaseReadBlock(index);
    }
    flush();
  } catch (...) {
    // Nothing is reported from the worker: the parent sees the output's end of stream.
  }
  finish_output();
}

uint8_t* module_video_codec::alloc_output_packet(int32_t size) {
  output_reserved_ = false;
  if (!output_fifo) return nullptr;
  uint8_t* block = wait_write(*output_fifo, size);
  if (!block) return nullptr;
  if (!header_queue.empty()) {
    std::memcpy(block, header_queue.front().data(), video_header::bytes);
  } else {
    std::memset(block, 0, video_header::bytes);
    block[video_header::packet_type] = video_packet_type;
  }
  output_reserved_ = true;
  return block;
}

void module_video_codec::commit_output_packet() {
  if (output_reserved_) output_fifo->CommitWriteBlock(0);
  output_reserved_ = false;
  if (!header_queue.empty()) header_queue.pop_front();
}

}  // namespace zovcore

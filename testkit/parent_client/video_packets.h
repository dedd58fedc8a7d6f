// Video packets as the parent writes and reads them: raw YV12 frames behind a 55-byte header in, coded frames out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/modules/video/video_packet.h"
#include "testkit/parent_client/data_fifo.h"

namespace zovtest {

// Feeds the frames of a raw YV12 file (frame_bytes each) as video packets: packet_type 5, pts from `first_pts`
// advancing by `pts_step` per frame (no time at all when first_pts is zovcore::no_pts), end_pts one step later.
// `decorate`, when set, may change each header (frame number, 55 header bytes) before it is sent.
class yv12_frame_source : public packet_source {
 public:
  yv12_frame_source(const std::string& path, std::size_t frame_bytes, int64_t first_pts = 0, int64_t pts_step = 3600,
                    std::function<void(std::size_t, uint8_t*)> decorate = nullptr);
  bool next(std::vector<uint8_t>& packet) override;
  bool failed() const override { return failed_; }
  std::size_t frames_sent() const { return frame_; }

 private:
  std::ifstream file_;
  std::size_t frame_bytes_;
  int64_t first_pts_;
  int64_t pts_step_;
  std::function<void(std::size_t, uint8_t*)> decorate_;
  std::size_t frame_ = 0;
  bool failed_ = false;
};

// Opens a yv12_frame_source with frames of `packet_size` bytes at 25 frames per second from time 0.
std::unique_ptr<packet_source> open_yv12_source(const std::string& path, std::size_t packet_size);

// Bytes of a video packet (55 + its size field) within its block.
std::size_t video_packet_length(const std::vector<uint8_t>& block);

}  // namespace zovtest

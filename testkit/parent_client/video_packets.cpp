// Raw YV12 frame packets and coded video packets for the parent test client.
#include "testkit/parent_client/video_packets.h"

#include <algorithm>
#include <cstring>

namespace zovtest {

yv12_frame_source::yv12_frame_source(const std::string& path, std::size_t frame_bytes, int64_t first_pts,
                                     int64_t pts_step, std::function<void(std::size_t, uint8_t*)> decorate)
    : file_(path, std::ios::binary),
      frame_bytes_(frame_bytes),
      first_pts_(first_pts),
      pts_step_(pts_step),
      decorate_(std::move(decorate)) {
  failed_ = !file_ || frame_bytes == 0;
}

bool yv12_frame_source::next(std::vector<uint8_t>& packet) {
  if (failed_) return false;
  // Sizing and zeroing the whole packet first leaves every header field not set below at zero, and
  // places the frame bytes directly after the header.
  packet.assign(zovcore::video_header::bytes + frame_bytes_, 0);
  if (!file_.read(reinterpret_cast<char*>(packet.data() + zovcore::video_header::bytes),
                  static_cast<std::streamsize>(frame_bytes_)))
    return false;  // the end of the file (a partial last frame is not sent)
  uint8_t* header = packet.data();
  header[zovcore::video_header::packet_type] = zovcore::video_packet_type;
  // Example: with first_pts 0 and pts_step 3600, frame 2 gets pts 7200 and end_pts 10800. With
  // first_pts equal to no_pts, all three times are no_pts. dts always equals pts.
  const bool timed = first_pts_ != zovcore::no_pts;
  const int64_t pts = timed ? first_pts_ + static_cast<int64_t>(frame_) * pts_step_ : zovcore::no_pts;
  zovcore::set_header_i64(header, zovcore::video_header::pts, pts);
  zovcore::set_header_i64(header, zovcore::video_header::end_pts, timed ? pts + pts_step_ : zovcore::no_pts);
  zovcore::set_header_i64(header, zovcore::video_header::dts, pts);
  // decorate sees the zero-based frame number before it advances, so the first packet is frame 0,
  // and its edits come after the default header fields.
  if (decorate_) decorate_(frame_, header);
  ++frame_;
  return true;
}

std::unique_ptr<packet_source> open_yv12_source(const std::string& path, std::size_t packet_size) {
  auto source = std::make_unique<yv12_frame_source>(path, packet_size);
  if (source->failed()) return nullptr;
  return source;
}

std::size_t video_packet_length(const std::vector<uint8_t>& block) {
  // A block shorter than a header counts whole. A negative size field counts as the header alone.
  // A size reaching past the block is clipped to the block's length.
  if (block.size() < zovcore::video_header::bytes) return block.size();
  const int32_t size = zovcore::header_i32(block.data(), zovcore::video_header::size);
  if (size < 0) return zovcore::video_header::bytes;
  return std::min(block.size(), zovcore::video_header::bytes + static_cast<std::size_t>(size));
}

}  // namespace zovtest

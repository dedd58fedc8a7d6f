// Audio packet sources and lengths for the parent test client.
#include "testkit/parent_client/audio_packets.h"

#include <algorithm>
#include <fstream>
#include <random>

#include "engine/modules/audio/audio_packet_header.h"

namespace zovtest {
namespace {

// A packet_source that reads a file in pieces of random length, each written behind an audio
// packet header.
class audio_source : public packet_source {
 public:
  // Sizes are drawn uniformly from 1 to 2 * packet_size - 1, averaging packet_size; a packet_size
  // of 0 counts as 1, so every draw is then 1.
  audio_source(std::ifstream file, std::size_t packet_size, uint32_t seed)
      : file_(std::move(file)), sizes_(1, std::max<std::size_t>(2 * std::max<std::size_t>(packet_size, 1), 2) - 1),
        random_(seed) {}

  bool next(std::vector<uint8_t>& packet) override {
    const std::size_t want = sizes_(random_);
    packet.assign(mobile::audio_packet_header_size + want, 0);
    file_.read(reinterpret_cast<char*>(packet.data() + mobile::audio_packet_header_size),
               static_cast<std::streamsize>(want));
    const std::size_t got = static_cast<std::size_t>(file_.gcount());
    if (file_.bad()) failed_ = true;
    // A short read at the end of the file still yields a last, smaller packet; only a read of
    // nothing ends the source. A bad stream is recorded for failed() first.
    if (got == 0) return false;
    packet.resize(mobile::audio_packet_header_size + got);
    mobile::audio_packet_header header;
    header.size = static_cast<int32_t>(got);
    mobile::write_audio_header(packet.data(), header);
    return true;
  }
  bool failed() const override { return failed_; }

 private:
  std::ifstream file_;
  std::uniform_int_distribution<std::size_t> sizes_;
  std::mt19937 random_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<packet_source> open_audio_source(const std::string& path, std::size_t packet_size, uint32_t seed) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  return std::make_unique<audio_source>(std::move(file), packet_size, seed);
}

std::size_t audio_packet_length(const std::vector<uint8_t>& block) {
  if (block.size() < mobile::audio_packet_header_size) return 0;
  const int32_t size = mobile::read_audio_header(block.data()).size;
  // A header size of zero or less counts as a header with no payload; a size beyond the block is
  // cut to the block.
  if (size <= 0) return mobile::audio_packet_header_size;
  return std::min<std::size_t>(block.size(), mobile::audio_packet_header_size + static_cast<std::size_t>(size));
}

}  // namespace zovtest

// The table of packet forms known to the parent test client.
#include "testkit/parent_client/packet_formats.h"

#include "testkit/parent_client/audio_packets.h"

#include "testkit/parent_client/video_packets.h"

namespace zovtest {
namespace {

std::unique_ptr<packet_source> raw_chunks(const std::string& path, std::size_t packet_size) {
  return open_chunk_source(path, packet_size, false);
}

std::unique_ptr<packet_source> length_prefixed_chunks(const std::string& path, std::size_t packet_size) {
  return open_chunk_source(path, packet_size, true);
}

// Audio packets of random size; the seed is fixed so that a failing run can be repeated.
std::unique_ptr<packet_source> audio_packets(const std::string& path, std::size_t packet_size) {
  return open_audio_source(path, packet_size, 20240611u);
}

// One row per packet form; codec tests add theirs here.
const packet_format formats[] = {
    {"chunks", raw_chunks, nullptr, 0},                                       // plain slices of the file
    {"length-prefixed", length_prefixed_chunks, length_prefixed_size, 4},     // 4-byte length, then data
    {"audio", audio_packets, audio_packet_length, 41},                        // audio header, then payload
    {"audio-headers", audio_packets, audio_packet_length, 0},                 // the same, headers kept on output
    {"yv12-frames", open_yv12_source, nullptr, 0},                            // packet size = one raw frame
    {"video-packets", raw_chunks, video_packet_length, 55},                   // coded frames behind their header
};

}  // namespace

const packet_format* find_packet_format(const std::string& name) {
  for (const auto& format : formats)
    if (name == format.name) return &format;
  return nullptr;
}

std::vector<std::string> packet_format_names() {
  std::vector<std::string> names;
  for (const auto& format : formats) names.push_back(format.name);
  return names;
}

}  // namespace zovtest

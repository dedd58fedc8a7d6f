// The table of packet forms known to the parent test client.
#include "testkit/parent_client/packet_formats.h"

namespace zovtest {
namespace {

std::unique_ptr<packet_source> raw_chunks(const std::string& path, std::size_t packet_size) {
  return open_chunk_source(path, packet_size, false);
}

std::unique_ptr<packet_source> length_prefixed_chunks(const std::string& path, std::size_t packet_size) {
  return open_chunk_source(path, packet_size, true);
}

// One row per packet form; codec tests add theirs here.
const packet_format formats[] = {
    {"chunks", raw_chunks, nullptr, 0},                                       // plain slices of the file
    {"length-prefixed", length_prefixed_chunks, length_prefixed_size, 4},     // 4-byte length, then data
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

// The packet forms the parent test client can feed into a module and read back out of it, by name. A codec's tests
// add a row for their form (how a file is cut into input packets, how much of an output block is the packet, and
// how many header bytes precede the data written to the output file).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "testkit/parent_client/data_fifo.h"

namespace zovtest {

struct packet_format {
  const char* name;
  // Cuts the file at `path` into input packets of about `packet_size` bytes; null when the file cannot be read.
  std::unique_ptr<packet_source> (*open_source)(const std::string& path, std::size_t packet_size);
  // Returns how many bytes of an output block are the packet (null: the whole block).
  std::size_t (*length_of)(const std::vector<uint8_t>& block);
  // Header bytes in front of the data of each output packet, left out of the output file.
  std::size_t output_header_bytes;
};

// Returns the format called `name`, or null.
const packet_format* find_packet_format(const std::string& name);
// Returns the names of all formats, for usage texts.
std::vector<std::string> packet_format_names();

}  // namespace zovtest

// Audio packets as the parent writes them into an audio module's input: a file cut at random points, each piece
// behind a 41-byte audio packet header; and the length of an audio packet read back from a module's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testkit/parent_client/data_fifo.h"

namespace zovtest {

// Cuts the file at `path` into packets of 1 .. 2 * packet_size - 1 payload bytes (sizes drawn from a generator
// seeded with `seed`, so a run can be repeated), each behind an audio header of type 6 with `size` set and both
// times unknown. Returns null when the file cannot be opened.
std::unique_ptr<packet_source> open_audio_source(const std::string& path, std::size_t packet_size, uint32_t seed);

// Returns the bytes of an output block that are the audio packet: 41 + its header's size, bounded by the block
// (0 for a block shorter than a header).
std::size_t audio_packet_length(const std::vector<uint8_t>& block);

}  // namespace zovtest

// Times on the module data FIFOs: signed 64-bit counts of 90 kHz ticks, one value meaning that no time is known,
// and the 27 MHz clock of the H.264 and H.265 encoders.
#pragma once

#include <cstdint>
#include <limits>

namespace zovcore {

// Ticks per second of every packet time.
constexpr int64_t ticks_per_second = 90000;
// A time nobody knows: the smallest 64-bit value (sign bit alone).
constexpr int64_t no_pts = std::numeric_limits<int64_t>::min();
// Ticks of the H.264 and H.265 encoders' 27 MHz clock per packet-time tick.
constexpr int64_t encoder_ticks_per_tick = 300;
constexpr int64_t encoder_ticks_per_second = ticks_per_second * encoder_ticks_per_tick;

}  // namespace zovcore

namespace mobile {
using zovcore::no_pts;
using zovcore::ticks_per_second;
}  // namespace mobile

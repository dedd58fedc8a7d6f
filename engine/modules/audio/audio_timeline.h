// mobile::audio_timeline: the output time of an audio module, counted in samples from a known input time, and the
// range check every packet time passes before it takes part in that arithmetic.
#pragma once

#include <cstdint>

#include "engine/modules/audio/audio_packet_header.h"

namespace mobile {

// Packet times further than this from 0 (about 1600 years of 90 kHz ticks) are no real stream's times. Keeping
// times inside it lets the modules add sample counts and take differences of two times without overflow.
constexpr int64_t audio_time_limit = int64_t{1} << 52;

// Returns `pts` when it lies within the limit, else no_pts: a time outside it is treated as unknown.
constexpr int64_t usable_time(int64_t pts) { return pts >= -audio_time_limit && pts <= audio_time_limit ? pts : no_pts; }

// Output time kept as a first time plus a count of samples since then, so that rates whose frames are not a whole
// number of 90 kHz ticks (44.1 kHz) never drift: time = base + samples * ticks_per_second / rate, rounded down.
class audio_timeline {
 public:
  // True once a base time is known.
  bool known() const { return base_ != no_pts; }
  // Starts counting again from `pts`; no_pts, or a time outside audio_time_limit, makes the time unknown.
  void restart(int64_t pts) {
    base_ = usable_time(pts);
    samples_ = 0;
  }
  // Sets the sample rate; a change of rate starts a new count at the current time. Rates of 0 or less are ignored.
  void set_rate(int32_t rate) {
    if (rate <= 0 || rate == rate_) return;
    if (rate_ > 0 && known()) restart(now());
    rate_ = rate;
    samples_ = 0;
  }
  int32_t rate() const { return rate_; }
  // Returns the time after `extra` more samples, or no_pts while unknown or without a rate.
  int64_t at(int64_t extra) const {
    if (!known() || rate_ <= 0) return no_pts;
    return base_ + (samples_ + extra) * ticks_per_second / rate_;
  }
  // Returns the current time, or no_pts.
  int64_t now() const { return at(0); }
  // Counts `samples` more samples (per channel).
  void advance(int64_t samples) { samples_ += samples; }

 private:
  int64_t base_ = no_pts;
  int64_t samples_ = 0;
  int32_t rate_ = 0;
};

}  // namespace mobile

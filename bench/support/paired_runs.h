// Paired timing of an engine path against its reference: both pinned to the same processors, run in turn, and
// judged by the median and quartiles of the per-pair ratios.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

// Reads a processor list such as "4-7" or "0,2,5-6". Returns an empty list when the text is not one.
std::vector<int> parse_cpu_list(const std::string& text);
// Writes a processor list in the form parse_cpu_list reads ("4-7").
std::string cpu_list_text(const std::vector<int>& cpus);
// The last `count` processors this process may run on (all of them when it may run on fewer).
std::vector<int> last_allowed_cpus(int count);
// Pins this process to `cpus`. Threads and child processes started afterwards inherit the set, so an engine
// process and a reference program started later share these processors with this process's own work. Returns
// false (and says why in `error`) when the set cannot be applied.
bool pin_to_cpus(const std::vector<int>& cpus, std::string& error);

// The middle and the quartiles of a set of values (linear interpolation between the sorted values); all zero for
// an empty set.
struct spread {
  double median = 0;
  double lower_quartile = 0;
  double upper_quartile = 0;
};
spread spread_of(std::vector<double> values);
// "1.004 (0.998-1.011)": the median with its quartiles beside it.
std::string spread_text(const spread& s, int decimals = 3);

// The times of `pairs` pairs; engine[i] and reference[i] ran one after the other.
struct paired_times {
  std::vector<double> engine;
  std::vector<double> reference;
  bool ok = true;  // false when a run failed; the vectors then hold the runs before it
  // engine[i] / reference[i] for every pair.
  std::vector<double> ratios() const;
};

// One timed run: seconds, or a negative value when the run failed.
using timed_run = std::function<double()>;

// Runs `warm_up` untimed pairs (they load caches and code, and are not kept), then `pairs` pairs, each the engine
// path and then its reference, back to back so that both halves of a pair meet the same machine load. Stops at
// the first failed run.
paired_times run_pairs(int pairs, int warm_up, const timed_run& engine, const timed_run& reference);

// Seconds one call of `work` takes; -1 when it returns false.
double seconds_of(const std::function<bool()>& work);

// The machine's load averages over 1, 5 and 15 minutes as "load 0.52 0.61 0.70", or empty when unknown.
std::string load_text();

}  // namespace bench

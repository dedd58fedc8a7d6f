// Paired timing, spreads and processor pinning of the benchmarks.
#include "bench/support/paired_runs.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bench {

// Each comma-separated part is either one number or a range "first-last"; a single bad part
// rejects the whole text, and empty text gives an empty list because the loop never runs.
std::vector<int> parse_cpu_list(const std::string& text) {
  std::vector<int> cpus;
  std::stringstream parts(text);
  std::string part;
  while (std::getline(parts, part, ',')) {
    int first = -1, last = -1;
    char tail = 0;
    // The trailing %c is a third field only when something follows the range, so "1-2x" scans 3
    // fields and is rejected; "-1" scans as the number -1 and fails the sign check.
    const int fields = std::sscanf(part.c_str(), "%d-%d%c", &first, &last, &tail);
    if (fields == 1) last = first;
    // The upper bound keeps every number usable by CPU_SET and stops "0-100000" from pushing
    // 100,001 entries.
    if ((fields != 1 && fields != 2) || first < 0 || last < first || last >= CPU_SETSIZE) return {};
    for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
  }
  // Sorting then removing repeats turns "3,1,3,2" into 1, 2, 3.
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

std::string cpu_list_text(const std::vector<int>& cpus) {
  std::string text;
  // Each pass extends j over a run of consecutive numbers, so {0, 2, 5, 6} is written as
  // "0,2,5-6".
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    text += (text.empty() ? "" : ",") + std::to_string(cpus[i]);
    if (j > i) text += "-" + std::to_string(cpus[j]);
    i = j + 1;
  }
  return text;
}

std::vector<int> last_allowed_cpus(int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> allowed;
  // Pid 0 asks for the calling thread's set; when the call fails the list stays empty.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
  }
  // Keeps the highest-numbered processors: allowed 0-7 with count 4 leaves 4-7; a count of zero or
  // less keeps them all.
  if (count > 0 && allowed.size() > static_cast<std::size_t>(count))
    allowed.erase(allowed.begin(), allowed.end() - count);
  return allowed;
}

// Every entry is checked before sched_setaffinity is called, so a bad entry leaves the current
// affinity as it was.
bool pin_to_cpus(const std::vector<int>& cpus, std::string& error) {
  if (cpus.empty()) {
    error = "no processors given";
    return false;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) {
    if (cpu < 0 || cpu >= CPU_SETSIZE) {
      error = "processor " + std::to_string(cpu) + " is out of range";
      return false;
    }
    CPU_SET(cpu, &set);
  }
  // Pid 0 is the calling thread: called before any other thread starts, so every later thread and child has it.
  if (::sched_setaffinity(0, sizeof set, &set) != 0) {
    error = std::string("sched_setaffinity: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Takes the values by value so that sorting leaves the caller's order alone.
spread spread_of(std::vector<double> values) {
  spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const auto at = [&](double fraction) {
    // Position = fraction × (n − 1): for sorted {1, 2, 3, 4} and 0.25 it is 0.75, giving 1 + 0.75
    // × (2 − 1) = 1.75.
    const double position = fraction * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(position);
    // The clamp keeps a single value, or an exact last position, from reading past the end.
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (position - static_cast<double>(below));
  };
  s.median = at(0.5);
  s.lower_quartile = at(0.25);
  s.upper_quartile = at(0.75);
  return s;
}

std::string spread_text(const spread& s, int decimals) {
  char text[96];
  std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, s.median, decimals, s.lower_quartile, decimals,
                s.upper_quartile);
  return text;
}

// Only as many ratios as the shorter vector has.
std::vector<double> paired_times::ratios() const {
  std::vector<double> values;
  for (std::size_t i = 0; i < engine.size() && i < reference.size(); ++i)
    values.push_back(engine[i] / reference[i]);
  return values;
}

paired_times run_pairs(int pairs, int warm_up, const timed_run& engine, const timed_run& reference) {
  paired_times times;
  // Negative pair numbers are the warm-ups: both halves still run but are not kept.
  for (int pair = -warm_up; pair < pairs; ++pair) {
    const double e = engine();
    // The reference is not run once the engine has failed.
    const double r = e < 0 ? -1 : reference();
    if (e < 0 || r < 0) {
      times.ok = false;
      // Pairs kept before the failure stay in the vectors; a failed warm-up leaves them empty.
      break;
    }
    if (pair < 0) continue;
    times.engine.push_back(e);
    times.reference.push_back(r);
  }
  return times;
}

double seconds_of(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string load_text() {
  // Reads the first three fields of /proc/loadavg; any read failure gives an empty string.
  std::ifstream file("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  if (!(file >> one >> five >> fifteen)) return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", one, five, fifteen);
  return text;
}

}  // namespace bench

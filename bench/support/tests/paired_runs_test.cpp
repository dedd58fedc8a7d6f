// The benchmarks' shared statistics and processor lists: the figures in bench/README.md rest on them.
#include "bench/support/paired_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row gives the values and the expected median and quartiles.
TEST(PairedRuns, SpreadIsTheMedianWithInterpolatedQuartiles) {
  struct row {
    std::vector<double> values;
    double median, lower, upper;
  };
  // For {4, 1, 3, 2}, sorted to 1-4, positions 1.5, 0.75 and 2.25 give 2.5, 1.75 and 3.25; with
  // nine values the positions are 2, 4 and 6, so the outlier at 8 is never reached.
  const row rows[] = {
      {{}, 0, 0, 0},
      {{1.5}, 1.5, 1.5, 1.5},
      {{5, 1, 4, 2, 3}, 3, 2, 4},                      // unsorted input
      {{4, 1, 3, 2}, 2.5, 1.75, 3.25},                 // even count: between the middle two
      {{1, 1, 1, 1, 1, 1, 1, 1, 100}, 1, 1, 1},        // one outlier moves nothing
      {{0.9, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7}, 1.3, 1.1, 1.5},
  };
  for (const row& r : rows) {
    const bench::spread s = bench::spread_of(r.values);
    EXPECT_DOUBLE_EQ(s.median, r.median) << ::testing::PrintToString(r.values);
    EXPECT_DOUBLE_EQ(s.lower_quartile, r.lower) << ::testing::PrintToString(r.values);
    EXPECT_DOUBLE_EQ(s.upper_quartile, r.upper) << ::testing::PrintToString(r.values);
  }
  // Quartile positions 0.5 and 1.5 fall halfway between neighbours, giving 0.990 and 1.010 at the
  // default three decimals.
  EXPECT_EQ(bench::spread_text(bench::spread_of({0.98, 1.0, 1.02})), "1.000 (0.990-1.010)");
}

TEST(PairedRuns, ProcessorListsAreReadAndWritten) {
  struct row {
    const char* text;
    std::vector<int> cpus;
    const char* written;  // null: no list
  };
  // Rows with no written text are rejected inputs; only lists that parse are written back.
  const row rows[] = {
      {"4-7", {4, 5, 6, 7}, "4-7"},
      {"0,2,5-6", {0, 2, 5, 6}, "0,2,5-6"},
      {"3,1,3,2", {1, 2, 3}, "1-3"},
      {"6", {6}, "6"},
      {"", {}, nullptr},
      {"a", {}, nullptr},
      {"5-3", {}, nullptr},
      {"-1", {}, nullptr},
      {"1-2x", {}, nullptr},
      {"0-100000", {}, nullptr},
  };
  for (const row& r : rows) {
    EXPECT_EQ(bench::parse_cpu_list(r.text), r.cpus) << r.text;
    if (r.written != nullptr) {
      EXPECT_EQ(bench::cpu_list_text(r.cpus), r.written) << r.text;
    }
  }
}

// The engine returns 2, 3, 4, 5 and the reference 1, 2, 3, 4, so dropping the warm-up pair leaves
// the ratios 3/2, 4/3 and 5/4.
TEST(PairedRuns, PairsRunEngineThenReferenceAfterUncountedWarmUpsAndStopAtAFailure) {
  std::string order;
  int engine_calls = 0, reference_calls = 0;
  const auto engine = [&] {
    order += 'e';
    return 2.0 + engine_calls++;
  };
  const auto reference = [&] {
    order += 'r';
    return 1.0 + reference_calls++;
  };
  const bench::paired_times times = bench::run_pairs(3, 1, engine, reference);
  EXPECT_TRUE(times.ok);
  EXPECT_EQ(order, "erererer");
  EXPECT_EQ(times.engine, (std::vector<double>{3, 4, 5}));  // the warm-up pair (2, 1) is not kept
  EXPECT_EQ(times.reference, (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(times.ratios(), (std::vector<double>{1.5, 4.0 / 3, 1.25}));

  // The third engine call fails: two pairs are kept, and a count of 3 shows that no run follows
  // the failure.
  int calls = 0;
  const bench::paired_times failed =
      bench::run_pairs(5, 0, [&] { return ++calls == 3 ? -1.0 : 1.0; }, [] { return 1.0; });
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.engine.size(), 2u);
  EXPECT_EQ(calls, 3);
}

}  // namespace

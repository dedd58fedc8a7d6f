// Rendering, limits, comparisons and copy rules of module_error, including behaviour when memory runs out.
#include "shared/error/module_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

// The replacement pair below allocates with malloc and frees with free, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Allocations fail while this is set, so out-of-memory paths can be driven on demand.
static bool g_fail_allocations = false;

// Replaces the global operator new for the whole test binary; a zero size is asked of malloc as 1,
// since malloc(0) may return null, which would be taken for failure.
void* operator new(std::size_t size) {
  if (g_fail_allocations) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both delete forms free what the replacement new got from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using smart::error_value;
using smart::module_error;

// Scoped guard: allocations fail only while it lives, and the destructor restores normal
// allocation when the scope ends.
struct FailAllocations {
  FailAllocations() { g_fail_allocations = true; }
  ~FailAllocations() { g_fail_allocations = false; }
};

// build is a function so that each case makes its own fresh error, whose first what() is the one
// under test.
struct RenderCase {
  const char* name;
  std::function<module_error()> build;
  std::string expected;
};

TEST(ModuleErrorTest, RendersValuesJoinedBySingleSpaces) {
  const std::vector<RenderCase> cases = {
      {"fifo size", [] { return module_error("580.00", 1) << 65536; }, "580.00 1 65536"},
      {"tag and text", [] { return module_error("module_base", "0"); }, "module_base 0"},
      {"tag only", [] { return module_error("zovcore"); }, "zovcore"},
      {"negative int", [] { return module_error("t", -1); }, "t -1"},
      {"unsigned max", [] { return module_error("t") << 4294967295u; }, "t 4294967295"},
      {"int64 -1", [] { return module_error("t") << std::int64_t{-1}; }, "t -1"},
      {"uint64 max", [] { return module_error("t") << std::numeric_limits<std::uint64_t>::max(); },
       "t 18446744073709551615"},
      {"wide text", [] { return module_error("t") << L"wide" << 3; }, "t [WString] 3"},
      {"none still gets its space", [] { return module_error("a") << error_value() << "b"; }, "a  b"},
      {"empty text",
       [] {
         // The empty text is still a value, so it gets a space on each side: "a", "", "b" renders
         // "a  b".
         return module_error("a") << ""
                                  << "b";
       },
       "a  b"},
      {"null text is empty", [] { return module_error("a") << static_cast<const char*>(nullptr); }, "a "},
      {"no values", [] { return module_error(); }, ""},
  };
  for (const RenderCase& c : cases) {
    module_error error = c.build();
    EXPECT_EQ(c.expected, error.what()) << c.name;
    // The second call must return the same frozen text.
    EXPECT_EQ(c.expected, error.what()) << c.name << " (second call)";
  }
}

TEST(ModuleErrorTest, KeepsAtMostSixteenValues) {
  module_error appended;
  module_error chained;
  std::string expected;
  // Seventeen values go in; only 0 to 15 are expected, the seventeenth being dropped by both
  // routes.
  for (int i = 0; i < 17; ++i) {
    appended.append(i);
    // operator<< copies and appends, then the result is assigned back; the limit holds this way as
    // well.
    chained = chained << i;
    if (i < 16) expected += (i ? " " : "") + std::to_string(i);
  }
  EXPECT_EQ(16u, appended.size());
  EXPECT_EQ(16u, chained.size());
  EXPECT_EQ(expected, appended.what());
  EXPECT_EQ(expected, chained.what());
}

TEST(ModuleErrorTest, TextIsFrozenByTheFirstWhatUnlessEmpty) {
  module_error error("tag", 1);
  EXPECT_STREQ("tag 1", error.what());
  error.append(2);
  // The text was frozen by the first what(), so the appended 2 does not show.
  EXPECT_STREQ("tag 1", error.what());
  module_error extended = error << 3;  // the copy carries the old text
  EXPECT_EQ(4u, extended.size());
  EXPECT_STREQ("tag 1", extended.what());

  module_error empty;
  EXPECT_STREQ("", empty.what());
  // An empty rendering was not frozen, so the next what() sees the new value.
  empty.append("late");  // an empty rendering was not frozen
  EXPECT_STREQ("late", empty.what());
}

TEST(ModuleErrorTest, StartsWithAndEndsWith) {
  const module_error full = module_error("580.00", 1) << 65536u << "x";
  struct Case {
    const char* name;
    module_error other;
    bool starts;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"itself", full, true, true},
      {"empty", module_error(), true, true},
      {"head", module_error("580.00", 1), true, false},
      {"tail", module_error() << 65536u << "x", false, true},
      {"same digits, other type", module_error("580.00") << 1u, false, false},
      {"longer", full << 5, false, false},
      {"other text", module_error("580.01"), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.starts, full.starts_with(c.other)) << c.name;
    EXPECT_EQ(c.ends, full.ends_with(c.other)) << c.name;
  }
}

TEST(ModuleErrorTest, ValueEquality) {
  struct Case {
    error_value left;
    error_value right;
    bool equal;
  };
  const std::vector<Case> cases = {
      {error_value(), error_value(), true},
      {error_value(1), error_value(1), true},
      {error_value(1), error_value(1u), false},
      {error_value(-1), error_value(-2), false},
      {error_value(std::int64_t{-1}), error_value(std::int64_t{-1}), true},
      {error_value(std::int64_t{-1}), error_value(std::uint64_t{~0ull}), false},
      {error_value("abc"), error_value("abc"), true},
      {error_value("abc"), error_value("abd"), false},
      {error_value(L"abc"), error_value(L"abc"), true},
      {error_value(L"abc"), error_value("abc"), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].equal, cases[i].left == cases[i].right) << "row " << i;
    EXPECT_EQ(!cases[i].equal, cases[i].left != cases[i].right) << "row " << i;
  }
}

TEST(ModuleErrorTest, CopiesAreDeepAndIndependent) {
  // The original is deleted before the copy is used, which shows that the copy owns its texts.
  auto* original = new module_error("module_base", "text");
  original->append(L"wide");
  module_error copy(*original);
  error_value value = original->item(1);
  // Self-assignment must not free the text it is copying.
  value = value;  // self-assignment keeps the text
  delete original;
  EXPECT_STREQ("module_base text [WString]", copy.what());
  EXPECT_TRUE(value == error_value("text"));

  module_error assigned;
  assigned = copy;
  // Appending to copy after the assignment must leave assigned with its 3 values.
  copy.append("more");
  EXPECT_EQ(3u, assigned.size());
  EXPECT_STREQ("module_base text [WString]", assigned.what());
}

TEST(ModuleErrorTest, ThrowModuleError) {
  try {
    smart::throw_module_error(7, "cannot open");
    FAIL() << "no throw";
  } catch (const module_error& error) {
    EXPECT_STREQ("100 0 cannot open 7", error.what());
    // The code is appended as unsigned, so only an unsigned 7 matches at the end.
    EXPECT_TRUE(error.ends_with(module_error() << 7u));
  }
  try {
    smart::throw_module_error(7, nullptr);
    FAIL() << "no throw";
  } catch (const std::exception& error) {
    EXPECT_STREQ("100 2", error.what());
  }
}

TEST(ModuleErrorTest, RunningOutOfMemoryNeverThrows) {
  static_assert(noexcept(std::declval<const module_error&>().what()), "what() must not throw");
  module_error error("tag", 5);
  {
    FailAllocations failing;
    // The text copy fails, so this becomes a value_string with no text, rendering as nothing
    // between spaces.
    error.append("lost text");  // kept as a text value without a text
    error.append(6);
  }
  EXPECT_EQ(4u, error.size());
  EXPECT_EQ(smart::value_string, error.item(2).type());

  // 100 characters do not fit a std::string's inline buffer, so rendering has to allocate and can
  // be made to fail.
  module_error long_error(std::string(100, 'x').c_str());  // too long for the string's inline buffer
  const char* text = nullptr;
  {
    FailAllocations failing;
    text = long_error.what();
  }
  // The failed rendering returned an empty text and froze nothing.
  EXPECT_STREQ("", text);  // could not be built, so not frozen either
  // With allocation working again, the same error now renders fully.
  EXPECT_EQ(std::string(100, 'x'), long_error.what());
  // The value whose text was lost renders empty, which leaves two spaces before 6.
  EXPECT_STREQ("tag 5  6", error.what());
}

}  // namespace

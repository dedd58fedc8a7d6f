// Times the dialog's list of changes (changes_to_html) on update-information answers of the service's answer cap
// (1 MiB): a well-formed list, and texts whose "<line>" and "</line>" marks make items that run to the end of the
// text, which the page renders once per stray "</line>". Each against, in the same run, one reading of the whole
// answer (formatting_only_html of it), the least that rendering any of its items can cost. Prints the medians of
// the paired times, the ratio with its quartiles, and the ratio to the well-formed list.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/paired_runs.h"
#include "updater/net/changes_html.h"
#include "updater/net/formatting_html.h"

namespace {

constexpr std::size_t kAnswer = 1024 * 1024;

// `start`, then `unit` as often as it fits in `size` bytes.
std::string filled(std::string start, const std::string& unit, std::size_t size = kAnswer) {
  while (start.size() + unit.size() <= size) start += unit;
  return start;
}

std::string repeated(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

struct Case {
  const char* name;
  std::string raw;
};

std::vector<Case> cases() {
  const std::string item = "<line>" + std::string(100, 'x') + "</line>";
  return {
      {"well-formed list of items", filled("<line>v</line>", item)},
      {"2,000 </line> before one <line>, then comments", filled(repeated("</line>", 2000) + "<line>", "<!-- c -->")},
      {"20,000 </line><line></line>, then comments", filled(repeated("</line><line></line>", 20000), "<!---->")},
      {"<b> left open per item, then end tags of no open element",
       filled(filled("<line>v</line>", "</line><line><b></line>", 460000), "</u>")},
      {"<b> left open per item, then start tags past the nesting",
       filled(filled("<line>v</line>", "</line><line><b></line>", 460000), "<b>")},
      {"each <line> inside the comment before it",
       filled(repeated("</line><!--<line></line>", 20000), "<!---->", kAnswer - 3) + "-->"},
      {"each <line> inside the attribute before it",
       filled(repeated("</line><a t='<line></line>", 20000), "<x>", kAnswer - 3) + "'>z"},
  };
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 9;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::max(1, std::atoi(argv[i + 1]));
  std::string error;
  if (!bench::pin_to_cpus(bench::last_allowed_cpus(1), error)) std::fprintf(stderr, "not pinned: %s\n", error.c_str());
  std::printf("%s\n", bench::load_text().c_str());
  std::printf("%-58s %9s %12s %12s %22s %10s\n", "answer (1 MiB)", "shown", "changes ms", "reading ms",
              "changes / reading", "/ list");
  double list_ms = 0;
  for (const Case& c : cases()) {
    std::size_t shown = 0;
    volatile std::size_t read = 0;
    const bench::paired_times times = bench::run_pairs(
        pairs, 1,
        [&] {
          return bench::seconds_of([&] {
            shown = changes_to_html(c.raw).size();
            return shown > 0;
          });
        },
        [&] {
          return bench::seconds_of([&] {
            read = formatting_only_html(c.raw).size();
            return true;
          });
        });
    if (!times.ok) {
      std::printf("%-58s failed\n", c.name);
      return 1;
    }
    const double changes_ms = bench::spread_of(times.engine).median * 1000;
    const double reading_ms = bench::spread_of(times.reference).median * 1000;
    if (list_ms == 0) list_ms = changes_ms;
    std::printf("%-58s %9zu %12.2f %12.2f %22s %9.1fx\n", c.name, shown, changes_ms, reading_ms,
                bench::spread_text(bench::spread_of(times.ratios()), 2).c_str(), changes_ms / list_ms);
  }
  std::printf("%s\n", bench::load_text().c_str());
  return 0;
}

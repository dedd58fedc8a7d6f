// The copier's journal and the items of the run it resumes. The input is the journal's bytes up to the first zero
// byte, then the configuration's file_names ("a.dll;bin/;"). A journal read writes back as one that reads the same.
// The run's items are in normal form, never the copier's own names or the update's folders, and lose nothing:
// every item taken is, or lies inside, an item of the run; every item of the journal is one; an item lies inside
// another only when it comes first and the other takes it in (as one of its nested items or inside one). A new run's
// journal, resumed, gives the same items.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/files/file_system.h"
#include "tools/copier/copy_items.h"
#include "tools/copier/copy_journal.h"

namespace {

// Where the copier's folders lie in this target: the update folder inside the application folder, so that the
// update's own paths are refused as items.
constexpr const char* kApplication = "/opt/app/";
constexpr const char* kUpdate = "/opt/app/update/";

// Whether `inner` is `outer` or lies inside it (both in normal form).
bool is_within(const std::string& inner, const std::string& outer) {
  return inner.compare(0, outer.size(), outer) == 0 && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// file_names as the configuration splits them: every non-empty piece that a ";" ends.
std::vector<std::string> split_items(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (std::size_t end = text.find(';'); end != std::string::npos; end = text.find(';', start)) {
    if (end > start) items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// The normal form of an item the run takes; nullopt for one it refuses.
std::optional<std::string> taken(const std::string& item, const std::vector<std::string>& update_paths) {
  std::optional<std::string> normal = normal_copy_item(item);
  if (!normal || is_own_name(*normal)) return std::nullopt;
  for (const std::string& path : update_paths) {
    if (platform::paths_overlap(*normal, path)) return std::nullopt;
  }
  return normal;
}

std::vector<std::string> names_of(const std::vector<RunItem>& items) {
  std::vector<std::string> names;
  for (const RunItem& item : items) names.push_back(item.name);
  return names;
}

bool has_name(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void check_run(const std::vector<RunItem>& run, const std::vector<std::string>& interrupted,
               const std::vector<std::string>& listed, const std::vector<std::string>& update_paths) {
  const std::vector<std::string> names = names_of(run);
  for (std::size_t i = 0; i < run.size(); ++i) {
    const RunItem& item = run[i];
    fuzz::check(taken(item.name, update_paths) == item.name, "a run item that is not a normal item it may take");
    for (const std::string& inner : item.nested) {
      fuzz::check(is_within(inner, item.name) && inner != item.name, "a nested item outside its holder");
      const auto at = std::find(names.begin(), names.end(), inner);
      fuzz::check(at != names.end() && static_cast<std::size_t>(at - names.begin()) < i,
                  "a nested item that is not an item before its holder");
    }
    for (std::size_t j = 0; j < run.size(); ++j) {
      if (i == j) continue;
      fuzz::check(item.name != run[j].name, "an item twice in a run");
      if (!is_within(item.name, run[j].name)) continue;
      fuzz::check(i < j, "an item after the item it lies inside");
      const bool taken_in = std::any_of(run[j].nested.begin(), run[j].nested.end(),
                                        [&](const std::string& inner) { return is_within(item.name, inner); });
      fuzz::check(taken_in, "an item inside a later one that does not take it in");
    }
  }
  for (const std::string& entry : interrupted) {
    const std::optional<std::string> normal = taken(entry, update_paths);
    if (normal) fuzz::check(has_name(names, *normal), "an item of the interrupted run is not an item of the run");
  }
  for (const std::string& entry : listed) {
    const std::optional<std::string> normal = taken(entry, update_paths);
    if (!normal) continue;
    const auto holds_it = [&](const std::string& name) { return is_within(*normal, name); };
    fuzz::check(std::any_of(names.begin(), names.end(), holds_it), "an item of the configuration is lost");
  }
}

// Writes a journal of `items` at `path` and reads it back; stops the run unless it reads as `items`.
void check_journal_round_trip(const std::string& path, const std::vector<std::string>& items) {
  fuzz::check(write_copy_journal(path, items), "a journal cannot be written");
  const std::optional<std::vector<std::string>> again = read_copy_journal(path);
  fuzz::check(again.has_value() && *again == items, "a journal written reads back different");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string journal = (fuzz::scratch_folder() / "journal").string();
  fuzz::write_file(journal, input.part('\0'));
  const std::vector<std::string> listed = split_items(input.rest());
  const std::vector<std::string> update_paths = update_paths_in(kApplication, kUpdate);

  const std::optional<std::vector<std::string>> interrupted = read_copy_journal(journal);
  fuzz::check(interrupted.has_value(), "a journal that is there reads as none");
  const std::string written = (fuzz::scratch_folder() / "journal.written").string();
  check_journal_round_trip(written, *interrupted);

  int refused = 0;
  check_run(run_items(*interrupted, listed, update_paths, &refused), *interrupted, listed, update_paths);

  // A new run records its items before it changes anything; cut short, the next run resumes exactly them.
  refused = 0;
  const std::vector<std::string> fresh = names_of(run_items({}, listed, update_paths, &refused));
  check_journal_round_trip(written, fresh);
  const std::vector<RunItem> resumed = run_items(fresh, listed, update_paths, &refused);
  fuzz::check(names_of(resumed) == fresh, "a new run's journal resumes other items");
  for (const RunItem& item : resumed) fuzz::check(item.nested.empty(), "a new run's item takes others in");
  return 0;
}

// The journal's text: a first line "ZOVCOPY 1", then one "item <name>" line per item of the run.
#include "tools/copier/copy_journal.h"

#include <sstream>

#include "platform/files/atomic_file.h"
#include "platform/files/bounded_read.h"

namespace {

constexpr const char* kMagicLine = "ZOVCOPY 1";
constexpr const char* kItemPrefix = "item ";
// Twice the largest configuration: the journal lists the configuration's items, each on a line of its own.
constexpr std::size_t kMaxJournalBytes = std::size_t(16) << 20;

}  // namespace

std::optional<std::vector<std::string>> read_copy_journal(const std::string& path) {
  std::string text;
  switch (platform::read_whole_file(path, kMaxJournalBytes, &text).status()) {
    case platform::FileStatus::ok:
      break;
    case platform::FileStatus::not_found:
      return std::nullopt;
    default:
      return std::vector<std::string>();  // there, but not readable as a journal: the run is still resumed
  }
  std::vector<std::string> items;
  const std::string prefix = kItemPrefix;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kMagicLine) return items;
  while (std::getline(lines, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0 && line.size() > prefix.size()) {
      items.push_back(line.substr(prefix.size()));
    }
  }
  return items;
}

bool write_copy_journal(const std::string& path, const std::vector<std::string>& items) {
  std::string text = std::string(kMagicLine) + "\n";
  for (const std::string& item : items) text += kItemPrefix + item + "\n";
  return platform::write_file_atomically(path, text).ok();
}

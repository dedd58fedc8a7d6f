// The journal's text: a first line "ZOVCOPY 1", then one "item <name>" line per item of the run.
#include "tools/copier/copy_journal.h"

#include <fstream>

#include "platform/files/atomic_file.h"

namespace {

constexpr const char* kMagicLine = "ZOVCOPY 1";
constexpr const char* kItemPrefix = "item ";

}  // namespace

std::optional<std::vector<std::string>> read_copy_journal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> items;
  std::string line;
  if (!std::getline(in, line) || line != kMagicLine) return items;
  const std::string prefix = kItemPrefix;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0 && line.size() > prefix.size()) {
      items.push_back(line.substr(prefix.size()));
    }
  }
  return items;
}

bool write_copy_journal(const std::string& path, const std::vector<std::string>& items) {
  std::string text = std::string(kMagicLine) + "\n";
  for (const std::string& item : items) text += kItemPrefix + item + "\n";
  return platform::write_file_atomically(path, text);
}

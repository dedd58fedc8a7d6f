// The moves and deletions left for the next start: "pending_operations.ini" (the input up to its first zero byte)
// and "wininit.ini" (the rest, when there is a zero byte) in a private system folder, read and replayed. "%S" in the
// input stands for a sandbox folder that holds files, a folder and a link to a file outside it; the replay's gate
// lets only entries whose paths lie in the sandbox, through no link, be carried out, so no input can touch anything
// else. A replay changes nothing outside the sandbox and never follows the link; a file replayed loses exactly the
// entries it settled, every other line staying in order, and is deleted only when nothing but section lines and
// blank lines is left. A move scheduled afterwards reads back as waiting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/files/file_claim.h"
#include "platform/files/file_system.h"
#include "platform/files/pending_operations.h"

namespace {

namespace fs = std::filesystem;

struct Places {
  fs::path system;   // $ZOV_SYSTEM_DIR
  fs::path sandbox;  // "%S"
  fs::path kept;     // a file outside the sandbox, which the sandbox's link names
};

const Places& places() {
  static const Places made = [] {
    Places places;
    const fs::path root = fuzz::scratch_folder() / "pending";
    places.system = root / "system";
    places.sandbox = root / "sandbox";
    places.kept = root / "outside" / "kept";
    fs::create_directories(places.kept.parent_path());
    fuzz::check(::setenv("ZOV_SYSTEM_DIR", places.system.c_str(), 1) == 0, "cannot set ZOV_SYSTEM_DIR");
    return places;
  }();
  return made;
}

// The input's text with every "%S" replaced by the sandbox's path.
std::string in_sandbox(const std::string& text) {
  const std::string sandbox = places().sandbox.string();
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "%S") == 0) {
      out += sandbox;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The lines of a list file as the replay reads them: split at line feeds, one carriage return at a line's end
// dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool is_subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t at = 0;
  for (const std::string& line : whole) {
    if (at < part.size() && part[at] == line) ++at;
  }
  return at == part.size();
}

// Whether the replay may carry out an entry on `path`: the sandbox or a path in it, in one normal form, reached
// through no link (the last part may be one: a link is moved or deleted itself).
bool inside_sandbox(const std::string& path) {
  const std::string sandbox = places().sandbox.string();
  if (path == sandbox) return true;
  if (path.compare(0, sandbox.size() + 1, sandbox + "/") != 0) return false;
  const std::string rest = path.substr(sandbox.size() + 1);
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return platform::first_link_on_the_way(sandbox + "/", rest).empty();
}

// The sandbox as every input starts it.
void make_sandbox() {
  const Places& at = places();
  fs::remove_all(at.sandbox);
  fs::remove_all(at.system);
  fs::create_directories(at.sandbox / "d" / "e");
  fs::create_directories(at.system);
  fuzz::write_file(at.sandbox / "a", "a");
  fuzz::write_file(at.sandbox / "b", "b");
  fuzz::write_file(at.sandbox / "d" / "f", "f");
  fuzz::write_file(at.kept, "kept");
  fs::create_symlink(at.kept, at.sandbox / "link");
}

// The content lines (neither blank nor a section line) of a file.
std::size_t content_lines(const std::vector<std::string>& lines) {
  std::size_t count = 0;
  for (const std::string& line : lines) count += !line.empty() && line[0] != '[';
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Places& at = places();
  make_sandbox();
  fuzz::Input input(data, size);
  const fs::path lists[] = {at.system / platform::kPendingOperationsFile, at.system / platform::kWininitFile};
  std::vector<std::string> before[2];
  fuzz::write_file(lists[0], in_sandbox(input.part('\0')));
  if (std::memchr(data, '\0', size) != nullptr) {
    fuzz::write_file(lists[1], in_sandbox(input.rest()));
  }
  for (int i = 0; i < 2; ++i) before[i] = lines_of(fuzz::read_file(lists[i]));

  const std::optional<platform::ScheduledPaths> waiting = platform::ScheduledPaths::read();
  fuzz::check(waiting.has_value(), "the lists' lock is held with no one else about");
  const platform::ReplayReport report = platform::replay_pending_operations(
      [](const std::string& new_path, const std::string& existing, platform::FileClaim&) {
        return inside_sandbox(existing) && (new_path.empty() || inside_sandbox(new_path));
      });
  fuzz::check(!report.locked_out, "a replay locked out with no one else about");
  fuzz::check(fuzz::read_file(at.kept) == "kept", "a replay changed a file outside the sandbox");

  int settled = 0;
  for (int i = 0; i < 2; ++i) {
    if (!fs::exists(lists[i])) {
      settled += static_cast<int>(content_lines(before[i]));
      continue;
    }
    const std::vector<std::string> after = lines_of(fuzz::read_file(lists[i]));
    fuzz::check(is_subsequence(after, before[i]), "a replay changed or reordered a line it did not settle");
    fuzz::check(after.size() == before[i].size() || content_lines(after) > 0, "a list with nothing left is kept");
    settled += static_cast<int>(before[i].size() - after.size());
  }
  fuzz::check(settled == report.done + report.dropped, "a replay settled other entries than it counts");

  // A deletion scheduled now is read back as waiting: its line lands where the replay finds it.
  if (!fs::is_directory(fs::symlink_status(at.sandbox))) {
    fs::remove_all(at.sandbox);
    fs::create_directories(at.sandbox);
  }
  const fs::path scheduled = at.sandbox / "scheduled";
  fs::remove_all(scheduled);
  fuzz::write_file(scheduled, "s");
  if (platform::schedule_at_restart(scheduled.string(), std::string())) {
    const std::optional<platform::ScheduledPaths> now = platform::ScheduledPaths::read();
    fuzz::check(now.has_value() && now->touch(scheduled.string()), "a deletion scheduled is not read back");
  }
  return 0;
}

// Linux implementation of the postponed moves and deletions: an INI-style list under a file lock.
#include "platform/files/pending_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_read.h"
#include "platform/files/disk_sync.h"
#include "platform/files/file_system.h"
#include "platform/files/path_text.h"
#include "platform/files/trusted_way.h"

namespace platform {

namespace {

constexpr const char* kSection = "[rename]";

// Claims the lock of the files in the system folder `folder`, and takes back what rewrites of the list cut short
// left there. False when another program keeps it for the whole wait, or it cannot be claimed.
bool lock_lists(FileClaim& lock, const std::string& folder) {
  if (lock.claim(folder + kPendingOperationsLockFile, kSharedFileClaimWait) != ClaimResult::claimed) return false;
  lock.take_back_cut_writes(kPendingOperationsFile);
  lock.take_back_cut_writes(kWininitFile);
  return true;
}

// Whether this run may act on the lists in `folder`. They say which files to move and delete with this run's rights,
// so they must be this user's (or the administrator's) alone, as a careful program's configuration is: the folder
// reached along a way no other user can change (trusted_way.h), and each list there a regular file of this user or
// the administrator that nobody else may write. Lists that fail are no lists of this run's: an administrator's run
// with a user's home folder neither carries them out nor adds to them.
bool lists_are_this_users(const std::string& folder) {
  int fd = -1;
  std::string problem;
  if (open_folder_on_trusted_way(folder, &fd, &problem) != TrustedWay::ok) return false;
  bool trusted = true;
  for (const char* name : {kPendingOperationsFile, kWininitFile}) {
    struct stat info {};
    if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      trusted = trusted && status_from_errno(errno) == FileStatus::not_found;
      continue;
    }
    trusted = trusted && S_ISREG(info.st_mode) && way_problem(info.st_uid, info.st_mode & ~S_ISVTX) == nullptr;
  }
  ::close(fd);
  return trusted;
}

// Largest list file that is read: a few hundred bytes per entry, and nothing schedules thousands of them.
constexpr std::size_t kMaxListBytes = std::size_t(1) << 20;

// The lines of a list file's content, without line ends.
std::vector<std::string> lines_of(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The lines of a list file, without line ends. False when it is missing, unreadable or over kMaxListBytes.
bool read_lines(const std::string& path, std::vector<std::string>& lines) {
  std::string content;
  if (read_whole_file(path, kMaxListBytes, &content) != FileStatus::ok) return false;
  lines = lines_of(content);
  return true;
}

bool is_section_line(const std::string& line) { return !line.empty() && line[0] == '['; }

bool is_rename_section(const std::string& line) { return equal_folded(line.substr(0, 8), kSection); }

// What goes in front of new entries appended to a list holding `content`, so that each lands on a line of its own
// in a [rename] section: a line end when the content ends inside a line, and the section line unless the last
// section of the content is one.
std::string before_appended_entries(const std::string& content) {
  std::string text = !content.empty() && content.back() != '\n' ? "\n" : "";
  bool in_rename = false;
  for (const std::string& line : lines_of(content)) {
    if (is_section_line(line)) in_rename = is_rename_section(line);
  }
  return in_rename ? text : text + kSection + "\n";
}

bool path_is_usable(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.find('\n') == std::string::npos &&
         path.find('\r') == std::string::npos;
}

// One "new=existing" line of a [rename] section.
struct Entry {
  std::size_t line = 0;  // index in the file's lines
  std::string target;    // "NUL" for a deletion
  std::string existing;
  bool is_deletion() const { return equal_folded(target, "NUL"); }
};

std::vector<Entry> entries_of(const std::vector<std::string>& lines) {
  std::vector<Entry> entries;
  bool in_rename = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (is_section_line(line)) {
      in_rename = is_rename_section(line);
      continue;
    }
    const auto equals = line.find('=');
    if (in_rename && equals != std::string::npos && equals > 0) {
      entries.push_back({i, line.substr(0, equals), line.substr(equals + 1)});
    }
  }
  return entries;
}

enum class Outcome { done, dropped, failed };

// Carries out one entry. Repeating an entry that was carried out already finds its source gone: done again.
Outcome carry_out(const Entry& entry) {
  if (path_kind(entry.existing) == PathKind::missing && !is_symbolic_link(entry.existing)) {
    // A move whose target is in place was carried out already; anything else has nothing left to do.
    return !entry.is_deletion() && path_kind(entry.target) != PathKind::missing ? Outcome::done : Outcome::dropped;
  }
  bool ok;
  if (entry.is_deletion()) {
    ok = path_kind(entry.existing) == PathKind::folder && !is_symbolic_link(entry.existing)
             ? remove_folder(entry.existing).ok()
             : delete_file(entry.existing) == DeleteResult::deleted;
  } else {
    ok = move_replace(entry.existing, entry.target).ok();
  }
  return ok ? Outcome::done : Outcome::failed;
}

// Writes the lines back, or deletes the file when nothing but section lines is left in it. True on success.
bool store_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::string content;
  bool anything_left = false;
  for (const auto& line : lines) {
    if (!line.empty() && !is_section_line(line)) anything_left = true;
    // A line read without its carriage return that still ends with one came with two: it keeps both, or it would
    // read back without the last (and an entry's path would change).
    content += line + (!line.empty() && line.back() == '\r' ? "\r\n" : "\n");
  }
  if (!anything_left) return delete_file(path) != DeleteResult::failed;
  return write_file_atomically(path, content).ok();
}

void replay_file(const std::string& path, const ReplayGate& gate, ReplayReport& report) {
  std::vector<std::string> lines;
  if (!read_lines(path, lines)) return;
  std::vector<std::string> waiting;  // paths of entries that stay: later entries on them wait too
  std::vector<bool> settled(lines.size(), false);
  const std::vector<Entry> entries = entries_of(lines);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    std::vector<std::string> paths = {entry.existing};
    if (!entry.is_deletion()) paths.push_back(entry.target);
    const auto behind_another = [&] {
      for (const auto& held : waiting)
        for (const auto& own : paths)
          if (paths_overlap(held, own)) return true;
      return false;
    };
    Outcome outcome = Outcome::failed;
    if (!behind_another()) {
      FileClaim hold;
      if (!gate || gate(entry.is_deletion() ? std::string() : entry.target, entry.existing, hold)) {
        outcome = carry_out(entry);
      }
    }
    if (outcome == Outcome::failed) {
      ++report.kept;
      waiting.insert(waiting.end(), paths.begin(), paths.end());
      continue;
    }
    ++(outcome == Outcome::done ? report.done : report.dropped);
    // The entry leaves the file before the next one is carried out, so that a replay cut short never repeats an
    // entry whose paths a later one has changed since.
    settled[entry.line] = true;
    std::vector<std::string> remaining;
    for (std::size_t line = 0; line < lines.size(); ++line)
      if (!settled[line]) remaining.push_back(lines[line]);
    if (!store_lines(path, remaining)) {
      for (std::size_t rest = i + 1; rest < entries.size(); ++rest) ++report.kept;
      return;
    }
  }
}

// The paths the entries of the file at `path` name (both of a move, one of a deletion), appended to `paths`.
void add_entry_paths(const std::string& path, std::vector<std::string>& paths) {
  std::vector<std::string> lines;
  if (!read_lines(path, lines)) return;
  for (const Entry& entry : entries_of(lines)) {
    paths.push_back(entry.existing);
    if (!entry.is_deletion()) paths.push_back(entry.target);
  }
}

// The paths that the entries of both lists in `folder` name.
std::vector<std::string> entry_paths_in(const std::string& folder) {
  std::vector<std::string> paths;
  add_entry_paths(folder + kPendingOperationsFile, paths);
  add_entry_paths(folder + kWininitFile, paths);
  return paths;
}

// Whether `move` can be written as an entry and read back as written.
bool can_schedule(const ScheduledMove& move) {
  if (!path_is_usable(move.existing) || path_kind(move.existing) == PathKind::missing) return false;
  return move.new_path.empty() || (path_is_usable(move.new_path) && move.new_path.find('=') == std::string::npos);
}

}  // namespace

std::string system_folder() {
  std::string folder;
  if (const char* dir = std::getenv("ZOV_SYSTEM_DIR"); dir && *dir) {
    folder = dir;
  } else if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    folder = std::string(state) + "/zov";
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    folder = std::string(home) + "/.local/state/zov";
  } else {
    return std::string();
  }
  return with_final_separator(folder);
}

bool schedule_at_restart(const std::string& existing, const std::string& new_path) {
  return schedule_at_restart(std::vector<ScheduledMove>{{existing, new_path}});
}

bool schedule_at_restart(const std::vector<ScheduledMove>& moves) {
  for (const ScheduledMove& move : moves)
    if (!can_schedule(move)) return false;
  const std::string folder = system_folder();
  if (folder.empty() || !create_folder_path(folder) || !lists_are_this_users(folder)) return false;
  FileClaim lock;
  if (!lock_lists(lock, folder)) return false;

  const std::string path = folder + kPendingOperationsFile;
  std::string content;
  const FileResult read = read_whole_file(path, kMaxListBytes, &content);
  if (read != FileStatus::ok && read != FileStatus::not_found) return false;
  std::string text = before_appended_entries(content);
  for (const ScheduledMove& move : moves)
    text += (move.new_path.empty() ? std::string("NUL") : move.new_path) + "=" + move.existing + "\n";

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat before {};
  bool ok = ::fstat(fd, &before) == 0;
  ok = ok && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && sync_to_disk(fd) == 0;
  // Entries written in part would be carried out in part (or as a cut line): the file goes back to its old end.
  if (!ok && ::ftruncate(fd, before.st_size) == 0) sync_to_disk(fd);
  ::close(fd);
  return ok;
}

ReplayReport replay_pending_operations(const ReplayGate& gate) {
  ReplayReport report;
  const std::string folder = system_folder();
  if (folder.empty() || path_kind(folder) != PathKind::folder) return report;
  if (!lists_are_this_users(folder)) {
    report.not_this_users = true;
    return report;
  }
  FileClaim lock;
  if (!lock_lists(lock, folder)) {
    report.locked_out = true;
    return report;
  }
  replay_file(folder + kPendingOperationsFile, gate, report);
  replay_file(folder + kWininitFile, gate, report);
  // What stays is read back from the lists as they are now.
  report.waiting = ScheduledPaths(entry_paths_in(folder));
  return report;
}

std::optional<ScheduledPaths> ScheduledPaths::read() {
  ScheduledPaths scheduled;
  const std::string system = system_folder();
  if (system.empty() || path_kind(system) != PathKind::folder || !lists_are_this_users(system)) return scheduled;
  FileClaim lock;
  if (!lock_lists(lock, system)) return std::nullopt;
  scheduled.paths_ = entry_paths_in(system);
  return scheduled;
}

bool ScheduledPaths::touch(const std::string& path) const {
  if (path.empty()) return false;
  for (const std::string& scheduled : paths_)
    if (!scheduled.empty() && paths_overlap(scheduled, path)) return true;
  return false;
}

bool pending_operations_refer_to(const std::string& folder) {
  if (folder.empty()) return false;
  const std::optional<ScheduledPaths> scheduled = ScheduledPaths::read();
  return !scheduled || scheduled->touch(folder);
}

}  // namespace platform

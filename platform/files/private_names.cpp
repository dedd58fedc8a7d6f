// Linux side of the private names: the name rule, exclusive creation relative to a folder descriptor, and the
// folder listing that finds them again.
#include "platform/files/private_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/file_status.h"

namespace platform {
namespace {

constexpr std::size_t kNameMax = 255;    // the longest name in a folder
constexpr std::size_t kUniqueLength = 6;  // letters and digits after the prefix
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kMakeTries = 100;

std::string_view kind_text(PrivateKind kind) {
  switch (kind) {
    case PrivateKind::write:
      return ".zov-write-";
    case PrivateKind::claim:
      break;
  }
  return ".zov-claim-";
}

bool is_unique_part(std::string_view text) {
  if (text.size() != kUniqueLength) return false;
  for (const char c : text) {
    if (kAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::string private_name_prefix(PrivateKind kind, std::string_view target) {
  const std::string_view start = kind_text(kind);
  // Room left for the target: with ".zov-write-" (11 bytes), 255 - 11 - 1 - 6 = 237 bytes of the
  // target are kept, so the prefix plus the unique part is at most 255 bytes; a shorter target is
  // kept whole.
  const std::size_t room = kNameMax - start.size() - 1 - kUniqueLength;
  std::string prefix(start);
  prefix.append(target.substr(0, room));
  prefix.push_back('~');
  return prefix;
}

bool is_private_name(PrivateKind kind, std::string_view target, std::string_view name) {
  if (name.size() <= kUniqueLength || !is_unique_part(name.substr(name.size() - kUniqueLength))) return false;
  const std::string_view start = name.substr(0, name.size() - kUniqueLength);
  // With no target, the name only needs to begin with the kind text and end with a "~" after it,
  // so a name whose target part is empty matches too.
  if (!target.empty()) return start == private_name_prefix(kind, target);
  const std::string_view kind_start = kind_text(kind);
  return start.size() > kind_start.size() && start.substr(0, kind_start.size()) == kind_start && start.back() == '~';
}

std::string target_of_private_name(PrivateKind kind, std::string_view name) {
  if (!is_private_name(kind, std::string_view(), name)) return std::string();
  const std::size_t start = kind_text(kind).size();
  // The target lies between the kind text and the "~" plus six: ".zov-claim-a.ini~Ab3xY9" is 11 +
  // 5 + 1 + 6 = 23 bytes, giving substr(11, 5), which is "a.ini".
  return std::string(name.substr(start, name.size() - start - 1 - kUniqueLength));
}

int make_private_file(int folder_fd, PrivateKind kind, std::string_view target, std::string* name) {
  const std::string prefix = private_name_prefix(kind, target);
  for (int attempt = 0; attempt < kMakeTries; ++attempt) {
    unsigned char random[kUniqueLength];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    std::string candidate = prefix;
    for (const unsigned char byte : random) candidate.push_back(kAlphabet[byte % kAlphabet.size()]);
    // O_EXCL with O_NOFOLLOW makes any existing entry at the name, a symbolic link included, fail
    // instead of being opened, so only a file made by this call is returned.
    const int fd = ::openat(folder_fd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *name = std::move(candidate);
      return fd;
    }
    // Only a taken name earns another try with fresh random bytes; any other failure ends the
    // attempt at once.
    if (status_from_errno(errno) != FileStatus::exists) return -1;
  }
  errno = EEXIST;
  return -1;
}

std::vector<std::string> private_names_in(int folder_fd, PrivateKind kind, std::string_view target) {
  std::vector<std::string> names;
  // Opening "." anew gives a descriptor that closedir may close without touching folder_fd, with
  // its own read position at the start of the folder.
  const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    return names;
  }
  // A read error ends the loop with the names found so far.
  while (const dirent* entry = ::readdir(folder)) {
    if (is_private_name(kind, target, entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(folder);
  return names;
}

}  // namespace platform

// Linux side of the lock-holder query: the folder's file system found in /proc/self/mountinfo by its mount id,
// then /proc/locks read line by line, FLOCK entries compared by device and inode.
#include "platform/files/lock_holders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// The device number of the file system the folder open as `fd` is on, as the lock table writes it: the one of its
// mount in /proc/self/mountinfo (a line starts "<mount id> <parent id> <major>:<minor> "), or stat()'s when the
// mount cannot be found there. False when the folder cannot be looked at.
bool table_device(int fd, unsigned* major_number, unsigned* minor_number) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0) return false;
  *major_number = info.stx_dev_major;
  *minor_number = info.stx_dev_minor;
  if ((info.stx_mask & STATX_MNT_ID) == 0) return true;
  std::FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
  if (mounts == nullptr) return true;
  char* line = nullptr;
  std::size_t room = 0;
  while (::getline(&line, &room, mounts) > 0) {
    unsigned long long id = 0;
    unsigned parent = 0, major_found = 0, minor_found = 0;
    if (std::sscanf(line, "%llu %u %u:%u", &id, &parent, &major_found, &minor_found) == 4 && id == info.stx_mnt_id) {
      *major_number = major_found;
      *minor_number = minor_found;
      break;
    }
  }
  std::free(line);
  std::fclose(mounts);
  return true;
}

}  // namespace

bool flock_held(int folder_fd, ino_t inode) {
  unsigned device_major = 0, device_minor = 0;
  if (!table_device(folder_fd, &device_major, &device_minor)) return true;
  std::FILE* table = std::fopen("/proc/locks", "re");
  if (table == nullptr) return true;
  // A line: "<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>", the device numbers in hex. A
  // waiter's line has "->" after the number and holds nothing.
  char line[512];
  bool held = false;
  while (!held && std::fgets(line, sizeof line, table) != nullptr) {
    char kind[16] = {0};
    char mode[16] = {0};
    char type[16] = {0};
    long pid = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long number = 0;
    if (std::strstr(line, "->") != nullptr) continue;
    const char* after_index = std::strchr(line, ':');
    if (after_index == nullptr) continue;
    if (std::sscanf(after_index + 1, "%15s %15s %15s %ld %x:%x:%llu", kind, mode, type, &pid, &major_number,
                    &minor_number, &number) != 7) {
      continue;
    }
    held = std::strcmp(kind, "FLOCK") == 0 && major_number == device_major && minor_number == device_minor &&
           number == static_cast<unsigned long long>(inode);
  }
  std::fclose(table);
  return held;
}

}  // namespace platform

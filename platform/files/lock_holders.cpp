// Linux side of the lock-holder query: /proc/locks read line by line, FLOCK entries compared by device and inode.
#include "platform/files/lock_holders.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>

namespace platform {

bool flock_held(dev_t device, ino_t inode) {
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
    held = std::strcmp(kind, "FLOCK") == 0 && major_number == major(device) && minor_number == minor(device) &&
           number == static_cast<unsigned long long>(inode);
  }
  std::fclose(table);
  return held;
}

}  // namespace platform

// The kill-at-step test hook: the variable is read once, the counting is per kind.
#include "platform/files/fault_injection.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

// The kill point named by $ZOV_TEST_KILL_AT; an unset or malformed variable names none.
struct KillPoint {
  KillPoint() {
    const char* text = std::getenv("ZOV_TEST_KILL_AT");
    const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
    if (colon == nullptr) return;
    char* end = nullptr;
    const unsigned long chosen = std::strtoul(colon + 1, &end, 10);
    if (end == colon + 1 || *end != '\0' || chosen == 0) return;
    kind.assign(text, colon);
    number = chosen;
  }

  std::string kind;          // empty: no kill point chosen
  unsigned long number = 0;  // the change of that kind to stop before, counted from 1
  std::atomic<unsigned long> seen{0};
};

}  // namespace

void before_file_change(const char* kind) {
  // The hook's only state, read once; counted atomically since the updater changes files on two threads.
  static KillPoint point;
  if (point.kind.empty() || point.kind != kind) return;
  if (++point.seen == point.number) ::kill(::getpid(), SIGKILL);
}

}  // namespace platform

// The kill-at-step and stop-at-step test hooks: the variables are read once, the counting is per kind.
#include "platform/files/fault_injection.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

// The point named by one of the variables; an unset or malformed variable names none.
struct HookPoint {
  HookPoint(const char* variable, int signal_number) : signal(signal_number) {
    const char* text = std::getenv(variable);
    const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
    if (colon == nullptr) return;
    char* end = nullptr;
    const unsigned long chosen = std::strtoul(colon + 1, &end, 10);
    if (end == colon + 1 || *end != '\0' || chosen == 0) return;
    kind.assign(text, colon);
    number = chosen;
  }

  // Counts one change of `change_kind`; raises the signal before the chosen one.
  void count(const char* change_kind) {
    if (kind.empty() || kind != change_kind) return;
    if (++seen == number) ::kill(::getpid(), signal);
  }

  const int signal;
  std::string kind;          // empty: no point chosen
  unsigned long number = 0;  // the change of that kind to stop before, counted from 1
  std::atomic<unsigned long> seen{0};
};

}  // namespace

void before_file_change(const char* kind) {
  // The hooks' only state, read once; counted atomically since the updater changes files on two threads.
  static HookPoint kill_point("ZOV_TEST_KILL_AT", SIGKILL);
  static HookPoint stop_point("ZOV_TEST_STOP_AT", SIGSTOP);
  stop_point.count(kind);
  kill_point.count(kind);
}

}  // namespace platform

// Test helper process: opens a named object and does one thing with it, reporting on standard output.
//   object_probe segment <name> <size>     open/create, init writes "ready"; prints "created|opened <text>", holds
//   object_probe mutex-hold <name>         locks the mutex, prints "locked", holds it until killed
//   object_probe event-wait <name> <ms> [reset]   waits, prints "signaled|timeout", resets first when asked
//   object_probe mutex-try <name> <ms>     tries to lock, prints "signaled|abandoned|timeout|failed"
//   object_probe mutex-repair <name>       locks for a repair, prints the result as mutex-try, holds it until killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/named_event.h"
#include "platform/named_mutex.h"
#include "platform/shared_segment.h"

namespace {

const char* result_name(platform::WaitResult r) {
  switch (r) {
    case platform::WaitResult::signaled: return "signaled";
    case platform::WaitResult::abandoned: return "abandoned";
    case platform::WaitResult::timeout: return "timeout";
    default: return "failed";
  }
}

void say(const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(1, text.data(), text.size());
}

[[noreturn]] void hold_forever() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string verb = argv[1], name = argv[2];
  if (verb == "segment" && argc >= 4) {
    platform::SharedSegment segment;
    auto init = [](void* p, std::size_t) { std::memcpy(p, "ready", 6); };
    if (!segment.open(name, std::strtoul(argv[3], nullptr, 10), init)) return 1;
    say(std::string(segment.created() ? "created " : "opened ") + static_cast<const char*>(segment.data()));
    if (argc >= 5) hold_forever();
    return 0;
  }
  if (verb == "mutex-hold") {
    platform::NamedMutex mutex;
    if (!mutex.open(name) || mutex.lock() != platform::WaitResult::signaled) return 1;
    say("locked");
    hold_forever();
  }
  if (verb == "mutex-repair") {
    platform::NamedMutex mutex;
    if (!mutex.open(name)) return 1;
    say(result_name(mutex.lock_for_repair(platform::kWaitInfinite)));
    hold_forever();
  }
  if (verb == "mutex-try" && argc >= 4) {
    platform::NamedMutex mutex;
    if (!mutex.open(name)) return 1;
    say(result_name(mutex.lock(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)))));
    return 0;
  }
  if (verb == "event-wait" && argc >= 4) {
    platform::NamedEvent event;
    if (!event.open(name)) return 1;
    say("waiting");
    platform::WaitResult r = event.wait(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (argc >= 5) event.reset();
    say(result_name(r));
    return 0;
  }
  return 2;
}

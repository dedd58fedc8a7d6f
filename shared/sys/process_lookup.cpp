// Process lookup: enumerate the process table once per call and match executable paths by name and id.
#include "shared/sys/process_lookup.h"

#include <cstdint>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/process_list.h"

namespace {

// One listed process. The path is kept whole: a cut path could hide the name of a parent installed deep down.
struct process_entry {
  std::uint32_t pid;
  std::string path;
};

enum process_list_status : int {
  process_list_ok = 0,
  process_list_enumeration_failed = 5,
};

// Fills `entries` with the processes we may inspect, in ascending id order, without a cap on their number.
process_list_status enum_processes(std::vector<process_entry>& entries) {
  entries.clear();
  std::vector<platform::ProcessInfo> processes;
  if (!platform::list_processes(processes)) return process_list_enumeration_failed;
  entries.reserve(processes.size());
  for (platform::ProcessInfo& process : processes) {
    switch (process.state) {
      case platform::ExeState::known:
        entries.push_back({process.pid, std::move(process.exe_path)});
        break;
      case platform::ExeState::no_image:
        entries.push_back({process.pid, "-"});  // like a process whose modules cannot be listed
        break;
      case platform::ExeState::access_denied:
        break;  // like a process that cannot be opened: not in the list
    }
  }
  return process_list_ok;
}

}  // namespace

const char* find_nocase(const char* text, const char* part) {
  if (text == nullptr || part == nullptr) return nullptr;
  for (const char* start = text; *start != '\0'; ++start) {
    std::size_t i = 0;
    while (part[i] != '\0' && platform::ascii_to_lower(start[i]) == platform::ascii_to_lower(part[i])) ++i;
    if (part[i] == '\0') return start;
  }
  return nullptr;
}

bool is_process_running(const std::string& name, int pid) {
  std::vector<process_entry> entries;
  try {
    if (enum_processes(entries) != process_list_ok) return false;
  } catch (...) {
    return false;  // the list could not be allocated: the process counts as not running
  }
  for (const process_entry& entry : entries) {
    if (find_nocase(entry.path.c_str(), name.c_str()) == nullptr) continue;
    if (pid == 0 || static_cast<std::uint32_t>(pid) == entry.pid) return true;
  }
  return false;
}

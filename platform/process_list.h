// The processes of the machine with their executable paths, read from /proc (stands in for the psapi enumeration).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What could be learnt about a process's executable image.
enum class ExeState {
  known,          // `exe_path` holds the full path of the executable
  no_image,       // the process exists but has no image to show: a zombie or a kernel thread
  access_denied,  // the process belongs to someone we may not inspect
};

struct ProcessInfo {
  uint32_t pid = 0;
  ExeState state = ExeState::no_image;
  std::string exe_path;  // full path, never cut; empty unless state is known
};

// Sets the folder read as the process table ("/proc" by default); tests point it at a fake tree of
// "<pid>/exe" links. An empty root restores "/proc". Set it before other threads enumerate.
void set_proc_root(const std::string& root);

// Returns the folder currently read as the process table.
std::string proc_root();

// Fills `out` with every process in the table, in ascending id order, without any cap on their number. Processes
// that end while the table is read are left out. Returns false (and leaves `out` empty) when the table cannot be
// read at all.
bool list_processes(std::vector<ProcessInfo>& out);

}  // namespace platform

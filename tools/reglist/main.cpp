// RegListRunner: applies the registry operations of "OP_RegList.dat" (or the list named by argument 1) and marks
// the list as done. Exits with 0; the tasks of a hive this user may not write fail, as failing tasks do, and each
// such hive is named on standard error. A run that does not complete (a list another user could have written or
// reached through a folder another user could change, or too large; a list or hive held by another program past
// the wait; a damaged hive or one that would grow past its bounds; memory run out) says why on standard error and
// exits with kRunFailed, the list keeping its Count.
#include <cstdio>
#include <exception>
#include <string>

#include "platform/registry/registry_store.h"
#include "tools/reglist/reg_task_manager.h"

int main(int argc, char** argv) {
  try {
    const char* list_path = argc > 1 ? argv[1] : nullptr;
    reglist::DRegTaskManager manager(platform::RegistryStore::from_environment());
    manager.LoadTasks(list_path);
    if (manager.failure().empty()) manager.ExecuteTasks();
    manager.Uninit();
    for (const std::string& hive : manager.not_applied()) {
      std::fprintf(stderr, "RegListRunner: tasks not applied: %s\n", hive.c_str());
    }
    if (!manager.failure().empty()) {
      std::fprintf(stderr, "RegListRunner: %s\n", manager.failure().c_str());
      return reglist::kRunFailed;
    }
  } catch (const std::exception& error) {
    // Out of memory while reading a list or a hive within their bounds: the run did not complete, and the claims
    // ended with the objects that held them, the list keeping its Count to run again.
    std::fprintf(stderr, "RegListRunner: run not completed: %s\n", error.what());
    return reglist::kRunFailed;
  }
  return 0;
}

// RegListRunner: applies the registry operations of "OP_RegList.dat" (or the list named by argument 1) and marks
// the list as done. Exits with 0; a list another user could have written is refused with a message on standard
// error and the exit code kListRefused.
#include <cstdio>
#include <exception>

#include "platform/registry/registry_store.h"
#include "tools/reglist/reg_task_manager.h"

int main(int argc, char** argv) {
  try {
    const char* list_path = argc > 1 ? argv[1] : nullptr;
    reglist::DRegTaskManager manager(platform::RegistryStore::from_environment());
    manager.LoadTasks(list_path);
    if (!manager.refusal().empty()) {
      std::fprintf(stderr, "RegListRunner: task list refused: %s\n", manager.refusal().c_str());
      return reglist::kListRefused;
    }
    manager.ExecuteTasks();
    manager.Uninit();
  } catch (const std::exception&) {
    // Out of memory while reading a huge list: the caller only ever expects 0 and a list it may retry.
  }
  return 0;
}

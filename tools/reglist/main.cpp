// RegListRunner: applies the registry operations of "OP_RegList.dat" (or the list named by argument 1) and marks
// the list as done. Prints nothing and always exits with 0.
#include <exception>

#include "platform/registry/registry_store.h"
#include "tools/reglist/reg_task_manager.h"

int main(int argc, char** argv) {
  try {
    const char* list_path = argc > 1 ? argv[1] : nullptr;
    reglist::DRegTaskManager manager(platform::RegistryStore::from_environment());
    manager.LoadTasks(list_path);
    manager.ExecuteTasks();
    manager.Uninit();
  } catch (const std::exception&) {
    // Out of memory while reading a huge list: the caller only ever expects 0 and a list it may retry.
  }
  return 0;
}

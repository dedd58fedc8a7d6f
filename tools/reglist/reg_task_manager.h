// DRegTaskManager: finds the task list file, loads its tasks, runs them through the registry operator and marks
// the list as done.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/registry_store.h"
#include "platform/registry/registry_transaction.h"
#include "tools/reglist/reg_operator.h"
#include "tools/reglist/reg_task.h"

namespace reglist {

// Name of the task list in the temporary folder.
constexpr const char* kListFileName = "OP_RegList.dat";

// Exit code of a run that refused its task list.
constexpr int kListRefused = 1;

class DRegTaskManager {
 public:
  // Runs Init(); its result is not kept (list_path() stays empty when it failed).
  explicit DRegTaskManager(platform::RegistryStore store);
  virtual ~DRegTaskManager() = default;
  DRegTaskManager(const DRegTaskManager&) = delete;
  DRegTaskManager& operator=(const DRegTaskManager&) = delete;

  // Sets the list path to "OP_RegList.dat" in the user's private temporary folder (platform::user_temp_folder:
  // one no other user can write). Returns 0 when the file exists, 1 when it was created empty (or creating it was
  // tried), E_FAIL when there is no such folder.
  virtual int32_t Init();
  // Does nothing; returns 0.
  virtual int32_t Uninit();
  // Runs every loaded task once, in list order (results are not looked at), as one change of each hive touched,
  // then writes Count=0 into the list. Returns 0, E_POINTER when no operator can be made, or E_FAIL for a refused
  // list (in both cases nothing runs and the list is untouched).
  virtual int32_t ExecuteTasks();
  // Append one task each and return 0 (see RegTask for the fields).
  virtual int32_t AddSetStringTask(int32_t root_type, const std::string& key_path, const std::string& key_name,
                                   const std::string& text);
  virtual int32_t AddSetDwordTask(int32_t root_type, const std::string& key_path, const std::string& key_name,
                                  uint32_t number);
  virtual int32_t AddSetString64Task(int32_t root_type, const std::string& key_path, const std::string& key_name,
                                     const std::string& text);
  virtual int32_t AddSetDword64Task(int32_t root_type, const std::string& key_path, const std::string& key_name,
                                    uint32_t number);
  virtual int32_t AddDeleteValueTask(int32_t root_type, const std::string& key_path, const std::string& key_name);
  virtual int32_t AddDeleteKeyTask(int32_t root_type, const std::string& key_path, const std::string& key_name);

  // Loads the tasks of the list at `path` when that file exists, else of the list found by Init(). Sections "0"
  // to Count - 1 holding all six keys become tasks; others are skipped. A list that another user could have
  // written (is_private_file) is refused: refusal() says why. Returns 0, or E_FAIL when the list is refused or
  // Count is missing or below 1 (the task list is then empty).
  int32_t LoadTasks(const char* path);

  const std::vector<RegTask>& tasks() const { return tasks_; }
  const std::string& list_path() const { return list_path_; }
  // Why the list was refused ("<path>: <reason>"); empty when it was not.
  const std::string& refusal() const { return refusal_; }

 protected:
  // The operator the tasks run through, changing `batch`; null when it cannot be made.
  virtual std::unique_ptr<IRegOperator> make_operator(platform::RegistryTransaction& batch);

 private:
  std::vector<RegTask> tasks_;
  std::string list_path_;
  std::string refusal_;
  platform::RegistryStore store_;
};

}  // namespace reglist

// DRegTaskManager: finds the task list file, loads its tasks, runs them through the registry operator and marks
// the list as done.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/ini_profile.h"
#include "platform/registry/private_profile_file.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_transaction.h"
#include "tools/reglist/reg_operator.h"
#include "tools/reglist/reg_task.h"

namespace reglist {

// Name of the task list in the temporary folder.
constexpr const char* kListFileName = "OP_RegList.dat";

// Exit code of a run that did not complete: its task list was refused, or a hive or the list could not be
// changed. The list then keeps its Count, so that it can run again.
constexpr int kRunFailed = 1;

// The largest task list that is read, that of every profile file; a larger one is refused whole.
constexpr std::size_t kMaxListBytes = platform::kMaxProfileBytes;

// Texts (KeyPath, KeyName, KeyValue) are read as into a buffer of 1040 bytes: their first 1039 characters.
constexpr std::size_t kMaxTextLength = 1039;

class DRegTaskManager {
 public:
  // Runs Init(); its result is not kept (list_path() stays empty when it failed).
  explicit DRegTaskManager(platform::RegistryStore store);
  virtual ~DRegTaskManager() = default;
  DRegTaskManager(const DRegTaskManager&) = delete;
  DRegTaskManager& operator=(const DRegTaskManager&) = delete;

  // Sets the list path to "OP_RegList.dat" in the user's private temporary folder (platform::user_temp_folder:
  // one no other user can write, nor change the way to). Returns 0 when the file exists, 1 when it was created
  // empty (or creating it was tried), E_FAIL when there is no such folder.
  virtual int32_t Init();
  // Does nothing; returns 0.
  virtual int32_t Uninit();
  // Claims every hive the tasks change (each waiting at most platform::kSharedFileClaimWait), runs every loaded task
  // once, in list order (results are not looked at), as one change of each hive, then writes Count=0 into the
  // list. The tasks of a hive this user may not write fail, as failing tasks do, and not_applied() names that hive;
  // the others are done all the same. Returns 0, E_POINTER when no operator can be made (nothing runs, the list is
  // untouched), or E_FAIL with failure() set: the list was refused, or a hive is held by another program past the
  // wait, cannot be read or is damaged (nothing runs, nothing changes), or a hive or the list could not be written
  // for another reason than this user's rights (the list keeps its Count and can run again).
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

  // Loads the tasks of the list at `path` unless there is nothing at that path, else of the list found by Init() (a
  // path that cannot be looked up at all, such as one longer than the system takes in one piece, is no missing list). Sections "0"
  // to Count - 1 holding all six keys become tasks; others are skipped; texts are cut to kMaxTextLength. The list
  // is opened once and claimed until the manager ends (platform::PrivateProfileFile): a list that another user
  // could have written, in a folder others could write, reached through a folder or link another user could
  // change, or larger than kMaxListBytes is refused, and failure() says why, as it does when the list is held by
  // another program. Returns 0, or E_FAIL when the list is refused or Count is missing or below 1 (the task list is
  // then empty).
  int32_t LoadTasks(const char* path);

  const std::vector<RegTask>& tasks() const { return tasks_; }
  const std::string& list_path() const { return list_path_; }
  // Why the run did not complete, for a message ("task list refused: <path>: <reason>", "registry not changed:
  // <hive file>: <reason>", ...); empty while nothing failed.
  const std::string& failure() const { return failure_; }
  // The hives whose tasks ExecuteTasks() could not apply, since this user may not write them, each as
  // "<hive file>: <why>"; the run is complete without them.
  const std::vector<std::string>& not_applied() const { return not_applied_; }

 protected:
  // The operator the tasks run through, changing `batch`; null when it cannot be made.
  virtual std::unique_ptr<IRegOperator> make_operator(platform::RegistryTransaction& batch);

 private:
  // Opens the list at list_path_ unless it is open; false with failure() set when it is refused or held.
  bool open_list();
  // The first of `hives` that fails the run, as "<hive file>: <why>", empty when none does; a hive this user may
  // not write fails only its own tasks and is added to `denied` (when not null) instead.
  std::string first_failure(const platform::RegistryTransaction& batch,
                            const std::vector<platform::RegistryHive>& hives, std::vector<std::string>* denied) const;

  std::vector<RegTask> tasks_;
  std::string list_path_;
  platform::PrivateProfileFile list_;
  std::string failure_;
  std::vector<std::string> not_applied_;
  platform::RegistryStore store_;
};

}  // namespace reglist

// RegListRunner's task list, read and run as the runner does against a private registry store: the INI profile
// parsed from the bytes and looked up, the list loaded into tasks from a private file, and the tasks run into two
// hives that start each input with keys and values to change. A run that completes marks the list done by exactly
// the profile edit of its Count and leaves the last task's change in its hive; a run that does not leaves the list
// as it was; either way every hive still reads as one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/ascii_case.h"
#include "platform/registry/hive_file.h"
#include "platform/registry/ini_profile.h"
#include "platform/registry/registry_store.h"
#include "tools/reglist/reg_task.h"
#include "tools/reglist/reg_task_manager.h"

namespace {

namespace fs = std::filesystem;

// What every input's run starts from, in the user's and the machine's hive: keys and values the seeds' tasks set,
// delete and delete under.
constexpr const char* kStartingHive =
    "ZOVREG 1\n"
    "[]\n"
    "[Software]\n"
    "[Software\\WOW6432Node]\n"
    "[Software\\WOW6432Node\\Zov]\n"
    "\"Build\"=dword:00000001\n"
    "[Software\\Zov]\n"
    "\"Old\"=sz:\"to be deleted\"\n"
    "\"Where\"=sz:\"/opt/zov\"\n"
    "[Software\\Zov\\Gone]\n"
    "\"Left\"=dword:00000002\n"
    "[Software\\Zov\\Gone\\Below]\n";

constexpr platform::RegistryHive kStartingHives[] = {platform::RegistryHive::current_user,
                                                     platform::RegistryHive::local_machine};

// The runner's temporary folder and its registry, inside the scratch folder: the manager makes its default list
// there, never in the user's own temporary folder.
const fs::path& runner_folder() {
  static const fs::path folder = [] {
    const fs::path made = fuzz::scratch_folder() / "runner";
    fs::create_directories(made / "temp");
    fs::create_directories(made / "registry");
    // Folders no one else may write, whatever the umask: the runner refuses a list reached through any other.
    fs::permissions(made, fs::perms::owner_all);
    fs::permissions(made / "temp", fs::perms::owner_all);
    fuzz::check(::setenv("TMPDIR", (made / "temp").c_str(), 1) == 0, "cannot set TMPDIR");
    return made;
  }();
  return folder;
}

// The store with only the two starting hives in it.
platform::RegistryStore fresh_store() {
  const fs::path folder = runner_folder() / "registry";
  fs::remove_all(folder);
  fs::create_directories(folder);
  platform::RegistryStore store(folder.string());
  for (const platform::RegistryHive hive : kStartingHives) fuzz::write_file(store.hive_file(hive), kStartingHive);
  return store;
}

// The profile's own parts: each section listed once, and every section found.
void look_up_profile(const std::string& text) {
  platform::IniProfile profile;
  profile.parse(text);
  const std::vector<std::string> names = profile.section_names();
  for (std::size_t i = 0; i < names.size() && i < 64; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      fuzz::check(!platform::equal_folded(names[i], names[j]), "a section name listed twice");
    }
    profile.find(names[i], "KeyValue");
  }
  profile.find("Info", "Count");
}

// A text as the operator passes it on: up to its first zero byte.
std::string as_passed(const std::string& text) { return text.c_str(); }

// Where the last task's change shows, when it is one that can be read back: a value set or deleted.
void check_last_change(const platform::RegistryStore& store, const reglist::RegTask& task) {
  const std::optional<platform::RegistryHive> root = reglist::root_key_for(task.RootType);
  if (!root) return;
  const bool is_64 = task.OPType == reglist::kOpSetValue64;
  const platform::RegistryHive hive = is_64 ? platform::RegistryHive::local_machine : *root;
  const platform::RegistryView view = is_64 ? platform::RegistryView::view64 : platform::RegistryView::view32;
  platform::RegistryValue found;
  const platform::RegistryStatus read =
      platform::read_registry_value(store, hive, as_passed(task.KeyPath), as_passed(task.KeyName), &found, view);
  fuzz::check(read == platform::RegistryStatus::ok || read == platform::RegistryStatus::not_found ||
                  read == platform::RegistryStatus::invalid_argument,
              "a hive the run wrote does not read");
  if (read != platform::RegistryStatus::ok) return;  // a path or name the store refuses: the task changed nothing
  switch (task.OPType) {
    case reglist::kOpSetValue:
    case reglist::kOpSetValue64:
      if (task.ValueType == reglist::kValueString) {
        fuzz::check(found.type == platform::RegistryValueType::string && found.text == as_passed(task.KeyValue),
                    "the last string set is not in its hive");
      } else if (task.ValueType == reglist::kValueDword) {
        fuzz::check(found.type == platform::RegistryValueType::dword && found.dword == task.DwordValue,
                    "the last number set is not in its hive");
      }
      break;
    case reglist::kOpDeleteValue:
      fuzz::check(false, "the last value deleted is still in its hive");
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  look_up_profile(text);

  const fs::path list = runner_folder() / "temp" / "list.dat";
  fuzz::write_file(list, text);
  fs::permissions(list, fs::perms::owner_read | fs::perms::owner_write);
  const platform::RegistryStore store = fresh_store();
  std::vector<reglist::RegTask> tasks;
  std::int32_t ran = reglist::E_FAIL;
  bool every_hive_applied = true;
  {
    // As the runner does: a list without tasks still runs, and is marked done.
    reglist::DRegTaskManager manager(store);
    manager.LoadTasks(list.c_str());
    if (manager.failure().empty()) {
      tasks = manager.tasks();
      ran = manager.ExecuteTasks();
      fuzz::check((ran == 0) == manager.failure().empty(), "a run's result and its failure disagree");
      every_hive_applied = manager.not_applied().empty();
    }
  }

  for (const platform::RegistryHive hive : kStartingHives) {
    platform::hive::Key root;
    std::string error;
    fuzz::check(platform::hive::parse_hive(fuzz::read_file(store.hive_file(hive)), &root, &error),
                "a hive the run left does not read");
  }
  const std::string list_after = fuzz::read_file(list);
  if (ran != 0) {
    fuzz::check(list_after == text, "a run that did not complete changed its list");
    return 0;
  }
  // Done: Count is 0 and every other byte of the list is as it was.
  const std::optional<std::string> marked = platform::edit_profile_text(text, "Task", "Count", "0");
  fuzz::check(marked.has_value() && list_after == *marked, "a list run is not marked done by its Count alone");
  reglist::DRegTaskManager again(store);
  fuzz::check(again.LoadTasks(list.c_str()) != 0 && again.tasks().empty(), "a list marked done loads tasks");
  if (!tasks.empty() && every_hive_applied) check_last_change(store, tasks.back());
  return 0;
}

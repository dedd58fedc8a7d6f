// DRegTaskManager: the task list's INI layout, loading, and the OPType/ValueType dispatch.
#include "tools/reglist/reg_task_manager.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <utility>

#include "platform/files/user_folders.h"
#include "platform/registry/ini_profile.h"
#include "tools/reglist/j_reg_operator.h"

namespace reglist {
namespace {

// Defaults that mark a key as missing, as the list's writers expect: a key that holds one of them counts as
// missing too.
constexpr int32_t kMissingInt = 65553;
constexpr const char* kMissingText = "__NULL_DATA__";

bool ReadProfileInt(const platform::IniProfile& profile, const char* section, const char* key, int32_t* out) {
  const auto text = profile.find(section, key);
  *out = text ? platform::parse_profile_int(*text).value_or(kMissingInt) : kMissingInt;
  return *out != kMissingInt;
}

// The text as read into the buffer of 1040 bytes the list's writers count on: longer texts lose their end.
bool ReadProfileString(const platform::IniProfile& profile, const char* section, const char* key, std::string* out) {
  *out = profile.find(section, key).value_or(kMissingText);
  if (out->size() > kMaxTextLength) out->resize(kMaxTextLength);
  return *out != kMissingText;
}

platform::FileStatus WriteProfileString(const char* section, const char* key, const std::string& text,
                                        platform::PrivateProfileFile& list) {
  return list.write_string(section, key, text);
}

platform::FileStatus WriteProfileInt(const char* section, const char* key, int32_t value,
                                     platform::PrivateProfileFile& list) {
  return WriteProfileString(section, key, std::to_string(value), list);
}

bool file_exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error);
}

// True only when the system says there is nothing at `path` (or something other than a folder on the way). A path it
// cannot look up at all (longer than it takes in one piece, through a folder this user may not search, a loop of
// links) may well name a list: that list is opened, or refused with the reason, as the walk to it finds it.
bool is_missing(const std::string& path) {
  std::error_code error;
  return path.empty() || std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found;
}

// The number "%d" reads at the start of KeyValue, as a DWORD ("-1" and "4294967295" both give 0xFFFFFFFF).
// Nothing readable, or a number outside -2^31 .. 2^32-1, gives nullopt.
std::optional<uint32_t> parse_dword(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const long long number = std::strtoll(begin, &end, 10);
  if (end == begin || number < -2147483648LL || number > 4294967295LL) return std::nullopt;
  return static_cast<uint32_t>(number);
}

// Section names that are some i in 0 .. count - 1 written in decimal, in ascending order. Looking only at the
// sections the file has keeps a huge Count from costing anything.
std::vector<int32_t> task_sections(const platform::IniProfile& profile, int32_t count) {
  std::vector<int32_t> indexes;
  for (const std::string& name : profile.section_names()) {
    if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == '0') ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const long long index = std::stoll(name);
    if (index < count) indexes.push_back(static_cast<int32_t>(index));
  }
  std::sort(indexes.begin(), indexes.end());
  return indexes;
}

void run_task(IRegOperator& op, const RegTask& task) {
  const auto root = root_key_for(task.RootType);
  if (!root) return;  // no such root key: a damaged list, not a reason to guess one
  const char* path = task.KeyPath.c_str();
  const char* name = task.KeyName.c_str();
  switch (task.OPType) {
    case kOpSetValue:
      if (task.ValueType == kValueString) op.SetStringValue(*root, path, name, task.KeyValue.c_str());
      if (task.ValueType == kValueDword) op.SetDwordValue(*root, path, name, task.DwordValue);
      break;
    case kOpSetValue64:
      if (task.ValueType == kValueString) op.SetStringValue64(*root, path, name, task.KeyValue.c_str());
      if (task.ValueType == kValueDword) op.SetDwordValue64(*root, path, name, task.DwordValue);
      break;
    case kOpDeleteValue:
      op.DeleteValue(*root, path, name);
      break;
    case kOpDeleteKey:
      op.DeleteKeyTree(*root, path, name);
      break;
    default:
      break;
  }
}

// The hive a task changes, if any.
std::optional<platform::RegistryHive> hive_of(const RegTask& task) {
  switch (task.OPType) {
    case kOpSetValue64:
      return platform::RegistryHive::local_machine;
    case kOpSetValue:
    case kOpDeleteValue:
    case kOpDeleteKey:
      return root_key_for(task.RootType);
    default:
      return std::nullopt;
  }
}

// The hives the tasks change, each once.
std::vector<platform::RegistryHive> hives_of(const std::vector<RegTask>& tasks) {
  std::vector<platform::RegistryHive> hives;
  for (const RegTask& task : tasks) {
    if (const auto hive = hive_of(task)) hives.push_back(*hive);
  }
  std::sort(hives.begin(), hives.end());
  hives.erase(std::unique(hives.begin(), hives.end()), hives.end());
  return hives;
}

RegTask make_task(int32_t op_type, int32_t root_type, const std::string& key_path, const std::string& key_name,
                  int32_t value_type, uint32_t number, std::string text) {
  RegTask task;
  task.OPType = op_type;
  task.RootType = root_type;
  task.KeyPath = key_path;
  task.KeyName = key_name;
  task.ValueType = value_type;
  task.DwordValue = number;
  task.KeyValue = std::move(text);
  return task;
}

}  // namespace

std::optional<platform::RegistryHive> root_key_for(int32_t root_type) {
  static constexpr platform::RegistryHive kRootKeyTable[] = {
      platform::RegistryHive::classes_root, platform::RegistryHive::current_user,
      platform::RegistryHive::local_machine, platform::RegistryHive::users,
      platform::RegistryHive::current_config,
  };
  if (root_type < 0 || root_type >= static_cast<int32_t>(std::size(kRootKeyTable))) return std::nullopt;
  return kRootKeyTable[root_type];
}

DRegTaskManager::DRegTaskManager(platform::RegistryStore store) : store_(std::move(store)) { Init(); }

int32_t DRegTaskManager::Init() {
  const std::string folder = platform::user_temp_folder();
  if (folder.empty()) return E_FAIL;
  list_path_ = folder + kListFileName;
  if (file_exists(list_path_)) return 0;
  // An empty list, made exclusively (never through a link planted there) and one this user alone may write, so that
  // it is not refused later whatever the umask; failing to make it changes nothing.
  platform::create_private_file(list_path_);
  return 1;
}

int32_t DRegTaskManager::Uninit() { return 0; }

bool DRegTaskManager::open_list() {
  if (list_.is_open()) return true;
  // Whoever can write the list, or swap it in its folder, can make this program change the registry with its
  // rights: the list is checked on the descriptor it is read through, and its folder must be private too.
  std::string problem;
  switch (list_.open(list_path_, kMaxListBytes, &problem)) {
    case platform::ProfileOpen::ok:
    case platform::ProfileOpen::no_folder:  // no list and nowhere to make one: nothing to run or to mark
      return true;
    case platform::ProfileOpen::refused:
    case platform::ProfileOpen::too_large:
      failure_ = "task list refused: " + list_path_ + ": " + problem;
      return false;
    case platform::ProfileOpen::busy:
    case platform::ProfileOpen::failed:
      break;
  }
  failure_ = "task list not run: " + list_path_ + ": " + problem;
  return false;
}

int32_t DRegTaskManager::LoadTasks(const char* path) {
  if (path != nullptr && !is_missing(path)) list_path_ = path;
  tasks_.clear();
  failure_.clear();
  list_.close();
  if (!open_list() || !list_.is_open()) return E_FAIL;
  platform::IniProfile profile;
  profile.parse(list_.text());
  int32_t count = 0;
  if (!ReadProfileInt(profile, "Task", "Count", &count) || count < 1) return E_FAIL;
  for (const int32_t index : task_sections(profile, count)) {
    const std::string section = std::to_string(index);
    RegTask task;
    const bool complete = ReadProfileInt(profile, section.c_str(), "OPType", &task.OPType) &
                          ReadProfileInt(profile, section.c_str(), "RootType", &task.RootType) &
                          ReadProfileString(profile, section.c_str(), "KeyPath", &task.KeyPath) &
                          ReadProfileString(profile, section.c_str(), "KeyName", &task.KeyName) &
                          ReadProfileInt(profile, section.c_str(), "ValueType", &task.ValueType) &
                          ReadProfileString(profile, section.c_str(), "KeyValue", &task.KeyValue);
    if (!complete) continue;
    // Every task starts from 0: an unreadable number must not write the previous task's value.
    task.DwordValue = 0;
    if (task.ValueType == kValueDword) task.DwordValue = parse_dword(task.KeyValue).value_or(0);
    tasks_.push_back(std::move(task));
  }
  return 0;
}

std::unique_ptr<IRegOperator> DRegTaskManager::make_operator(platform::RegistryTransaction& batch) {
  return std::unique_ptr<IRegOperator>(new (std::nothrow) JRegOperator(batch));
}

int32_t DRegTaskManager::ExecuteTasks() {
  if (!failure_.empty() || !open_list()) return E_FAIL;
  not_applied_.clear();
  const std::vector<platform::RegistryHive> hives = hives_of(tasks_);
  {
    platform::RegistryTransaction batch(store_, hives);
    // A hive held by another program past the wait, unreadable or damaged fails the whole run before anything
    // changes, so that it can simply run again. A hive this user may not write fails only its own tasks, as any
    // failing task does: running the list again would change nothing for them, and would keep the other hives'
    // tasks from ever being done.
    if (const std::string why = first_failure(batch, hives, nullptr); !why.empty()) {
      failure_ = "registry not changed: " + why;
      return E_FAIL;
    }
    std::unique_ptr<IRegOperator> op = make_operator(batch);
    if (!op) return E_POINTER;
    for (const RegTask& task : tasks_) run_task(*op, task);  // a failing task is not reported, as the list expects
    op.reset();
    batch.commit();
    if (const std::string why = first_failure(batch, hives, &not_applied_); !why.empty()) {
      failure_ = "registry not fully changed, the list stays to run again: " + why;
      return E_FAIL;
    }
  }
  if (!list_.is_open()) return 0;  // no list file and no folder to make one in
  const platform::FileStatus marked = WriteProfileInt("Task", "Count", 0, list_);
  if (marked != platform::FileStatus::ok) {
    failure_ = "task list not marked as done: " + list_path_ + ": " + platform::file_status_text(marked);
    return E_FAIL;
  }
  return 0;
}

std::string DRegTaskManager::first_failure(const platform::RegistryTransaction& batch,
                                           const std::vector<platform::RegistryHive>& hives,
                                           std::vector<std::string>* denied) const {
  for (const platform::RegistryHive hive : hives) {
    const platform::RegistryStatus status = batch.status(hive);
    const std::string why = store_.hive_file(hive) + ": " + platform::registry_status_text(status);
    if (status == platform::RegistryStatus::access_denied) {
      if (denied != nullptr) denied->push_back(why);
    } else if (status != platform::RegistryStatus::ok) {
      return why;
    }
  }
  return {};
}

int32_t DRegTaskManager::AddSetStringTask(int32_t root_type, const std::string& key_path, const std::string& key_name,
                                          const std::string& text) {
  tasks_.push_back(make_task(kOpSetValue, root_type, key_path, key_name, kValueString, 0, text));
  return 0;
}

int32_t DRegTaskManager::AddSetDwordTask(int32_t root_type, const std::string& key_path, const std::string& key_name,
                                         uint32_t number) {
  tasks_.push_back(make_task(kOpSetValue, root_type, key_path, key_name, kValueDword, number,
                             std::to_string(static_cast<int32_t>(number))));
  return 0;
}

int32_t DRegTaskManager::AddSetString64Task(int32_t root_type, const std::string& key_path,
                                            const std::string& key_name, const std::string& text) {
  tasks_.push_back(make_task(kOpSetValue64, root_type, key_path, key_name, kValueString, 0, text));
  return 0;
}

int32_t DRegTaskManager::AddSetDword64Task(int32_t root_type, const std::string& key_path,
                                           const std::string& key_name, uint32_t number) {
  tasks_.push_back(make_task(kOpSetValue64, root_type, key_path, key_name, kValueDword, number,
                             std::to_string(static_cast<int32_t>(number))));
  return 0;
}

int32_t DRegTaskManager::AddDeleteValueTask(int32_t root_type, const std::string& key_path,
                                            const std::string& key_name) {
  tasks_.push_back(make_task(kOpDeleteValue, root_type, key_path, key_name, kValueString, 0, ""));
  return 0;
}

int32_t DRegTaskManager::AddDeleteKeyTask(int32_t root_type, const std::string& key_path,
                                          const std::string& key_name) {
  tasks_.push_back(make_task(kOpDeleteKey, root_type, key_path, key_name, kValueString, 0, ""));
  return 0;
}

}  // namespace reglist

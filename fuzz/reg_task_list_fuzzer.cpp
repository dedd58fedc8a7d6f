// RegListRunner's task list: the INI profile parsed from the bytes and looked up, and the list loaded into tasks
// from a private file, as the runner loads it (the tasks are not run).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/ascii_case.h"
#include "platform/registry/ini_profile.h"
#include "platform/registry/registry_store.h"
#include "tools/reglist/reg_task_manager.h"

namespace {

namespace fs = std::filesystem;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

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

  const fs::path list = runner_folder() / "temp" / "list.dat";
  fuzz::write_file(list, text);
  fs::permissions(list, fs::perms::owner_read | fs::perms::owner_write);
  reglist::DRegTaskManager manager(platform::RegistryStore((runner_folder() / "registry").string()));
  manager.LoadTasks(list.c_str());
  return 0;
}

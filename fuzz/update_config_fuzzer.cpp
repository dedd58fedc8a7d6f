// "update_config.xml" as the updater and the copier read it: the settings, the user-experience record and the
// max_size of a package list, each from the file the input is written to.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/update_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = (fuzz::scratch_folder() / "update_config.xml").string();
  fuzz::write_file(path, std::string(reinterpret_cast<const char*>(data), size));

  UpdateConfig config(path);
  const bool loaded = config.load();
  fuzz::check(config.isLoaded() == loaded, "load() and isLoaded() disagree");
  config.loadUserExperience(kUserExperienceSection);
  config.readMaxSize(path);
  return 0;
}

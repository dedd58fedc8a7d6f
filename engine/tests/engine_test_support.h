// Test helpers: a private shared-memory folder per test (named objects cannot collide and are removed afterwards),
// and the path of the test engine program.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace zovtest {

// Points ZOV_SHM_DIR (inherited by started engines) at a fresh folder and removes it, with whatever the test left,
// when it goes away.
class shm_sandbox {
 public:
  shm_sandbox() {
    char pattern[] = "/tmp/zov-engine-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    folder_ = made != nullptr ? made : "";
    previous_ = ::getenv("ZOV_SHM_DIR") != nullptr ? ::getenv("ZOV_SHM_DIR") : "";
    ::setenv("ZOV_SHM_DIR", folder_.c_str(), 1);
  }
  ~shm_sandbox() {
    if (previous_.empty()) ::unsetenv("ZOV_SHM_DIR");
    else ::setenv("ZOV_SHM_DIR", previous_.c_str(), 1);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  shm_sandbox(const shm_sandbox&) = delete;
  shm_sandbox& operator=(const shm_sandbox&) = delete;

  const std::string& folder() const { return folder_; }

  // Returns how many objects in the folder have `part` in their file name.
  int objects_named(const std::string& part) const {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored))
      if (entry.path().filename().string().find(part) != std::string::npos) ++count;
    return count;
  }

 private:
  std::string folder_;
  std::string previous_;
};

inline std::string loopback_engine_path() { return ZOV_LOOPBACK_CORE_PATH; }

}  // namespace zovtest

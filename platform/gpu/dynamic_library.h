// A shared library loaded at run time: our stand-in for LoadLibraryA, GetProcAddress and FreeLibrary.
#pragma once

#include <string>

namespace platform::gpu {

// Holds one dlopen handle; the library stays loaded while the holder lives (or until close()).
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

  // Loads `name` (a file name searched the usual way, or a path) with all symbols bound now.
  // Closes a library already held first. Returns false when it cannot be loaded (see error()).
  bool open(const std::string& name);
  // Returns the address of the exported symbol, or nullptr when it is missing or nothing is loaded.
  // The address stays valid until close().
  void* symbol(const char* name) const;
  // Sets *function to the exported function `name` typed as Function (null when missing). Returns whether it was
  // found; the pointer stays valid until close().
  template <typename Function>
  bool resolve(const char* name, Function* function) const {
    *function = reinterpret_cast<Function>(symbol(name));
    return *function != nullptr;
  }
  // Frees the held library. Returns true when one was held and the system released it.
  bool close();
  bool is_open() const { return handle_ != nullptr; }
  // The loader's text for the last failed open(); empty after a success.
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// Loads and frees `name` at once. Returns true when it could be loaded (an existence test).
bool can_load_library(const std::string& name);

}  // namespace platform::gpu

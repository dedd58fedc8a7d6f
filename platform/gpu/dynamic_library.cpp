// dlopen-based run-time library holder.
#include "platform/gpu/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace platform::gpu {

DynamicLibrary::~DynamicLibrary() { close(); }

// Takes the handle and nulls the source's, so only this holder's destructor calls dlclose on it.
DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  // Without this check, close() would free the handle before it is taken from itself.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool DynamicLibrary::open(const std::string& name) {
  // Releases any held library first so that reopening does not leak the old handle.
  close();
  error_.clear();
  if (name.empty()) {
    error_ = "empty library name";
    return false;
  }
  // RTLD_NOW makes unresolved symbols fail here rather than at first call; RTLD_LOCAL keeps its
  // symbols from resolving references of libraries loaded later.
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* text = dlerror();
    error_ = text != nullptr ? text : "cannot load " + name;
    return false;
  }
  return true;
}

void* DynamicLibrary::symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return dlsym(handle_, name);
}

bool DynamicLibrary::close() {
  if (handle_ == nullptr) return false;
  const bool freed = dlclose(handle_) == 0;
  // Cleared even when dlclose fails, so the same handle is never passed to it twice.
  handle_ = nullptr;
  return freed;
}

bool can_load_library(const std::string& name) {
  // The holder's destructor closes the library on return.
  DynamicLibrary library;
  return library.open(name);
}

}  // namespace platform::gpu

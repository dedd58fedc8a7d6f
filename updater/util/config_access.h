// ConfigAccess: how the parts of one update run share its UpdateConfig: every access runs under the run's
// configuration lock when the run has one, and none runs without a configuration.
#pragma once

#include <mutex>
#include <utility>

class UpdateConfig;

// A copyable view of a configuration and the lock that guards it; owns neither. The dialog hands its lock to the
// update check and the engine, which take it for each of their own accesses, briefly and never across a transfer
// or a wait; a caller therefore must not hold the lock while it calls them. Without a lock (a single-threaded
// user, such as a test or the copier) the accesses are simply made.
class ConfigAccess {
 public:
  // `config` and `lock` may be null; both must outlive every access.
  explicit ConfigAccess(UpdateConfig* config = nullptr, std::mutex* lock = nullptr) : config_(config), lock_(lock) {}

  // True when there is a configuration to access.
  bool present() const { return config_ != nullptr; }

  // Runs `access` (a callable taking UpdateConfig&) under the lock and returns what it returns; returns `absent`
  // without a configuration.
  template <typename Result, typename Access>
  Result read(Result absent, Access&& access) const {
    if (config_ == nullptr) return absent;
    const std::unique_lock<std::mutex> hold = lock();
    return std::forward<Access>(access)(*config_);
  }

  // Runs `access` (a callable taking UpdateConfig&) under the lock; does nothing without a configuration.
  // Returns whether it ran.
  template <typename Access>
  bool with(Access&& access) const {
    if (config_ == nullptr) return false;
    const std::unique_lock<std::mutex> hold = lock();
    std::forward<Access>(access)(*config_);
    return true;
  }

 private:
  std::unique_lock<std::mutex> lock() const {
    return lock_ != nullptr ? std::unique_lock<std::mutex>(*lock_) : std::unique_lock<std::mutex>();
  }

  UpdateConfig* config_;
  std::mutex* lock_;
};

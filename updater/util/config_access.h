// ConfigAccess: how the parts of one update run share its UpdateConfig: every access runs under the run's
// configuration lock when the run has one, and none runs without a configuration.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

class UpdateConfig;

// What ConfigAccess::save writes: the stored settings (UpdateConfig::save), the user-experience record
// (UpdateConfig::saveUserExperience), or both.
enum class ConfigParts { settings = 1, user_experience = 2, both = 3 };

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

  // Writes the configuration to its file without holding the lock while the write waits for another process:
  // first the writers' claim on the file (UpdateConfig::claimWriters), waiting at most `longest_wait` and never
  // longer than the configuration's save_lock_wait; then, under the lock, `change` is applied (when given) and the
  // configuration copied; the copy is written. When the write fails, `undo` (when given) is applied under the lock,
  // still under the claim, so no other writer of this process ever writes a change that the file refused. Returns
  // whether every part chosen was written; false (nothing applied) without a configuration or the claim.
  bool save(ConfigParts parts, std::chrono::milliseconds longest_wait = std::chrono::milliseconds::max(),
            const std::function<void(UpdateConfig&)>& change = {},
            const std::function<void(UpdateConfig&)>& undo = {}) const;

 private:
  std::unique_lock<std::mutex> lock() const {
    return lock_ != nullptr ? std::unique_lock<std::mutex>(*lock_) : std::unique_lock<std::mutex>();
  }

  UpdateConfig* config_;
  std::mutex* lock_;
};

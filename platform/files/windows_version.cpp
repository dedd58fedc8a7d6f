// The settable version record behind the version query, guarded by a mutex.
#include "platform/files/windows_version.h"

#include <mutex>

namespace platform {

namespace {

// Pairs the record with its mutex; both functions read or write the record only while holding the
// lock.
struct VersionState {
  std::mutex lock;
  WindowsVersion record;
};

// Function-local static, built on the first call, so the record exists before any query or set.
VersionState& state() {
  static VersionState instance;
  return instance;
}

}  // namespace

bool query_windows_version(WindowsVersion& out, bool extended) {
  std::lock_guard<std::mutex> guard(state().lock);
  const WindowsVersion& record = state().record;
  // Only the asked form's flag counts: extended with extended_query_works false returns false and
  // leaves out untouched.
  if (extended ? !record.extended_query_works : !record.basic_query_works) return false;
  out = record;
  if (!extended) out.product_type = 0;
  return true;
}

void set_windows_version(const WindowsVersion* version) {
  std::lock_guard<std::mutex> guard(state().lock);
  // Null brings back the default-constructed record.
  state().record = version ? *version : WindowsVersion{};
}

}  // namespace platform

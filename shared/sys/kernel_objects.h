// Holders of the kernel objects a FIFO is built from: the control-block mapping, the mutex and the events.
#pragma once
#include <cstdint>
#include <string>

#include "platform/named_event.h"
#include "platform/named_mutex.h"
#include "platform/shared_segment.h"

namespace libutilos {

// A named page-file mapping viewed whole.
class SysMem {
 public:
  explicit SysMem(uint32_t size = 0) : size_(size) {}
  virtual ~SysMem() = default;
  SysMem(const SysMem&) = delete;
  SysMem& operator=(const SysMem&) = delete;

  // Drops a view it already holds, then creates the mapping `name` of `size` bytes (zero-filled) or opens the
  // existing one, and maps it whole. Returns false when nothing could be mapped.
  bool Map(const std::string& name, uint32_t size);

  void* view() const { return mapping_.data(); }
  // The mapped size: the existing object's real size when it was opened rather than created.
  uint32_t size() const { return static_cast<uint32_t>(mapping_.size()); }
  bool created() const { return mapping_.created(); }

 private:
  platform::SharedSegment mapping_;
  uint32_t size_;
};

// A mutex created (not owned) or opened by name; unnamed for an empty name.
class SysLock {
 public:
  SysLock() = default;
  virtual ~SysLock() = default;
  SysLock(const SysLock&) = delete;
  SysLock& operator=(const SysLock&) = delete;

  // Returns false when the mutex could not be created or opened.
  bool Create(const std::string& name) { return handle_.open(name); }
  bool valid() const { return handle_.is_open(); }
  bool existed() const { return handle_.existed(); }
  platform::WaitResult Wait(uint32_t timeout_ms) { return handle_.lock(timeout_ms); }
  // As Wait, leaving a mutex whose owner died marked so until MarkConsistent (platform::NamedMutex::lock_for_repair).
  platform::WaitResult WaitForRepair(uint32_t timeout_ms) { return handle_.lock_for_repair(timeout_ms); }
  bool MarkConsistent() { return handle_.mark_consistent(); }
  bool Release() { return handle_.unlock(); }
  void Close() { handle_.close(); }

 private:
  platform::NamedMutex handle_;
};

// A manual-reset event created (non-signalled) or opened by name; unnamed for an empty name.
class SysEvent {
 public:
  SysEvent() = default;
  virtual ~SysEvent() = default;
  SysEvent(const SysEvent&) = delete;
  SysEvent& operator=(const SysEvent&) = delete;

  // Returns false when the event could not be created or opened.
  bool Create(const std::string& name) { return handle_.open(name); }
  bool valid() const { return handle_.is_open(); }
  bool Set() { return handle_.set(); }
  bool Reset() { return handle_.reset(); }
  platform::WaitResult Wait(uint32_t timeout_ms) { return handle_.wait(timeout_ms); }
  void Close() { handle_.close(); }

 private:
  platform::NamedEvent handle_;
};

}  // namespace libutilos

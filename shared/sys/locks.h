// The recursive per-thread lock protocol, a lock that locks nothing, and a scoped holder.
#pragma once
#include <cstdint>

// Base of the library's locks. Acquire/Release make any concrete lock recursive for the thread that holds it:
// only the first acquisition of a thread calls Lock, only the last release calls Unlock.
class CLock {
 public:
  CLock() = default;
  virtual ~CLock() = default;
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

  virtual void Lock() = 0;
  virtual void Unlock() = 0;

  // Takes the lock for the calling thread (nested calls only count).
  void Acquire();
  // Gives back one level; a release by a thread that does not own the lock does nothing.
  void Release();

  uint32_t owner_thread() const { return owner_thread_; }
  uint32_t depth() const { return depth_; }

 private:
  uint32_t owner_thread_ = 0;
  uint32_t depth_ = 0;
};

// Keeps the counting but locks nothing: for code that already runs under an outer lock (a FIFO's named mutex).
class CEmptyLock : public CLock {
 public:
  void Lock() override {}
  void Unlock() override {}
};

// Holds a CLock for the length of a block. A null lock is allowed and does nothing.
class CLocker {
 public:
  explicit CLocker(CLock* lock) : lock_(lock) {
    if (lock_) lock_->Acquire();
  }
  virtual ~CLocker() {
    if (lock_) lock_->Release();
  }
  CLocker(const CLocker&) = delete;
  CLocker& operator=(const CLocker&) = delete;

 private:
  CLock* lock_;
};

// NoticeMemory: the one-byte shared memory through which a second start of the updater asks the first to show
// its window.
#pragma once

#include <memory>
#include <string>

namespace platform {
class SharedSegment;
}

constexpr const char* kNoticeMemoryName = "ZovUpdateSharemem";

// One holder of the named one-byte object. The byte is 0 without a notice and 1 after a later start found a
// running updater; it is shared between processes without a lock (a lost or repeated notice only raises the
// window once more or less). Non-copyable; closing drops this holder's attachment.
class NoticeMemory {
 public:
  enum class Outcome {
    created,         // this process is the first: the byte is 0 and stays attached while this holder lives
    notified,        // another updater holds it: its byte was set to 1 and this holder detached again
    unavailable,     // the object could not be made or opened: no notice
  };

  explicit NoticeMemory(std::string name = kNoticeMemoryName);
  ~NoticeMemory();
  NoticeMemory(const NoticeMemory&) = delete;
  NoticeMemory& operator=(const NoticeMemory&) = delete;

  // The start-up step: creates the object (first instance) or, when it exists, writes 1 into it and detaches.
  Outcome createOrNotify();

  // Attaches to an existing object only. Returns false when no other holder keeps one (nothing stays attached).
  bool attach();
  // Returns true when a notice was waiting; the byte is then cleared. False when not attached or no notice.
  bool takeNotice();
  // Returns the byte (0 or 1), or -1 when not attached.
  int peek() const;
  void detach();
  bool attached() const;

 private:
  std::string name_;
  std::unique_ptr<platform::SharedSegment> segment_;
};

// NamedMutex: a named mutex used only as an existence test ("is a program holding this name running?").
#pragma once

#include <memory>
#include <string>

namespace platform {
class NamedMutex;
}

// create() makes or opens the named mutex and keeps it only when this call made it. Not locked, no threads.
// Destruction closes the handle too, so a forgotten close() cannot keep the name alive past the object.
class NamedMutex {
 public:
  explicit NamedMutex(std::string name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex under the stored name. When it already existed (or cannot be made at all), drops the handle
  // at once, so that alreadyExists() becomes true.
  void create();
  // Closes the handle when there is one.
  void close();
  // Returns true when no handle is held: after create(), the name was taken by someone else or could not be made.
  bool alreadyExists() const;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<platform::NamedMutex> handle_;
};

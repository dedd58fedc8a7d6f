// NamedMutex over the platform layer's named mutex.
#include "updater/gui/named_mutex.h"

#include <utility>

#include "platform/named_mutex.h"

NamedMutex::NamedMutex(std::string name) : name_(std::move(name)) {}

NamedMutex::~NamedMutex() { close(); }

void NamedMutex::create() {
  auto mutex = std::make_unique<platform::NamedMutex>();
  // An empty name would give a private mutex that says nothing about other programs: count it as not made.
  if (name_.empty() || !mutex->open(name_) || mutex->existed()) {
    handle_.reset();
    return;
  }
  handle_ = std::move(mutex);
}

void NamedMutex::close() { handle_.reset(); }

bool NamedMutex::alreadyExists() const { return handle_ == nullptr; }

// The module registry of the engine: create, find, start on a worker thread, wait, reap and join.
#include <limits>

#include "engine/core/zov_core.h"
#include "shared/error/module_error.h"

using mobile::message_object;
using zovcore::core_module;

int32_t ZovCore::next_module_handle() {
  // Ids count up from 1 and wrap back to 1; an id still held by a registered module is skipped.
  for (;;) {
    last_handle = last_handle == std::numeric_limits<int32_t>::max() ? 1 : last_handle + 1;
    bool in_use = false;
    for (const auto& entry : modules)
      if (entry.second != nullptr && entry.second->handle() == last_handle) in_use = true;
    if (!in_use) return last_handle;
  }
}

void ZovCore::create_module(const message_object& request) {
  const mobile::message_header header = request.header();
  std::shared_ptr<core_module> module = zovcore::make_module(module_factory, request, config);
  if (module != nullptr) module->assign_handle(next_module_handle());
  if (header.need_reply != 0) {
    auto reply = alloc_reply(mobile::message_header_size + 1);
    mobile::message_header fields;  // kind, reply_key and payload_size stay 0
    fields.need_reply = header.need_reply;
    for (int i = 0; i < 3; ++i) fields.unused[i] = header.unused[i];
    fields.module_kind = header.module_kind;
    fields.module_handle = module != nullptr ? module->handle() : 0;
    fields.payload_type = header.payload_type;
    reply->set_header(fields);
    commit_reply(header.reply_key);
  }
  modules.emplace(header.module_kind, std::move(module));
}

std::shared_ptr<core_module> ZovCore::find_module(int32_t kind, int32_t handle) const {
  if (handle == 0) return nullptr;
  const auto range = modules.equal_range(kind);
  for (auto entry = range.first; entry != range.second; ++entry)
    if (entry->second != nullptr && entry->second->handle() == handle) return entry->second;
  return nullptr;
}

void ZovCore::unregister_module(const std::shared_ptr<core_module>& module) {
  if (module == nullptr) return;
  for (auto entry = modules.begin(); entry != modules.end(); ++entry) {
    if (entry->second == module) {
      modules.erase(entry);
      return;
    }
  }
}

void ZovCore::start_module(const std::shared_ptr<core_module>& module) {
  if (module_threads.count(module) != 0) return;  // a module's worker runs once
  module->check_startable();
  module->mark_started();
  module_threads.emplace(module, std::make_unique<zovcore::module_worker>(*module));
}

void ZovCore::wait_module(const message_object& request) {
  const mobile::message_header header = request.header();
  const auto module = find_module(header.module_kind, header.module_handle);
  if (module == nullptr) return;
  const auto worker = module_threads.find(module);
  if (worker == module_threads.end()) return;
  // The worker leaves its FIFO waits at the next attempt after an abort, so the wait ends with it.
  while (worker->second->joinable() && !stop_requested.load()) worker->second->try_join_for(500);
}

void ZovCore::reap_module_threads(bool join_all) {
  for (auto entry = module_threads.begin(); entry != module_threads.end();) {
    if (join_all) entry->second->join();
    if (entry->second->joinable()) {
      ++entry;
      continue;
    }
    unregister_module(entry->first);
    entry = module_threads.erase(entry);
  }
}

void ZovCore::join_all_modules() { reap_module_threads(true); }

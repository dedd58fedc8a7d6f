// The module registry of the engine: create, find, start on a worker thread, wait, reap and join.
#include <limits>

#include "engine/core/zov_core.h"
#include "shared/error/module_error.h"

using mobile::message_object;
using zovcore::core_module;

int32_t ZovCore::next_module_handle() {
  // Ids count up from 1 and wrap back to 1; an id still held by a registered module is skipped.
  do {
    last_handle = last_handle == std::numeric_limits<int32_t>::max() ? 1 : last_handle + 1;
  } while (modules.count(last_handle) != 0);
  return last_handle;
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
  // A request that made no module gets handle 0, which no request can name: there is nothing to keep.
  if (module != nullptr) {
    const int32_t handle = module->handle();
    modules.emplace(handle, registered_module{header.module_kind, std::move(module)});
  }
}

std::shared_ptr<core_module> ZovCore::find_module(int32_t kind, int32_t handle) const {
  if (handle == 0) return nullptr;
  const auto entry = modules.find(handle);
  if (entry == modules.end() || entry->second.kind != kind) return nullptr;
  return entry->second.module;
}

void ZovCore::unregister_module(const std::shared_ptr<core_module>& module) {
  if (module == nullptr) return;
  const auto entry = modules.find(module->handle());
  if (entry != modules.end() && entry->second.module == module) modules.erase(entry);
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
  if (worker == module_threads.end() || !worker->second->joinable()) return;
  // The worker leaves its FIFO waits at the next attempt after an abort, so the wait ends with it.
  while (worker->second->joinable() && !stop_requested.load()) worker->second->try_join_for(500);
  if (!worker->second->joinable()) joined_modules.push_back(module);
}

void ZovCore::reap_module_threads(bool join_all) {
  if (join_all) {
    for (const auto& entry : module_threads) {
      if (!entry.second->joinable()) continue;  // joined by a wait: already in joined_modules
      entry.second->join();
      joined_modules.push_back(entry.first);
    }
  }
  for (const auto& module : joined_modules) {
    unregister_module(module);
    module_threads.erase(module);
  }
  joined_modules.clear();
}

void ZovCore::join_all_modules() { reap_module_threads(true); }

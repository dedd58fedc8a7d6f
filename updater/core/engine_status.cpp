// EngineStatus: the engine's item list, mode and states under the item lock.
#include "updater/core/engine_status.h"

#include <algorithm>
#include <utility>

#include "updater/core/download_files.h"
#include "updater/net/downloader.h"
#include "updater/package/package_list.h"

EngineStatus::EngineStatus() = default;

EngineStatus::~EngineStatus() = default;

UpdateMode EngineStatus::mode() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  return mode_;
}

DownloadState EngineStatus::downloadState() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  return state_;
}

InstallResult EngineStatus::installResult() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  return install_result_;
}

std::vector<UpdateItem> EngineStatus::items() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  return items_;
}

// Example: two listed items with total 100 and done_bytes 100 each, one of them unpacked, gives
// 100 * 100 / 200 = 50.
int32_t EngineStatus::unpackedPercent() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  double unpacked = 0;
  double whole = 0;
  for (const UpdateItem& item : items_) {
    // A linear search of unpacked_ for each item: an item counts when its package pointer was
    // passed to markUnpacked.
    if (std::find(unpacked_.begin(), unpacked_.end(), item.package) != unpacked_.end()) unpacked += item.total;
    whole += item.done_bytes;
  }
  // Returning 0 for no done bytes avoids a division by zero on an empty or unstarted list.
  return whole == 0 ? 0 : static_cast<int32_t>(unpacked * 100.0 / whole);
}

void EngineStatus::setState(DownloadState state) {
  std::lock_guard<std::mutex> hold(item_lock_);
  state_ = state;
}

void EngineStatus::setInstallResult(InstallResult result) {
  std::lock_guard<std::mutex> hold(item_lock_);
  install_result_ = result;
}

void EngineStatus::setDecided(UpdateMode mode) {
  std::lock_guard<std::mutex> hold(item_lock_);
  mode_ = mode;
  // A new decision starts with no transfer in progress, whatever the previous state was.
  state_ = DownloadState::idle;
}

void EngineStatus::clearItems() {
  std::lock_guard<std::mutex> hold(item_lock_);
  items_.clear();
  items_packages_.reset();
}

// items_ is replaced before items_packages_, so the old PackageList is released only after no
// listed item points into it.
void EngineStatus::setItems(std::vector<UpdateItem> items, std::shared_ptr<PackageList> packages) {
  std::lock_guard<std::mutex> hold(item_lock_);
  items_ = std::move(items);
  items_packages_ = std::move(packages);
}

// items_packages_ is left as it was, so packages set earlier stay alive.
void EngineStatus::startDownload(std::vector<UpdateItem> items) {
  std::lock_guard<std::mutex> hold(item_lock_);
  items_ = std::move(items);
  state_ = DownloadState::downloading;
}

// Takes no lock itself: the downloader gets the list and the lock and locks them on its own
// accesses.
std::unique_ptr<Downloader> EngineStatus::makeDownloader() { return std::make_unique<Downloader>(items_, item_lock_); }

// With an empty list nothing fails, so the state becomes all_done and the result is true.
bool EngineStatus::settle() {
  std::vector<std::string> leftovers;
  bool failed = false;
  {
    std::lock_guard<std::mutex> hold(item_lock_);
    for (UpdateItem& item : items_) {
      if (item.done && item.valid) continue;
      item.done_bytes = 0;
      item.resume_offset = 0;
      leftovers.push_back(item.folder + item.name);
      failed = true;
    }
    state_ = failed ? DownloadState::failed : DownloadState::all_done;
  }
  // Files are removed after the lock is released, so disk work never holds up readers of the
  // status.
  for (const std::string& path : leftovers) remove_download(path);
  return !failed;
}

bool EngineStatus::sizeRefused() const {
  std::lock_guard<std::mutex> hold(item_lock_);
  for (const UpdateItem& item : items_) {
    // Example: an item that finished but was found invalid makes this true even when no item is
    // oversize.
    if (item.oversize || (item.done && !item.valid)) return true;
  }
  return false;
}

void EngineStatus::forgetItem(std::size_t index) {
  std::lock_guard<std::mutex> hold(item_lock_);
  // at() throws std::out_of_range for an index past the list instead of touching memory.
  UpdateItem& item = items_.at(index);
  item.done = item.valid = false;
  item.done_bytes = item.resume_offset = 0;
}

UpdateItem EngineStatus::item(std::size_t index) const {
  std::lock_guard<std::mutex> hold(item_lock_);
  return items_.at(index);
}

void EngineStatus::startInstall() {
  std::lock_guard<std::mutex> hold(item_lock_);
  // Cleared at each install so unpackedPercent starts again from 0.
  install_result_ = InstallResult::none;
  unpacked_.clear();
}

void EngineStatus::markUnpacked(const PackageNode* package) {
  std::lock_guard<std::mutex> hold(item_lock_);
  unpacked_.push_back(package);
}

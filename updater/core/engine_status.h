// EngineStatus: what the update engine shows while it works, under its one item lock: the download list with every
// progress value and flag, the mode, the download state, the install result and the packages unpacked so far. The
// stages' downloaders run over the same list under the same lock, so the dialog may copy it at any time while a
// transfer runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "updater/core/update_engine_service.h"
#include "updater/net/update_item.h"

class Downloader;
class PackageList;
struct PackageNode;

// Every member function takes the item lock for a short step only, never across a transfer. Not copyable.
class EngineStatus {
 public:
  // No items, mode undecided, state idle, no install result.
  EngineStatus();
  ~EngineStatus();
  EngineStatus(const EngineStatus&) = delete;
  EngineStatus& operator=(const EngineStatus&) = delete;

  // ---- what the dialog reads (any thread) ----

  UpdateMode mode() const;
  DownloadState downloadState() const;
  InstallResult installResult() const;
  // Returns a copy of the item list.
  std::vector<UpdateItem> items() const;
  // The expected sizes of the items whose package is unpacked, times 100, divided by the done bytes of all items,
  // truncated; 0 when there are no done bytes.
  int32_t unpackedPercent() const;

  // ---- what the stages write ----

  void setState(DownloadState state);
  void setInstallResult(InstallResult result);
  // The end of a decision: `mode`, and the download state idle.
  void setDecided(UpdateMode mode);

  // Empties the list.
  void clearItems();
  // Makes `items` the list. Their `package` pointers point into `packages` (null: they point nowhere), which the
  // status keeps alive while they are listed.
  void setItems(std::vector<UpdateItem> items, std::shared_ptr<PackageList> packages = nullptr);
  // setItems, with the state downloading, in one step.
  void startDownload(std::vector<UpdateItem> items);
  // Returns a downloader over the list: it downloads every listed item that is not complete, writing each item's
  // flags and progress under the item lock. The status must outlive it.
  std::unique_ptr<Downloader> makeDownloader();
  // The common end of a download operation: every item that is not done and valid loses its progress and its final
  // file. Returns true, with the state all_done, when no item failed; false with the state failed otherwise.
  bool settle();
  // True when a file of the last transfers arrived with another size than it was fetched for (it ran past it, or
  // finished short of it).
  bool sizeRefused() const;
  // Item `index` failed a check after it arrived: its flags and progress are dropped, so a retry fetches it again.
  void forgetItem(std::size_t index);
  // Returns a copy of item `index` (which must exist).
  UpdateItem item(std::size_t index) const;

  // The start of an install: no result, nothing unpacked.
  void startInstall();
  // `package` is unpacked (unpackedPercent counts it).
  void markUnpacked(const PackageNode* package);

 private:
  mutable std::mutex item_lock_;
  std::vector<UpdateItem> items_;
  std::shared_ptr<PackageList> items_packages_;
  UpdateMode mode_ = UpdateMode::undecided;
  DownloadState state_ = DownloadState::idle;
  InstallResult install_result_ = InstallResult::none;
  std::vector<const PackageNode*> unpacked_;
};

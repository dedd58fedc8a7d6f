// Downloader: fetches the files of an update run into the download folder, resuming partial files.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "updater/net/update_item.h"

// Time limits of a download; the defaults are the updater's. Tests shorten them.
struct DownloadLimits {
  long connect_timeout_seconds = 1;  // a connection not made within this fails the item
  long low_speed_bytes = 1;          // slower than this many bytes per second ...
  long low_speed_seconds = 20;       // ... for this long fails the item
};

// Works on the update engine's item list under the engine's item lock: every write to an item (flags, total,
// progress) is made under `item_lock`, so another thread may copy the list under the same lock while a transfer
// runs. The list itself must not change shape while run() or querySizes() runs. One easy handle serves all
// transfers, so connections to the same host are reused. Not copyable.
class Downloader {
 public:
  // Creates the easy handle. `items` and `item_lock` belong to the update engine and must outlive the downloader.
  Downloader(std::vector<UpdateItem>& items, std::mutex& item_lock);
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Downloads every item that is not complete, in list order, into folder + name + "_temp", resuming a usable
  // partial file, and renames each finished transfer to folder + name. Each transfer stops at sizeLimit(item);
  // one that would pass it fails and its partial file is removed. Returns 0; the caller judges the outcome from
  // the items' done and valid flags (and logs a file's success once its own checks passed). A partial file that
  // cannot be opened ends the run at that item.
  int run();
  // Returns true (done and valid set) when folder + name exists with the expected size, or with any size when
  // the size is unknown; a final file of the wrong size is removed and false returned.
  bool checkComplete(UpdateItem& item);
  // Returns true when the partial file exists and is not larger than sizeLimit(item); `size` gets its length and
  // the item's resume offset is set to it.
  bool checkPartial(UpdateItem& item, std::int64_t& size);
  // After a successful transfer: renames the partial file to the final name and marks the item done, valid when
  // its length is the expected size (an item of unknown size takes the finished length).
  void finishItem(UpdateItem& item);
  // Asks each item's size with a HEAD request and stores it as the item's total (the update engine does not
  // use this).
  void querySizes();
  // Sets the process-wide cancel flag, the one switch of every transfer of the updater (transfer_cancel.h: the
  // service's requests stop with the downloads). While it is set, running transfers end with an error and keep
  // their partial files; cancel(false) allows transfers again.
  static void cancel(bool flag);
  // The most bytes `item` may have when complete: its total when its size is known, otherwise its size_cap, or
  // the cap of a file of unknown size when it names none. Call under the item lock.
  static std::int64_t sizeLimit(const UpdateItem& item);
  void setLimits(const DownloadLimits& limits) { limits_ = limits; }

  // libcurl callbacks. `transfer` is the running transfer's private state.
  // Returns the bytes written: size * count, or 0 to end the transfer (cancelled, error status, more data than
  // the item's size limit, or a failed write).
  static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* transfer);
  // Updates the item's done bytes (and total, for an item of unknown size). Returns 0, or 1 to end the transfer
  // at once when the cancel flag is set.
  static int progressCallback(void* transfer, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                              curl_off_t ulnow);
  // Header callback of querySizes(): a "Content-Length: N" line (name in any case) stores N in *length.
  // Returns size * count.
  static std::size_t headerCallback(char* line, std::size_t size, std::size_t count, void* length);

 private:
  enum class Outcome { finished, failed, range_ignored, cannot_open };
  Outcome transfer(std::size_t index, std::int64_t resume);

  CURL* handle_;
  std::vector<UpdateItem>& items_;
  std::mutex& item_lock_;
  DownloadLimits limits_;
};

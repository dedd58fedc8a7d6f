// UpdateDownload, the third stage of an update: fetches what the decision chose into the download folder (the
// full setup program, or the changed packages), resuming partial files of an earlier attempt, and keeps each file
// only when it is the one the signed release (and, for a package, the list) describes.
#pragma once

#include <memory>

#include "updater/net/update_item.h"

class Downloader;
class EngineStatus;
struct UpdateRun;

// How one pass of a download ended.
enum class DownloadPass {
  ended,    // everything arrived as signed, or what failed may be tried again as it is (or not at all)
  refused,  // a file arrived that is not as signed (or ran past or ended short of its size): it may be of a newer
            // signing of the version, which only a fresh fetch of the publication can tell
};

// Not copyable.
class UpdateDownload {
 public:
  // Its downloader fills the item list of `status`, which must outlive it.
  explicit UpdateDownload(EngineStatus& status);
  ~UpdateDownload();
  UpdateDownload(const UpdateDownload&) = delete;
  UpdateDownload& operator=(const UpdateDownload&) = delete;

  // One pass of UpdateEngineService::downloadSetup under the trusted release, which the caller has checked
  // (UpdateRun::allowsDownloads): the setup program, fetched with the signed size for its name as its limit and
  // checked against its SHA-256; one that is not as signed is removed (its item forgotten). Failed at once when
  // the release names no setup of that name.
  DownloadPass setup(const UpdateRun& run);
  // One pass of UpdateEngineService::downloadPackages under the trusted release, which the caller has checked:
  // the decided items, each package checked against the release and the list; one that fails is removed (its item
  // forgotten).
  DownloadPass packages(const UpdateRun& run);
  // After a new signing was trusted: removes the items' partial files, and their whole files unless the new
  // release names them as they are.
  void dropFilesOfEarlierSigning(const UpdateRun& run);

 private:
  // Checks every downloaded package against the signed release and the list; removes each that fails (its item
  // forgotten) and sets the state failed then. Returns true when all are intact.
  bool packagesIntact(const UpdateRun& run);

  std::unique_ptr<Downloader> downloader_;
  // The setup program, made by the first pass; later passes reuse it with its flags and progress.
  std::unique_ptr<UpdateItem> setup_item_;
};

// PublicationFetch, the first stage of an update: fetches a publication (the signed release description, its
// signature and the package list "update.xml") into the download folder, and has each file verified before
// anything relies on it.
#pragma once

#include <memory>

class Downloader;
class EngineStatus;
struct UpdateRun;

// Not copyable.
class PublicationFetch {
 public:
  // Its downloader fills the item list of `status`, which must outlive it.
  explicit PublicationFetch(EngineStatus& status);
  ~PublicationFetch();
  PublicationFetch(const PublicationFetch&) = delete;
  PublicationFetch& operator=(const PublicationFetch&) = delete;

  // UpdateEngineService::fetchUpdateXml: without a key nothing is fetched; otherwise transfers are allowed again
  // and the publication fetched.
  void run(const UpdateRun& run);

  // After a downloaded file failed its signed size or SHA-256 (it may be of a newer signing of the same version):
  // removes the description, its signature and the list, partial files too, and fetches them again. Returns true
  // when a release of the pending version is trusted again, and, with `with_list`, its list arrived too.
  bool refetch(const UpdateRun& run, bool with_list);

 private:
  // The description and its signature first (at most 256 KiB and exactly 64 bytes), then, once the release is
  // trusted, the list with its signed size as its limit, checked against its signed SHA-256. The state is all_done
  // when all of it holds, failed otherwise: then no unchecked file is left (a broken transfer of the list keeps its
  // partial file for the next attempt). A release that fails its checks, or a list that is not the signed one,
  // rejects the publication. The release is trusted as soon as it verifies.
  void fetch(const UpdateRun& run);

  std::unique_ptr<Downloader> downloader_;
};

// PublicationFetch: fetches a publication (the signed release description, its signature and the package list
// "update.xml") into the download folder, and has each file verified before anything relies on it.
#pragma once

class EngineStatus;
class SignedRelease;
struct EngineSettings;

// Not copyable; works on the engine's status and trusted release, which must outlive it.
class PublicationFetch {
 public:
  PublicationFetch(EngineStatus& status, SignedRelease& release) : status_(status), release_(release) {}
  PublicationFetch(const PublicationFetch&) = delete;
  PublicationFetch& operator=(const PublicationFetch&) = delete;

  // The description and its signature first (at most 256 KiB and exactly 64 bytes), then, once the release is
  // trusted, the list with its signed size as its limit, checked against its signed SHA-256. The state is all_done
  // when all of it holds, failed otherwise: then no unchecked file is left (a broken transfer of the list keeps its
  // partial file for the next attempt). A release that fails its checks, or a list that is not the signed one,
  // rejects the publication. The release is trusted as soon as it verifies, so a setup may be fetched even when the
  // list cannot be.
  void fetch(const EngineSettings& settings);

  // After a downloaded file failed its signed size or SHA-256 (it may be of a newer signing of the same version):
  // removes the description, its signature and the list, partial files too, and fetches them again. Returns true
  // when a release of the pending version is trusted again, and, with `with_list`, its list arrived too.
  bool refetch(const EngineSettings& settings, bool with_list);

 private:
  EngineStatus& status_;
  SignedRelease& release_;
};

// QUpdateVersionDlg::checkAndPrepare: the update check and the bookkeeping of the version being downloaded.
#include <chrono>

#include "install/file_utils.h"
#include "install/plain_name.h"
#include "install/update_config.h"
#include "updater/gui/qupdate_version_dlg.h"
#include "updater/net/update_checker.h"
#include "updater/signing/release_manifest.h"

namespace {

// The pending version names the download folder, which gets deleted with its content; a text that could lead
// out of the working folder ("x/../..") must never reach a deletion.
void delete_download_folder(const std::string& folder, const std::string& version) {
  if (is_plain_file_name(version) && folder_exists(folder.c_str())) {
    delete_folder_tree(folder.c_str(), kDeleteFolderTree);
  }
}

void make_download_folder(const std::string& folder, const std::string& version) {
  if (is_plain_file_name(version)) make_folders(folder.c_str());
}

// How often a check tries to fetch the published package list before it gives up on the incremental path.
constexpr int kListFetchAttempts = 3;

// Whether the check has used up its time: it then starts no further transfer.
bool out_of_time(const UpdateJobContext& context) {
  return std::chrono::steady_clock::now() >= context.checkDeadline;
}

// What the pending-version step has to do on disk, decided under the configuration lock and done after it.
struct FolderWork {
  std::string removeFolder, removeVersion;
  std::string makeFolder, makeVersion;
};

// The pending-version bookkeeping of a check that found `latest`, decided under the configuration lock: the
// configuration's pending version, skip and continue flags, and in `work` what is to change on disk afterwards.
void planPendingVersion(UpdateConfig& c, const std::string& latest, UpdateJobContext& context, FolderWork& work) {
  if (c.pending_version.empty()) {
    c.pending_version = latest;
    c.skip_version = false;
    c.continue_update = false;
    work.removeFolder = work.makeFolder = c.downloadFolder();
    work.removeVersion = work.makeVersion = latest;
  } else if (c.pending_version == latest) {
    const std::string folder = c.downloadFolder();
    // A skipped version keeps an automatic check silent; a check the user asked for offers it again.
    if (c.skip_version && context.automaticCheck.load()) {
      work.removeFolder = folder;
      work.removeVersion = latest;
      context.showDialog = false;
    } else if (folder_exists(folder.c_str())) {
      context.askUser = !c.continue_update;
    } else {
      work.makeFolder = folder;
      work.makeVersion = latest;
    }
  } else {
    work.removeFolder = c.downloadFolder();
    work.removeVersion = c.pending_version;
    c.pending_version = latest;
    c.skip_version = false;
    c.continue_update = false;
    work.makeFolder = c.downloadFolder();
    work.makeVersion = latest;
  }
}

}  // namespace

void QUpdateVersionDlg::checkAndPrepare(UpdateJobContext& context) {
  context.checkOk = true;
  context.showDialog = true;
  UpdateCheckService& checker = *context.checker;
  // Network work: the configuration lock is not held here; the checker takes it for its own brief accesses.
  checker.checkForUpdate();

  bool prepareList = false;
  if (!checker.checkOk()) {
    context.checkOk = false;
    context.showDialog = false;
  } else if (!checker.hasNewVersion()) {
    context.showDialog = false;
  } else {
    std::string changes, latest, url;
    checker.changesAndVersion(changes, latest);
    checker.downloadUrl(url);
    FolderWork work;
    std::string downloadFolder;
    // The pending version, its download folder and the copy list of a copy that is not done belong to that copy:
    // its resume commits that release from that folder. The check offers what it found, and changes none of them.
    const bool copyUnderWay = context.engine->copyUnderWay();
    {
      std::lock_guard<std::mutex> hold(context.configLock);
      context.foundDownloadUrl = url.empty() ? context.website : url;
      context.hasFoundDownloadUrl = true;
      if (context.config != nullptr) {
        if (!copyUnderWay) planPendingVersion(*context.config, latest, context, work);
        downloadFolder = context.config->downloadFolder();
      }
    }
    if (!work.removeFolder.empty()) delete_download_folder(work.removeFolder, work.removeVersion);
    if (!work.makeFolder.empty()) make_download_folder(work.makeFolder, work.makeVersion);

    // The published package list, fetched up to 3 times when it is not there yet (never into the download folder
    // of a copy under way, nor a decision that would rewrite its copy list).
    UpdateEngineService& engine = *context.engine;
    bool listPresent = path_exists((downloadFolder + updater_signing::kListName).c_str());
    for (int attempt = 0; !listPresent && !copyUnderWay && attempt < kListFetchAttempts && !out_of_time(context);
         ++attempt) {
      engine.fetchUpdateXml();
      listPresent = engine.downloadState() == kDownloadAllDone;
    }
    prepareList = listPresent && !copyUnderWay;
  }
  // The decision takes the configuration lock itself while it rewrites the copy list.
  if (prepareList) context.engine->decideUpdateMode();

  if (context.checkOk && !out_of_time(context)) {
    bool haveRecommendation;
    {
      std::lock_guard<std::mutex> hold(context.configLock);
      haveRecommendation = context.recommendation != nullptr;
    }
    if (!haveRecommendation) {
      auto item = std::make_unique<RecommendItem>();
      item->id = UpdateChecker::kPictureSlot;
      checker.findAd(*item);  // network: outside the lock
      std::lock_guard<std::mutex> hold(context.configLock);
      context.recommendation = std::move(item);
    }
  }
  context.configAccess().with([&context](UpdateConfig& c) { c.get_newversion = context.showDialog; });
}

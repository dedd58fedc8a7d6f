// The update engine end to end against the fake update service: an incremental update resumed after a cut
// transfer and handed to the real copier, a full update through a setup that records its arguments, and a table
// of tampered publications of which nothing may be installed or run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_claim.h"
#include "platform/files/pending_operations.h"
#include "updater/core/copier_command.h"
#include "updater/core/copy_hand_over.h"
#include "updater/core/package_check.h"
#include "updater/core/signed_release.h"
#include "updater/core/tests/engine_fixture.h"
#include "updater/core/update_decision.h"
#include "updater/core/update_engine.h"
#include "updater/core/update_run.h"
#include "updater/package/package_list.h"
#include "updater/signing/signature.h"

namespace {

namespace fs = std::filesystem;
using enginetest::FileSet;
using enginetest::read_text;

const FileSet kInstalled = {
    {"core.dll", "old core " + std::string(3000, 'o')},
    {"bin/x.dll", "old x"},
    {"data.txt", "data that does not change"},
};
// A changed file, a changed folder with a new file in it, an unchanged file and a new top-level file.
const FileSet kRelease = {
    {"core.dll", "new core " + enginetest::noise(20000, 7)},
    {"bin/x.dll", "new x"},
    {"bin/y.dll", "new y"},
    {"data.txt", "data that does not change"},
    {"new.txt", "a new file"},
};

// The setup program's name, as an operation of the engine reads it from `config`.
std::string setup_name(UpdateConfig& config) { return EngineSettings::read(ConfigAccess(&config)).setupFileName(); }

// The version the signed release in the download folder names, as the engine's run trusts it; "" when none is.
std::string signed_version(UpdateConfig& config) {
  SignedRelease release;
  return release.version(EngineSettings::read(ConfigAccess(&config)));
}

// The dialog's driver: fetch the list up to 3 times, decide, download what the mode says, install.
struct Outcome {
  DownloadState download = DownloadState::idle;
  InstallResult install = InstallResult::none;
  UpdateMode mode = UpdateMode::undecided;
};

Outcome drive(UpdateEngine& engine, const std::string& download_folder) {
  Outcome outcome;
  for (int attempt = 0; attempt < 3 && !fs::exists(download_folder + "update.xml"); ++attempt) {
    engine.fetchUpdateXml();
    if (engine.downloadState() == DownloadState::all_done) break;
  }
  engine.decideUpdateMode();
  outcome.mode = engine.mode();
  if (outcome.mode == UpdateMode::incremental) {
    engine.downloadPackages();
    outcome.download = engine.downloadState();
    engine.installPackages();
  } else {
    engine.downloadSetup();
    outcome.download = engine.downloadState();
    engine.runSetup();
  }
  outcome.install = engine.installResult();
  return outcome;
}

class EndToEnd : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Postponed moves of the copier stay in this test's own folder.
    const std::string system = (folder / "system").string() + "/";
    fs::create_directories(system);
    setenv("ZOV_SYSTEM_DIR", system.c_str(), 1);
  }
  // A fresh working folder and configuration and no record of a copy's release, and an engine that fetched the
  // publication of 2.0 there, as a commit finds them.
  std::unique_ptr<UpdateEngine> fetchedAfresh() {
    fs::remove_all(work);
    fs::create_directories(work);
    remove_copy_release(app.string() + "/");
    makeConfig();
    auto engine = std::make_unique<UpdateEngine>(config.get());
    engine->fetchUpdateXml();
    return engine;
  }
  std::vector<zovtest::LoggedRequest> requestsTo(const std::string& name) {
    std::vector<zovtest::LoggedRequest> found;
    for (const auto& request : service.requests()) {
      if (request.path == "/rel/" + name) found.push_back(request);
    }
    return found;
  }
};

TEST_F(EndToEnd, IncrementalUpdateResumesACutTransferAndIsCopiedIntoTheApplication) {
  prepareRelease(kInstalled, kRelease);
  constexpr int kCutAfter = 5000;
  const fs::path core_package = publish / "core.dll.uppkg";
  ASSERT_GT(fs::file_size(core_package), static_cast<std::uintmax_t>(kCutAfter));
  serve({{"core.dll.uppkg", "[{\"file\": " + zovtest::json_string(core_package.string()) +
                                ", \"fault\": \"cut\", \"cut_after\": " + std::to_string(kCutAfter) +
                                "}, {\"file\": " + zovtest::json_string(core_package.string()) + "}]"}});
  makeConfig();
  const std::string download = downloadFolder();
  UpdateEngine engine(config.get());

  engine.fetchUpdateXml();
  ASSERT_EQ(engine.downloadState(), DownloadState::all_done);
  engine.decideUpdateMode();
  ASSERT_EQ(engine.mode(), UpdateMode::incremental);
  EXPECT_EQ(config->file_names, (std::vector<std::string>{"bin", "core.dll", "new.txt"}));
  ASSERT_TRUE(config->save());  // the dialog saves the copy list when the download starts

  // First transfer of core.dll.uppkg is cut: the item fails and keeps its partial file.
  engine.downloadPackages();
  EXPECT_EQ(engine.downloadState(), DownloadState::failed);
  EXPECT_EQ(fs::file_size(download + "core.dll.uppkg_temp"), static_cast<std::uintmax_t>(kCutAfter));
  EXPECT_FALSE(fs::exists(download + "core.dll.uppkg"));

  // The retry asks only for the rest, while a reader polls what the dialog shows, as its timer does.
  std::atomic<bool> polling{true};
  std::thread reader([&] {
    while (polling.load()) {
      double done = 0;
      for (const UpdateItem& item : engine.items()) done += item.done_bytes;
      EXPECT_GE(done, 0);
      engine.downloadState();
      engine.unpackedPercent();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  engine.downloadPackages();
  engine.installPackages();
  polling.store(false);
  reader.join();
  ASSERT_EQ(engine.downloadState(), DownloadState::all_done);
  const auto core_requests = requestsTo("core.dll.uppkg");
  ASSERT_EQ(core_requests.size(), 2u);
  EXPECT_EQ(core_requests[0].range, "");
  EXPECT_EQ(core_requests[1].range, "bytes=" + std::to_string(kCutAfter) + "-");
  EXPECT_EQ(requestsTo("data.txt.uppkg").size(), 0u) << "unchanged packages are not fetched";
  for (const UpdateItem& item : engine.items()) EXPECT_TRUE(item.done && item.valid) << item.name;

  ASSERT_EQ(engine.installResult(), InstallResult::installed);
  EXPECT_EQ(engine.unpackedPercent(), 100);
  const fs::path unzip = config->unzipFolder();
  EXPECT_EQ(read_text(unzip / "core.dll"), kRelease.at("core.dll"));
  EXPECT_EQ(read_text(unzip / "bin/y.dll"), kRelease.at("bin/y.dll"));
  EXPECT_FALSE(fs::exists(unzip / "data.txt"));

  // What the dialog asks for once the install has ended: the record of the release and the copier (beside this
  // program, where the hand-over finds it), then the commit: the version, the list, the downloads and the record.
  const CopierCommand copier = copier_command(*config, fs::path(ZOV_COPY).parent_path().string() + "/");
  EXPECT_EQ(copier.parameter, config->config_path + ",false");
  ASSERT_TRUE(engine.recordCopyRelease());
  ASSERT_TRUE(engine.runCopier());
  ASSERT_TRUE(engine.commitCopy());

  for (const auto& [name, content] : kRelease) EXPECT_EQ(read_text(app / name), content) << name;
  const fs::path backup = app / "updateTemp";
  EXPECT_EQ(read_text(backup / "core.dll"), kInstalled.at("core.dll"));
  EXPECT_EQ(read_text(backup / "bin/x.dll"), kInstalled.at("bin/x.dll"));
  EXPECT_FALSE(fs::exists(backup / "data.txt"));
  EXPECT_EQ(read_text(app / "update.xml"), read_text(publish / "update.xml"));
  EXPECT_FALSE(fs::exists(download));
  UpdateConfig reread(config->config_path);
  ASSERT_TRUE(reread.load());
  EXPECT_EQ(reread.current_version, "2.0");
  EXPECT_EQ(reread.pending_version, "");
}

// While the copy of an earlier install is under way, the unzip folder holds new versions that the application
// folder is waiting for, and the copy list is that copy's: a new install leaves the folder alone (and fails)
// instead of emptying it, and a decision leaves the list as it is.
TEST_F(EndToEnd, ACopyUnderWayKeepsItsUnzipFolderAndItsCopyList) {
  prepareRelease(kInstalled, kRelease);
  serve();
  makeConfig();
  UpdateEngine engine(config.get());
  engine.fetchUpdateXml();
  engine.decideUpdateMode();
  ASSERT_EQ(engine.mode(), UpdateMode::incremental);
  engine.downloadPackages();
  ASSERT_EQ(engine.downloadState(), DownloadState::all_done);

  const fs::path unzip = config->unzipFolder();
  const fs::path waiting = unzip / "core.dll";
  const std::string download = downloadFolder();
  const fs::path pending_file = folder / "system" / "pending_operations.ini";
  const struct {
    const char* name;
    std::function<void()> begin;  // makes the copy under way
    bool kept;
  } rows[] = {
      {"the copier's journal", [&] { enginetest::write_files(app, {{"updateTemp.journal", "ZOVCOPY 1\nitem core.dll\n"}}); },
       true},
      {"a move left to the next start",
       [&] { ASSERT_TRUE(platform::schedule_at_restart(waiting.string(), (app / "core.dll").string())); }, true},
      // The copier placed everything, the commit after it did not end.
      {"the release recorded for a copy",
       [&] { ASSERT_TRUE(record_copy_release(download, app.string() + "/", config->update_public_key, "2.0")); },
       true},
      {"nothing under way", [] {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    enginetest::write_files(unzip, {{"core.dll", "the version a cut copy still has to place"}});
    row.begin();
    config->file_names = {"core.dll"};
    engine.decideUpdateMode();
    const std::vector<std::string> copy_list =
        row.kept ? std::vector<std::string>{"core.dll"} : std::vector<std::string>{"bin", "core.dll", "new.txt"};
    EXPECT_EQ(config->file_names, copy_list);
    engine.installPackages();
    if (row.kept) {
      EXPECT_EQ(engine.installResult(), InstallResult::failed);
      EXPECT_EQ(read_text(waiting), "the version a cut copy still has to place");
    } else {
      EXPECT_EQ(engine.installResult(), InstallResult::installed);
      EXPECT_EQ(read_text(waiting), kRelease.at("core.dll"));
    }
    fs::remove(app / "updateTemp.journal");
    fs::remove(pending_file);
    remove_copy_release(app.string() + "/");
  }
}

// The record of the release a copy belongs to: only the signed description of the version named is recorded, a
// record that does not verify (cut between its two files, or another key's) counts as none, and a recorded
// release stays what it is when the download folder later holds another one.
TEST_F(EndToEnd, TheReleaseOfACopyIsRecordedAsSigned) {
  prepareRelease(kInstalled, kRelease);
  serve();
  makeConfig();
  UpdateEngine engine(config.get());
  engine.fetchUpdateXml();
  ASSERT_EQ(engine.downloadState(), DownloadState::all_done);
  const std::string download = downloadFolder();
  const std::string app_folder = app.string() + "/";
  const std::string& key = config->update_public_key;
  const fs::path record = app / "updateTemp.release";
  const std::string unzip = config->unzipFolder();

  EXPECT_EQ(recorded_copy_release(app_folder, key), "");
  EXPECT_FALSE(copy_under_way(app_folder, unzip));
  EXPECT_FALSE(record_copy_release(download, app_folder, key, "2.1")) << "another version than the one named";
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(record_copy_release(folder / "nowhere/", app_folder, key, "2.0")) << "no release to record";

  ASSERT_TRUE(record_copy_release(download, app_folder, key, "2.0"));
  EXPECT_EQ(recorded_copy_release(app_folder, key), "2.0");
  EXPECT_TRUE(copy_under_way(app_folder, unzip));
  // The download folder now holds another release: the record keeps the one the copy belongs to.
  enginetest::write_files(download, {{"update.release", "zov-release 1\nversion 2.1\n"}});
  EXPECT_EQ(recorded_copy_release(app_folder, key), "2.0");

  const std::string signed_description = read_text(record);
  const struct {
    const char* name;
    std::function<void()> damage;
  } rows[] = {
      {"cut before its description", [&] { fs::remove(record); }},
      {"a description of another signature",
       [&] { enginetest::write_files(app, {{"updateTemp.release", signed_description + "package 1 " +
                                                                      std::string(64, '0') + " x.uppkg\n"}}); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    enginetest::write_files(app, {{"updateTemp.release", signed_description}});
    row.damage();
    EXPECT_EQ(recorded_copy_release(app_folder, key), "");
  }
  remove_copy_release(app_folder);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(fs::exists(app / "updateTemp.release.sig"));
  EXPECT_FALSE(copy_under_way(app_folder, unzip));
}

// The engine's commit of what is in place: the version recorded first, then the installed list replaced, then
// the downloads removed, and the record of the copy's release last. A version that cannot be saved (another writer
// keeps the configuration) or a list that cannot be written stops the commit there, keeping the download and the
// record for the next start, which finishes a commit cut after the version; in memory the version stays what the
// file says. The release committed is the recorded one, after a resume else the pending version's; one that no
// release names is not committed.
TEST_F(EndToEnd, TheCommitRecordsTheVersionThenTheListAndRemovesTheRecordLast) {
  prepareRelease(kInstalled, kRelease);
  serve();
  const std::string old_list = read_text(app / "update.xml");
  const std::string new_list = read_text(publish / "update.xml");
  const fs::path record = app / "updateTemp.release";
  const fs::path signature = app / "updateTemp.release.sig";
  enum class Record { none, whole, signature_alone, unverifiable };
  enum class Commit { copy, resumed_copy, setup, finish };
  const struct {
    const char* name;
    Commit commit;
    Record record;
    std::function<void()> before;  // what else the disk or the configuration holds
    bool result;
    const char* version;  // the installed version afterwards, in the file and in memory
    const char* pending;
    bool list_replaced, download_kept, record_kept;
    bool configuration_held = false;  // another writer keeps the configuration's lock
  } rows[] = {
      {"placed", Commit::copy, Record::whole, [] {}, true, "2.0", "", true, false, false},
      {"placed, no record", Commit::copy, Record::none, [] {}, false, "1.0", "2.0", false, true, false},
      {"placed, the version cannot be saved", Commit::copy, Record::whole, [] {}, false, "1.0", "2.0", false, true,
       true, true},
      {"placed, the list cannot be written", Commit::copy, Record::whole,
       [&] {
         fs::remove(app / "update.xml");
         fs::create_directories(app / "update.xml" / "in the way");
       },
       false, "2.0", "", false, true, true},
      {"resumed", Commit::resumed_copy, Record::whole, [] {}, true, "2.0", "", true, false, false},
      // The pending version moved on (as a check before the record existed could leave it): the copy is 2.0's.
      {"resumed, the recorded release older than the pending one", Commit::resumed_copy, Record::whole,
       [&] {
         config->pending_version = "2.1";
         ASSERT_TRUE(config->save());
       },
       true, "2.0", "", true, false, false},
      {"resumed, begun without a record", Commit::resumed_copy, Record::none, [] {}, true, "2.0", "", true, false,
       false},
      // A record that does not verify, with nothing pending: no release names the copy, and the record goes.
      {"resumed, no release names it", Commit::resumed_copy, Record::unverifiable,
       [&] {
         config->pending_version.clear();
         ASSERT_TRUE(config->save());
       },
       false, "1.0", "", false, true, false},
      {"setup run", Commit::setup, Record::none, [] {}, true, "2.0", "", false, true, false},
      {"setup run, the version cannot be saved", Commit::setup, Record::none, [] {}, false, "1.0", "2.0", false,
       true, false, true},
      // Cut between the version and the list, then between the two removals of the record.
      {"cut after the version", Commit::finish, Record::signature_alone,
       [&] {
         config->current_version = "2.0";
         config->pending_version.clear();
         ASSERT_TRUE(config->save());
       },
       true, "2.0", "", true, false, false},
      {"nothing cut", Commit::finish, Record::none, [] {}, true, "1.0", "2.0", false, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(app / "update.xml");
    enginetest::write_files(app, {{"update.xml", old_list}});
    const std::unique_ptr<UpdateEngine> fetched = fetchedAfresh();
    UpdateEngine& engine = *fetched;
    ASSERT_EQ(engine.downloadState(), DownloadState::all_done);
    const std::string download = downloadFolder();
    if (row.record == Record::whole || row.record == Record::signature_alone) {
      ASSERT_TRUE(record_copy_release(download, app.string() + "/", config->update_public_key, "2.0"));
    }
    if (row.record == Record::signature_alone) fs::remove(record);
    if (row.record == Record::unverifiable) {
      enginetest::write_files(app,
                              {{"updateTemp.release", "zov-release 1\nversion 2.0\n"}, {"updateTemp.release.sig", "x"}});
    }
    row.before();
    platform::FileClaim writer;
    if (row.configuration_held) {
      config->save_lock_wait = std::chrono::milliseconds(50);
      ASSERT_EQ(writer.claim(config->config_path + ".lock", std::chrono::milliseconds(0)),
                platform::ClaimResult::claimed);
    }
    switch (row.commit) {
      case Commit::copy: EXPECT_EQ(engine.commitCopy(), row.result); break;
      case Commit::resumed_copy: EXPECT_EQ(engine.commitResumedCopy(), row.result); break;
      case Commit::setup: EXPECT_EQ(engine.commitSetup(), row.result); break;
      case Commit::finish: engine.finishCommit(); break;
    }
    writer.release();
    UpdateConfig stored(config->config_path);
    ASSERT_TRUE(stored.load());
    EXPECT_EQ(stored.current_version, row.version);
    EXPECT_EQ(stored.pending_version, row.pending);
    EXPECT_EQ(config->current_version, row.version);
    EXPECT_EQ(config->pending_version, row.pending);
    if (fs::is_regular_file(app / "update.xml")) {
      EXPECT_EQ(read_text(app / "update.xml"), row.list_replaced ? new_list : old_list);
    } else {
      EXPECT_FALSE(row.list_replaced);
    }
    EXPECT_EQ(fs::exists(download), row.download_kept);
    EXPECT_EQ(fs::exists(record), row.record_kept);
    EXPECT_EQ(fs::exists(signature), row.record_kept);
  }
  fs::remove_all(app / "update.xml");
}

// The download folder a commit removes is a link to another folder (left in the working folder by anyone who may
// write there): the commit removes the link and never what it leads to, and still commits.
TEST_F(EndToEnd, TheCommitRemovesADownloadFolderThatIsALinkAndNotWhatItLeadsTo) {
  prepareRelease(kInstalled, kRelease);
  serve();
  const FileSet elsewhere = {{"mine.txt", "the user's own file"}, {"sub/deep.txt", "another one"}};
  enum class Commit { copy, finish };
  const struct {
    const char* name;
    Commit commit;
  } rows[] = {{"the commit after the copier", Commit::copy},
              {"a commit cut after the version, finished", Commit::finish}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<UpdateEngine> engine = fetchedAfresh();
    ASSERT_EQ(engine->downloadState(), DownloadState::all_done);
    const std::string download = downloadFolder();
    ASSERT_TRUE(record_copy_release(download, app.string() + "/", config->update_public_key, "2.0"));
    // The publication's files lie in the folder the link leads to, beside the user's.
    const fs::path target = folder / "elsewhere";
    fs::remove_all(target);
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(download)) fs::copy(entry.path(), target / entry.path().filename());
    enginetest::write_files(target, elsewhere);
    fs::remove_all(download);
    fs::create_directory_symlink(target, fs::path(download).parent_path());
    if (row.commit == Commit::copy) {
      EXPECT_TRUE(engine->commitCopy());
    } else {
      config->current_version = "2.0";
      config->pending_version.clear();
      ASSERT_TRUE(config->save());
      engine->finishCommit();
    }
    EXPECT_EQ(config->current_version, "2.0");
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(download).parent_path()))) << "the link is gone";
    for (const auto& [path, content] : elsewhere) EXPECT_EQ(read_text(target / path), content) << path;
    EXPECT_FALSE(fs::exists(app / "updateTemp.release"));
  }
}

TEST_F(EndToEnd, FullUpdateRunsTheVerifiedSetupWithBothArguments) {
  prepareRelease(kInstalled, kRelease);
  prepareSetup();
  serve();
  makeConfig();
  config->force_newsetup = true;
  UpdateEngine engine(config.get());
  const Outcome outcome = drive(engine, downloadFolder());
  EXPECT_EQ(outcome.mode, UpdateMode::full_setup);
  EXPECT_EQ(outcome.download, DownloadState::all_done);
  EXPECT_EQ(outcome.install, InstallResult::installed);
  EXPECT_EQ(read_text(setupArguments()), "/silent\n/NOCLOSEAPPLICATIONS\n");
  EXPECT_FALSE(fs::exists(downloadFolder()));
  EXPECT_EQ(read_text(app / "core.dll"), kInstalled.at("core.dll")) << "the setup, not the engine, installs";
}

TEST_F(EndToEnd, NothingTamperedWithIsInstalledOrRun) {
  // A well-formed package of the same name and size whose file differs in one byte: only its digest tells.
  FileSet evil = kRelease;
  evil["core.dll"][100] ^= 0x01;
  enginetest::write_files(folder / "evil", evil);
  ASSERT_TRUE(enginetest::publish(folder / "evil", folder / "evil_published", ""));
  const fs::path repacked = folder / "evil_published" / "core.dll.uppkg";

  struct Case {
    const char* what;
    bool force_newsetup;        // setup path instead of the packages
    const char* tampered_file;  // served with a changed byte ("" for none; "repacked" for the package above)
    bool wrong_key, no_key;
    DownloadState download;
    InstallResult install;
    bool requests_made;
  } cases[] = {
      {"intact packages (control)", false, "", false, false, DownloadState::all_done, InstallResult::installed, true},
      {"intact setup (control)", true, "", false, false, DownloadState::all_done, InstallResult::installed, true},
      {"changed package", false, "core.dll.uppkg", false, false, DownloadState::failed, InstallResult::failed, true},
      {"repacked package", false, "repacked", false, false, DownloadState::failed, InstallResult::failed, true},
      {"changed list", false, "update.xml", false, false, DownloadState::failed, InstallResult::failed, true},
      {"changed setup", true, "Zov_setup.exe", false, false, DownloadState::failed, InstallResult::failed, true},
      {"wrong key", false, "", true, false, DownloadState::failed, InstallResult::failed, true},
      {"wrong key, setup path", true, "", true, false, DownloadState::failed, InstallResult::failed, true},
      {"no key", false, "", false, true, DownloadState::failed, InstallResult::failed, false},
  };
  prepareRelease(kInstalled, kRelease);
  prepareSetup();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> overrides;
    if (std::string(c.tampered_file) == "repacked") {
      ASSERT_EQ(fs::file_size(repacked), fs::file_size(publish / "core.dll.uppkg"));
      overrides["core.dll.uppkg"] = EngineTest::fileAnswer(repacked);
    } else if (*c.tampered_file != '\0') {
      const fs::path original = publish / c.tampered_file;
      std::string bytes = read_text(original);
      bytes[bytes.size() / 2] ^= 0x01;
      const fs::path changed = folder / (std::string("changed_") + c.tampered_file);
      std::ofstream(changed, std::ios::binary | std::ios::trunc) << bytes;
      overrides[c.tampered_file] = EngineTest::fileAnswer(changed);
    }
    serve(overrides);
    fs::remove_all(work);
    fs::create_directories(work);
    fs::remove(setupArguments());
    makeConfig();
    config->force_newsetup = c.force_newsetup;
    if (c.wrong_key) config->update_public_key = updater_signing::public_key_base64(other_key_pem.string());
    if (c.no_key) config->update_public_key.clear();

    UpdateEngine engine(config.get());
    const Outcome outcome = drive(engine, downloadFolder());
    EXPECT_EQ(outcome.download, c.download);
    EXPECT_EQ(outcome.install, c.install);
    const bool installed = c.install == InstallResult::installed;
    EXPECT_EQ(fs::exists(setupArguments()), installed && c.force_newsetup) << "the setup ran";
    EXPECT_EQ(fs::exists(config->unzipFolder()), installed && !c.force_newsetup) << "packages were unpacked";
    EXPECT_EQ(!service.requests().empty(), c.requests_made);
    if (!installed) {
      // Nothing unverified stays where a later step could take it for verified.
      EXPECT_FALSE(fs::exists(downloadFolder() + "Zov_setup.exe"));
      EXPECT_FALSE(fs::exists(downloadFolder() + "update.xml") && engine.publicationRejected());
    }
  }
  for (const auto& [name, content] : kInstalled) EXPECT_EQ(read_text(app / name), content) << name;
}

// The signed release counts only for the version the service offered, and only when that is newer than the
// installed one; then it also names the version an install records.
TEST_F(EndToEnd, OnlyTheSignedReleaseOfTheOfferedNewerVersionCounts) {
  prepareRelease(kInstalled, kRelease);  // signed as 2.0
  prepareSetup();
  serve();
  const struct {
    const char* what;
    const char* offered;
    const char* installed;
    bool accepted;
  } rows[] = {
      {"offered 2.0 over 1.0", "2.0", "1.0", true},
      {"offered 9.0", "9.0", "1.0", false},
      {"offered 2.0 over 2.0", "2.0", "2.0", false},
      {"offered 2.0 over 3.0", "2.0", "3.0", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work);
    fs::create_directories(work);
    makeConfig();
    config->pending_version = row.offered;
    config->current_version = row.installed;
    fs::create_directories(downloadFolder());
    UpdateEngine engine(config.get());
    engine.fetchUpdateXml();
    EXPECT_EQ(engine.downloadState(), row.accepted ? DownloadState::all_done : DownloadState::failed);
    EXPECT_EQ(engine.publicationRejected(), !row.accepted);
    EXPECT_EQ(signed_version(*config), row.accepted ? "2.0" : "");
    EXPECT_EQ(fs::exists(downloadFolder() + "update.xml"), row.accepted);
    config->force_newsetup = true;
    engine.decideUpdateMode();
    engine.downloadSetup();
    EXPECT_EQ(engine.downloadState(), row.accepted ? DownloadState::all_done : DownloadState::failed);
    EXPECT_EQ(fs::exists(downloadFolder() + setup_name(*config)), row.accepted);
  }
}

// A publisher who fixes a file of a version signs its release again. A download that finds a file not as the
// description in its folder says fetches the description and the list once more and goes on under them; a file
// that fails them too is refused, with no further fetch. The first run fetched the first signing, as a check does.
TEST_F(EndToEnd, AFileOfANewerSigningOfTheVersionGetsOneMoreFetchOfItsDescription) {
  prepareRelease(kInstalled, kRelease);
  prepareSetup();
  const fs::path first = folder / "first_signing";
  fs::copy(publish, first);
  // The second signing: core.dll fixed (another size and digest), a new top-level file, and a fixed setup.
  FileSet fixed = kRelease;
  fixed["core.dll"] = "fixed core " + enginetest::noise(21000, 8);
  fixed["extra.txt"] = "added by the fix";
  enginetest::write_files(release, fixed);
  std::ofstream(publish / "Zov_setup.exe", std::ios::app) << "# fixed\n";
  ASSERT_TRUE(enginetest::publish(release, publish, key_pem.string(), "2.0", publish / "Zov_setup.exe"));
  const auto in_turn = [](const fs::path& earlier, const fs::path& later) {
    return "[{\"file\": " + zovtest::json_string(earlier.string()) + "}, {\"file\": " +
           zovtest::json_string(later.string()) + "}]";
  };
  const struct {
    const char* what;
    bool setup_path;
    std::map<std::string, std::string> overrides;  // of the second signing's answers
    DownloadState download;
    InstallResult install;
  } rows[] = {
      {"fixed package", false, {}, DownloadState::all_done, InstallResult::installed},
      {"fixed setup", true, {}, DownloadState::all_done, InstallResult::installed},
      {"fixed package, then the old one again",
       false,
       {{"core.dll.uppkg", in_turn(publish / "core.dll.uppkg", first / "core.dll.uppkg")}},
       DownloadState::failed,
       InstallResult::failed},
      {"fixed setup, then the old one again",
       true,
       {{"Zov_setup.exe", in_turn(publish / "Zov_setup.exe", first / "Zov_setup.exe")}},
       DownloadState::failed,
       InstallResult::failed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work);
    fs::create_directories(work);
    fs::remove(setupArguments());
    makeConfig();
    config->force_newsetup = row.setup_path;
    serve({}, first);
    {
      UpdateEngine earlier(config.get());
      earlier.fetchUpdateXml();
      ASSERT_EQ(earlier.downloadState(), DownloadState::all_done);
    }

    serve(row.overrides);
    UpdateEngine engine(config.get());
    const Outcome outcome = drive(engine, downloadFolder());
    EXPECT_EQ(outcome.download, row.download);
    EXPECT_EQ(outcome.install, row.install);
    EXPECT_EQ(requestsTo("update.release").size(), 1u) << "the description is fetched once more, not again";
    EXPECT_EQ(requestsTo("update.xml").size(), 1u);
    const char* file = row.setup_path ? "Zov_setup.exe" : "core.dll.uppkg";
    EXPECT_EQ(requestsTo(file).size(), 2u) << "one fetch under each signing";
    EXPECT_EQ(fs::exists(setupArguments()), row.setup_path && row.install == InstallResult::installed);
    if (!row.setup_path && row.install == InstallResult::installed) {
      EXPECT_EQ(read_text(fs::path(config->unzipFolder()) / "core.dll"), fixed.at("core.dll"));
      EXPECT_EQ(read_text(fs::path(config->unzipFolder()) / "extra.txt"), fixed.at("extra.txt"));
      UpdateConfig saved(config->config_path);
      ASSERT_TRUE(saved.load());
      EXPECT_EQ(saved.file_names, (std::vector<std::string>{"bin", "core.dll", "extra.txt", "new.txt"}))
          << "the copier's list names the second signing's packages";
    }
    if (row.install != InstallResult::installed) {
      EXPECT_FALSE(fs::exists(downloadFolder() + file)) << "a refused file is not kept";
      EXPECT_FALSE(fs::exists(config->unzipFolder()));
    }
  }
}

// What is fetched before its size is signed has a small fixed cap, and the list is bounded by its signed size:
// none of them is taken further than that, and nothing of it is left.
TEST_F(EndToEnd, FilesFetchedBeforeTheirUseStopAtTheirCaps) {
  prepareRelease(kInstalled, kRelease);
  const std::string list = read_text(publish / "update.xml");
  const fs::path longer_list = folder / "longer_update.xml";
  std::ofstream(longer_list, std::ios::binary) << list << std::string(1 << 20, ' ');
  const std::string endless = "[{\"size\": 8388608}]";
  const struct {
    const char* name;
    const char* file;
    std::string answer;
    std::string log;  // the downloader's reason
  } rows[] = {
      {"endless release description", "update.release", endless, "more data than the 262144 bytes allowed"},
      {"endless release signature", "update.release.sig", endless, "more data than the 64 bytes allowed"},
      {"list longer than signed", "update.xml", EngineTest::fileAnswer(longer_list),
       "more data than the " + std::to_string(list.size()) + " bytes allowed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    serve({{row.file, row.answer}});
    fs::remove_all(work);
    fs::create_directories(work);
    makeConfig();
    nettest::LogCapture::instance().start();
    UpdateEngine engine(config.get());
    engine.fetchUpdateXml();
    EXPECT_EQ(engine.downloadState(), DownloadState::failed);
    EXPECT_TRUE(nettest::LogCapture::instance().contains(row.log));
    EXPECT_FALSE(fs::exists(downloadFolder() + row.file)) << "nothing of it is left";
    EXPECT_FALSE(fs::exists(downloadFolder() + row.file + "_temp")) << "nothing of it is left";
  }
}

TEST_F(EndToEnd, ASetupChangedAfterItsDownloadIsNotRun) {
  prepareRelease(kInstalled, kRelease);
  prepareSetup();
  serve();
  makeConfig();
  config->force_newsetup = true;
  UpdateEngine engine(config.get());
  engine.fetchUpdateXml();
  engine.downloadSetup();
  ASSERT_EQ(engine.downloadState(), DownloadState::all_done);
  const std::string setup = downloadFolder() + setup_name(*config);
  std::ofstream(setup, std::ios::app) << "touch '" << setupArguments().string() << "'\n";
  engine.runSetup();
  EXPECT_EQ(engine.installResult(), InstallResult::failed);
  EXPECT_FALSE(fs::exists(setupArguments()));
  EXPECT_FALSE(fs::exists(setup));
  EXPECT_TRUE(nettest::LogCapture::instance().contains("Verification of"));
}

// The check made before unpacking, on one package built by our builder.
TEST_F(EndToEnd, PackageCheckComparesSizeAndContentDigest) {
  prepareRelease(kInstalled, kRelease);
  PackageList list;
  ASSERT_TRUE(list.load((publish / "update.xml").string()));
  const auto by_name = list.packagesByName();
  ASSERT_EQ(by_name.count("core.dll.uppkg"), 1u);
  PackageNode* core = by_name.at("core.dll.uppkg");
  const std::string original = read_text(publish / "core.dll.uppkg");
  const fs::path path = folder / "check.uppkg";
  struct Case {
    const char* what;
    std::string bytes;
    std::string md5;
    PackageCheck expected;
  } cases[] = {
      {"intact", original, core->MD5, PackageCheck::ok},
      {"listed digest in capitals", original,
       [&] { std::string upper = core->MD5; for (char& ch : upper) ch = static_cast<char>(std::toupper(ch)); return upper; }(),
       PackageCheck::ok},
      {"another listed digest", original, std::string(32, '0'), PackageCheck::wrong_content},
      {"cut short", original.substr(0, original.size() - 1), core->MD5, PackageCheck::wrong_size},
      {"not an archive", std::string(original.size(), 'z'), core->MD5, PackageCheck::unreadable},
  };
  const std::string listed = core->MD5;
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    core->MD5 = c.md5;
    EXPECT_EQ(check_downloaded_package(path.string(), *core), c.expected) << c.what;
  }
  core->MD5 = listed;
  EXPECT_EQ(check_downloaded_package((folder / "none").string(), *core), PackageCheck::missing);
}

}  // namespace

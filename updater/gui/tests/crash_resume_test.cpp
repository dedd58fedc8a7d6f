// An honest incremental update, cut by kill -9 at many points of the updater and of the copier, then carried on by
// a restarted updater: whatever the point, the application is at every moment wholly old or wholly new file by
// file, and the restart ends with the whole new version installed and recorded.
//
// The updater is the real program with a scripted user clicking through its pages (update_with_user.cpp); the
// copier is the real ZovCopy, started by the updater from its own folder. Kill points: the updater's file writes
// and the copier's renames and writes (the test hook ZOV_TEST_KILL_AT, counted per program), and a package
// download observed half done. A killed copier takes the updater with it, as a power cut would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>
#include <optional>
#include <random>
#include <set>

#include "updater/gui/tests/e2e_support.h"
#include "updater/util/update_config.h"

namespace {

using namespace e2e;

// The application's files that are not the application: the installed list and the copier's bookkeeping.
bool is_bookkeeping(const std::string& path) {
  return path == "update.xml" || path == "updateTemp.journal" || path == "updateTemp.lock" ||
         path.rfind("updateTemp/", 0) == 0 || path.rfind("updateTemp.work/", 0) == 0;
}

FileSet application_files(const fs::path& app) {
  FileSet files = read_tree(app);
  for (auto it = files.begin(); it != files.end();) it = is_bookkeeping(it->first) ? files.erase(it) : std::next(it);
  return files;
}

std::string noise(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937 random(seed);
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Version 1.0 as installed and version 2.0 as published: a changed folder with a new file in it, a folder gone
// from the new folder, a changed file, a new file and an unchanged folder.
const FileSet kOld = {{"bin/core.txt", "core 1.0\n"}, {"bin/old_only.txt", "dropped in 2.0\n"},
                      {"bin/plugins/a.txt", "plugin a 1.0\n"}, {"readme.txt", "read me 1.0\n"},
                      {"lib/same.txt", "unchanged\n"}};
const FileSet kNew = {{"bin/core.txt", "core 2.0\n"}, {"bin/engine.bin", noise(300 * 1024, 3)},
                      {"bin/plugins/a.txt", "plugin a 2.0\n"}, {"bin/plugins/b.txt", "plugin b\n"},
                      {"readme.txt", "read me 2.0\n"}, {"data.txt", "new in 2.0\n"}, {"lib/same.txt", "unchanged\n"}};

// Where a run is cut.
struct KillPoint {
  std::string updater;  // ZOV_TEST_KILL_AT of the updater ("" none)
  std::string copier;   // ZOV_TEST_KILL_AT of the copier ("" none)
  bool midDownload = false;  // killed once a package has partly arrived
  std::string name() const {
    if (midDownload) return "download";
    return updater.empty() ? "copier " + copier : "updater " + updater;
  }
};

class CrashResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.available()) << "run through run_with_fake_service.py";
    root = folder.path();
    // The updater's installation: the program, its pages and the copier, with a stand-in for the copier that
    // lets the test choose the copier's own kill point.
    installation = root / "installation";
    fs::create_directories(installation);
    for (const char* file : {ZOV_UPDATE_WITH_USER, ZOV_COPY, ZOV_UPDATE_RCC}) {
      fs::copy_file(file, installation / fs::path(file).filename());
    }
    write_files(installation,
                {{"ZovCopyUnderTest",
                  "#!/bin/sh\n"
                  "unset ZOV_TEST_KILL_AT\n"
                  "[ -n \"$COPIER_KILL_AT\" ] && export ZOV_TEST_KILL_AT=\"$COPIER_KILL_AT\"\n"
                  "\"$(dirname \"$0\")/ZovCopy\" \"$@\"\n"
                  "status=$?\n"
                  "[ $status -ge 128 ] && kill -9 $PPID\n"
                  "exit $status\n"}});
    fs::permissions(installation / "ZovCopyUnderTest", fs::perms::owner_all);

    write_files(root / "old", kOld);
    ASSERT_TRUE(publish(root / "old", root / "old_packages", ""));
    oldList = read_text(root / "old_packages" / "update.xml");
    write_files(root / "release", kNew);
    publicKey = make_publisher_key(root / "publisher.pem");
    ASSERT_FALSE(publicKey.empty());
    ASSERT_TRUE(publish(root / "release", root / "publish", (root / "publisher.pem").string()));
    newList = read_text(root / "publish" / "update.xml");
  }

  // Scripts the service; with `slowPackage`, the biggest package trickles, so a kill can find it half done.
  void serve(bool slowPackage) {
    std::string routes = "{\"/version/\": [" + versions_answer("2.0") + "], \"/update/\": [" +
                         update_answer(service.url("rel/"), service.url("rel/Kavrin_setup.exe")) + "]";
    for (const auto& entry : fs::directory_iterator(root / "publish")) {
      const std::string name = entry.path().filename().string();
      std::string answer = file_answer(entry.path());
      if (slowPackage && name == "bin.uppkg") {
        answer = "{\"file\": " + zovtest::json_string(entry.path().string()) + ", \"fault\": \"trickle\", \"rate\": 20000}";
      }
      routes += ",\"/rel/" + name + "\": [" + answer + "]";
    }
    ASSERT_TRUE(service.script(routes + "}"));
  }

  // A fresh installation of 1.0 and a fresh working folder for one row.
  void install(const std::string& row) {
    base = root / "rows" / row;
    app = base / "app";
    work = base / "work";
    fs::remove_all(base);
    write_files(app, kOld);
    write_files(app, {{"update.xml", oldList}});
    fs::create_directories(work / "updateLog");
    fs::create_directories(base / "system");
    fs::create_directories(base / "objects");
    std::ofstream(work / "update_config.xml")
        << "<?xml version=\"1.0\" ?>\n<run_config>\n  <current_run_config app_path=\"" << app.string()
        << "/\" product_name=\"Kavrin\" client_type=\"zov\" current_version=\"1.0\" current_version_type=\"Official\" "
        << "auto_check=\"false\" allow_beta=\"false\" generate_log=\"true\" app_transfer_name=\"ZovCopyUnderTest\" "
        << "inc_file_suffix=\"uppkg\" language_name=\"English\" service_url=\"" << service.baseUrl()
        << "\" update_public_key=\"" << publicKey << "\" />\n</run_config>\n";
  }

  std::unique_ptr<QProcess> startUpdater(const KillPoint& point) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZOV_SHM_DIR", QString::fromStdString((base / "objects").string()));
    environment.insert("ZOV_SYSTEM_DIR", QString::fromStdString((base / "system").string() + "/"));
    environment.insert("HOME", QString::fromStdString((base / "home").string()));
    environment.remove("ZOV_TEST_KILL_AT");
    environment.remove("COPIER_KILL_AT");
    if (!point.updater.empty()) environment.insert("ZOV_TEST_KILL_AT", QString::fromStdString(point.updater));
    if (!point.copier.empty()) environment.insert("COPIER_KILL_AT", QString::fromStdString(point.copier));
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QString::fromStdString((installation / "zov_update_with_user").string()),
                   {QString::fromStdString((work / "update_config.xml").string())});
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
  }

  // Runs one cut run; returns whether the kill happened. A run that the point never reached went through the
  // whole update.
  bool cutRun(const KillPoint& point) {
    auto updater = startUpdater(point);
    if (point.midDownload) {
      const fs::path partial = work / "downloadTemp_2.0" / "bin.uppkg_temp";
      const bool seen = wait_until([&] { return fs::exists(partial) && fs::file_size(partial) > 0; }, 60000);
      EXPECT_TRUE(seen) << "the package download began";
      updater->kill();
      serve(false);  // the restart gets the rest at full speed
    }
    EXPECT_TRUE(updater->waitForFinished(120000)) << point.name();
    if (updater->exitStatus() == QProcess::CrashExit) return true;
    EXPECT_EQ(updater->exitCode(), 1) << "the run the kill point did not reach went through the pages";
    expectNewVersionInstalled();
    return false;
  }

  // Each file of the application is whole, in its old or its new version (a missing file counts as the version
  // without it, or is one the copier has just moved whole into its backup), and nothing else is there; the
  // installed list is one of the two whole lists.
  void expectWholeFiles(const std::string& when) {
    FileSet files = application_files(app);
    std::set<std::string> paths;
    for (const auto& [path, content] : kOld) paths.insert(path);
    for (const auto& [path, content] : kNew) paths.insert(path);
    for (const auto& [path, content] : files) EXPECT_TRUE(paths.count(path)) << when << ": stray file " << path;
    for (const std::string& path : paths) {
      const auto version = [&](const FileSet& set) -> std::optional<std::string> {
        const auto found = set.find(path);
        return found == set.end() ? std::nullopt : std::optional<std::string>(found->second);
      };
      const std::optional<std::string> now = version(files);
      // Between the copier's two renames of an item, its old version waits whole in the backup folder.
      const bool backedUp = !now && version(kOld) && fs::exists(app / "updateTemp" / path) &&
                            read_text(app / "updateTemp" / path) == *version(kOld);
      EXPECT_TRUE(now == version(kOld) || now == version(kNew) || backedUp)
          << when << ": " << path << (now ? " holds neither version" : " is missing");
    }
    const std::string list = read_text(app / "update.xml");
    EXPECT_TRUE(list == oldList || list == newList) << when << ": the installed list is not whole";
  }

  void expectNewVersionInstalled() {
    const FileSet files = application_files(app);
    std::string differing;
    for (const auto& [path, content] : kNew) {
      const auto found = files.find(path);
      if (found == files.end() || found->second != content) differing += " " + path;
    }
    for (const auto& [path, content] : files) {
      if (kNew.count(path) == 0) differing += " " + path;
    }
    EXPECT_EQ(differing, "") << "files that are not the new version's";
    EXPECT_TRUE(read_text(app / "update.xml") == newList) << "the installed list is the published one";
    EXPECT_FALSE(fs::exists(app / "updateTemp.journal"));
    UpdateConfig config((work / "update_config.xml").string());
    ASSERT_TRUE(config.load());
    EXPECT_EQ(config.current_version, "2.0");
    EXPECT_EQ(config.pending_version, "");
  }

  // Cuts a run at `point`, checks the files, restarts the updater and checks the outcome. Returns whether the
  // point was reached.
  bool cutAndResume(const KillPoint& point) {
    SCOPED_TRACE(point.name());
    install(point.name());
    if (!cutRun(point)) return false;
    expectWholeFiles("after the kill");
    auto restarted = startUpdater(KillPoint());
    EXPECT_TRUE(restarted->waitForFinished(120000));
    EXPECT_EQ(restarted->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(restarted->exitCode(), 1) << "the restarted updater reached its end through the pages";
    expectWholeFiles("after the restart");
    expectNewVersionInstalled();
    if (HasFailure()) ADD_FAILURE() << "the updater's log:\n" << read_text(work / "updateLog" / "update.log");
    return true;
  }

  zovtest::FakeUpdateService service;
  testing_util::TestFolder folder;
  fs::path root, installation, base, app, work;
  std::string publicKey, oldList, newList;
};

TEST_F(CrashResumeTest, EveryKillPointEndsWhollyOldOrNewAndARestartInstallsTheNewVersion) {
  serve(true);
  EXPECT_TRUE(cutAndResume({"", "", true}));
  serve(false);
  // Every change of the kind that the program makes, until a run goes through without reaching the point.
  const struct {
    const char* kind;
    bool inCopier;
    int step;
  } series[] = {{"write", false, 1}, {"rename", true, 1}, {"write", true, 1}, {"delete", true, 2}};
  for (const auto& s : series) {
    int reached = 0;
    for (int n = 1;; n += s.step) {
      const std::string at = std::string(s.kind) + ":" + std::to_string(n);
      if (!cutAndResume(s.inCopier ? KillPoint{"", at} : KillPoint{at, ""})) break;
      ++reached;
      if (HasFailure()) return;
      ASSERT_LT(n, 100) << "a kill point series that never ends";
    }
    EXPECT_GT(reached, 0) << s.kind << (s.inCopier ? " in the copier" : " in the updater") << " was never reached";
    std::printf("%s %s: %d kill points\n", s.inCopier ? "copier" : "updater", s.kind, reached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}

// An honest incremental update, cut by kill -9 at many points of the updater and of the copier, then carried on by
// a restarted updater: whatever the point, the application is at every moment wholly old or wholly new file by
// file, and the restart ends with the whole new version installed and recorded.
//
// The updater is the real program with a scripted user clicking through its pages (update_with_user.cpp); the
// copier is the real ZovCopy, started by the updater from its own folder. Kill points: the updater's file writes
// (before the temporary file is made, and once it is whole), the syncs of its unpacked files and its deletes, the
// copier's renames, writes (both points) and deletes (the test hook ZOV_TEST_KILL_AT, counted per program), and a
// package download observed half done. A killed copier takes the updater with it, as a power cut would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "install/update_config.h"
#include "updater/gui/tests/e2e_support.h"

namespace {

using namespace e2e;

// The application's files that are not the application: the installed list, the copier's bookkeeping and lock,
// and the record of the release a copy belongs to.
bool is_bookkeeping(const std::string& path) {
  return path == "update.xml" || path == "updateTemp.journal" || path == "updateTemp.lock" ||
         path.rfind("updateTemp.release", 0) == 0 || path.rfind("updateTemp/", 0) == 0 ||
         path.rfind("updateTemp.work/", 0) == 0;
}

// The paths whose content differs between two file sets (missing on either side counts), for a short message.
std::string differing_paths(const FileSet& actual, const FileSet& expected) {
  std::string differing;
  for (const auto& [path, content] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end()) differing += " missing:" + path;
    else if (found->second != content) differing += " changed:" + path;
  }
  for (const auto& [path, content] : actual) {
    if (expected.count(path) == 0) differing += " extra:" + path;
  }
  return differing;
}

// The top-level items whose package differs between two versions (a file changed, added or removed under it):
// the items an update from `from` to `to` installs.
std::set<std::string> changed_items(const FileSet& from, const FileSet& to) {
  const auto item = [](const std::string& path) { return path.substr(0, path.find('/')); };
  std::set<std::string> changed;
  for (const auto& [path, content] : from) {
    const auto found = to.find(path);
    if (found == to.end() || found->second != content) changed.insert(item(path));
  }
  for (const auto& [path, content] : to) {
    if (from.count(path) == 0) changed.insert(item(path));
  }
  return changed;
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
// Version 2.1: 2.0 with one file changed.
FileSet with_readme(const FileSet& files, const std::string& readme) {
  FileSet changed = files;
  changed["readme.txt"] = readme;
  return changed;
}
const FileSet kNewer = with_readme(kNew, "read me 2.1\n");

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

// A file system of its own (tmpfs of `bytes`) mounted on a folder for the life of the object, as a small disk that
// a row can fill. Mounting needs root; mounted() tells whether it worked.
class ScopedMount {
 public:
  ScopedMount(const fs::path& folder, std::size_t bytes) : folder_(folder) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~ScopedMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  bool mounted() const { return mounted_; }
  // Gives the file system `bytes` of room in all, keeping what it holds.
  bool grow(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    return mounted_ && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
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
                  "unset ZOV_TEST_KILL_AT ZOV_TEST_STOP_AT\n"
                  "[ -n \"$COPIER_KILL_AT\" ] && export ZOV_TEST_KILL_AT=\"$COPIER_KILL_AT\"\n"
                  "[ -n \"$COPIER_STOP_AT\" ] && export ZOV_TEST_STOP_AT=\"$COPIER_STOP_AT\"\n"
                  "\"$(dirname \"$0\")/ZovCopy\" \"$@\" &\n"
                  "copier=$!\n"
                  "[ -n \"$COPIER_PID_FILE\" ] && echo $copier > \"$COPIER_PID_FILE\"\n"
                  "wait $copier\n"
                  "status=$?\n"
                  // A killed copier takes the updater with it, as a power cut would, unless the row keeps it;
                  // only while the updater is still its parent: the number of an updater that has ended may
                  // belong to another program by now.
                  "[ $status -ge 128 ] && [ -z \"$COPIER_KILL_ALONE\" ] && "
                  "[ \"$(cut -d' ' -f4 /proc/$$/stat)\" = \"$PPID\" ] && kill -9 $PPID\n"
                  // The disk fills up while the copier runs: whatever the updater writes next finds no room.
                  "[ $status -eq 0 ] && [ -n \"$COPIER_FILL_DISK\" ] && "
                  "dd if=/dev/zero of=\"$COPIER_FILL_DISK\" bs=65536 2>/dev/null\n"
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
  void TearDown() override {
    if (stoppedCopier > 0) {
      // A copier a row left stopped goes on and ends before the row's folders go.
      ::kill(stoppedCopier, SIGCONT);
      wait_until([&] { return ::kill(stoppedCopier, 0) != 0; }, 30000);
    }
  }

  // Scripts the service; with `slowPackage`, the biggest package trickles, so a kill can find it half done. With
  // `publication`, that folder's release of `version` is the one offered.
  // `replaced` gives other answers for some of its files (name -> answer).
  void serve(bool slowPackage, const std::string& version = "2.0", const std::string& publication = "publish",
             const std::map<std::string, std::string>& replaced = {}) {
    std::string routes = "{\"/version/\": [" + versions_answer(version) + "], \"/update/\": [" +
                         update_answer(service.url("rel/"), service.url("rel/Kavrin_setup.exe")) + "]";
    for (const auto& entry : fs::directory_iterator(root / publication)) {
      const std::string name = entry.path().filename().string();
      const auto other = replaced.find(name);
      std::string answer = other != replaced.end() ? other->second : file_answer(entry.path());
      if (slowPackage && name == "bin.uppkg") {
        answer =
            "{\"file\": " + zovtest::json_string(entry.path().string()) + ", \"fault\": \"trickle\", \"rate\": 20000}";
      }
      routes += ",\"/rel/" + name + "\": [" + answer + "]";
    }
    ASSERT_TRUE(service.script(routes + "}"));
  }

  // A fresh installation of 1.0 and a fresh working folder (named `workName`) for one row; with `mount`, called
  // with the working and the application folder once they are made and before anything is written there, a file
  // system of its own can be mounted on either.
  void install(const std::string& row, const std::string& workName = "work",
               const std::function<void(const fs::path& work, const fs::path& app)>& mount = {}) {
    base = root / "rows" / row;
    app = base / "app";
    work = base / workName;
    fs::remove_all(base);
    fs::create_directories(work);
    fs::create_directories(app);
    if (mount) mount(work, app);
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

  std::unique_ptr<QProcess> startUpdater(const KillPoint& point, const std::map<QString, QString>& extra = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZOV_SHM_DIR", QString::fromStdString((base / "objects").string()));
    environment.insert("ZOV_SYSTEM_DIR", QString::fromStdString((base / "system").string() + "/"));
    environment.insert("HOME", QString::fromStdString((base / "home").string()));
    environment.remove("ZOV_TEST_KILL_AT");
    environment.remove("COPIER_KILL_AT");
    if (!point.updater.empty()) environment.insert("ZOV_TEST_KILL_AT", QString::fromStdString(point.updater));
    if (!point.copier.empty()) environment.insert("COPIER_KILL_AT", QString::fromStdString(point.copier));
    for (const auto& [name, value] : extra) environment.insert(name, value);
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The configuration's path goes to the updater as the bytes it is, through a file: a text argument would
    // change bytes that are no UTF-8.
    const fs::path argument = base / "configuration_argument";
    std::ofstream(argument, std::ios::binary | std::ios::trunc) << (work / "update_config.xml").string();
    const QStringList command = {"/bin/sh", "-c", "exec \"$0\" \"$(cat \"$1\")\"",
                                 QString::fromStdString((installation / "zov_update_with_user").string()),
                                 QString::fromStdString(argument.string())};
    if (runAs < 0) {
      process->start(command.front(), command.mid(1));
    } else {
      // Another user: setpriv starts the same command with that user's ids and no other groups.
      process->start("setpriv", QStringList({QString("--reuid=%1").arg(runAs), QString("--regid=%1").arg(runAs),
                                             "--clear-groups"}) +
                                    command);
    }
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
  // without it, or is one the copier has just moved whole into its backup), and nothing else is there but the
  // temporary file of a write a kill cut short, which the next claimant of the folder takes back; the installed
  // list is one of the two whole lists.
  void expectWholeFiles(const std::string& when) {
    FileSet files = application_files(app);
    for (auto it = files.begin(); it != files.end();) {
      it = it->first.rfind(".zov-write-", 0) == 0 ? files.erase(it) : std::next(it);
    }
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

  void expectNewVersionInstalled() { expectInstalled(kOld, kNew, "2.0", newList); }

  // The whole of one install from `from` to `to`, as one clean run leaves it: every file of `to` in the
  // application folder and nothing else, the old version of every item it replaced whole in the backup folder
  // and nothing else there, `version` recorded with its published `list`, and no download, copy or record left.
  // `lastCopyOnly`: the copier ended once with failed items, so a second run of its own placed the rest; the backup
  // folder then holds only old versions of what that last run replaced.
  void expectInstalled(const FileSet& from, const FileSet& to, const std::string& version, const std::string& list,
                       bool lastCopyOnly = false) {
    const bool failedBefore = HasFailure();
    EXPECT_EQ(differing_paths(application_files(app), to), "") << "the application folder";
    const std::set<std::string> replaced = changed_items(from, to);
    FileSet backup;
    for (const auto& [path, content] : from) {
      if (replaced.count(path.substr(0, path.find('/'))) != 0) backup[path] = content;
    }
    FileSet backedUp = read_tree(app / "updateTemp");
    if (lastCopyOnly) {
      for (auto it = backup.begin(); it != backup.end();)
        it = backedUp.count(it->first) ? std::next(it) : backup.erase(it);
    }
    EXPECT_EQ(differing_paths(backedUp, backup), "") << "the backup folder";
    EXPECT_TRUE(read_text(app / "update.xml") == list) << "the installed list is not the one of " << version;
    UpdateConfig config((work / "update_config.xml").string());
    ASSERT_TRUE(config.load());
    EXPECT_EQ(config.current_version, version);
    EXPECT_EQ(config.pending_version, "");
    EXPECT_TRUE(config.file_names.empty());
    for (const char* name : {"updateTemp.journal", "updateTemp.work", "updateTemp.release", "updateTemp.release.sig"}) {
      EXPECT_FALSE(fs::exists(app / name)) << name;
    }
    EXPECT_FALSE(fs::exists(work / ("downloadTemp_" + version))) << "the download";
    if (!failedBefore && HasFailure()) ADD_FAILURE() << "the updater's log:\n" << read_text(work / "updateLog" / "update.log");
  }

  // Runs the updater to its end with the scripted user; returns its exit code (-1: it did not end normally, or
  // not within `withinMs`).
  int runUpdater(const std::map<QString, QString>& extra = {}, int withinMs = 180000) {
    auto updater = startUpdater(KillPoint(), extra);
    if (!updater->waitForFinished(withinMs)) {
      updater->kill();
      updater->waitForFinished();
      return -1;
    }
    return updater->exitStatus() == QProcess::NormalExit ? updater->exitCode() : -1;
  }

  // The process id the copier stand-in wrote into `pidFile`, once it is there; -1 before.
  static pid_t copierPid(const fs::path& pidFile) {
    const std::string text = read_text(pidFile);
    return text.empty() || text.back() != '\n' ? -1 : static_cast<pid_t>(std::stol(text));
  }
  // True when process `pid` is stopped (a SIGSTOP it has not been let go from).
  static bool stopped(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.size() > name_end + 2 && stat[name_end + 2] == 'T';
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
  pid_t stoppedCopier = -1;  // a copier a row stopped, let go at the end whatever happened
  int runAs = -1;            // the user id (and group id) the updater runs as; -1: this user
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
  } series[] = {{"write", false, 1},  {"commit", false, 1}, {"sync", false, 1},  {"delete", false, 1},
                {"rename", true, 1},  {"write", true, 1},   {"commit", true, 1}, {"delete", true, 2}};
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

// The updater killed while its copier runs and started again at once, as a user does with a window that seems
// stuck: the copier goes on, and the restarted updater waits until it has ended instead of starting a second one
// on the same folder. The end is that of one clean run. While the copier runs, the window keeps answering.
TEST_F(CrashResumeTest, AnUpdaterKilledWhileItsCopierRunsWaitsForItWhenStartedAgain) {
  serve(false);
  install("killed while its copier runs");
  const fs::path pidFile = base / "copier.pid";
  const fs::path heartbeat = base / "heartbeat";
  auto first = startUpdater(KillPoint(), {{"COPIER_STOP_AT", "rename:3"},
                                          {"COPIER_PID_FILE", QString::fromStdString(pidFile.string())},
                                          {"ZOV_USER_HEARTBEAT", QString::fromStdString(heartbeat.string())}});
  ASSERT_TRUE(wait_until([&] { return copierPid(pidFile) > 0 && stopped(copierPid(pidFile)); }, 60000))
      << "the copier did not reach its third rename";
  stoppedCopier = copierPid(pidFile);

  // The window thread does not wait for the copier: the user's looks at the page go on.
  const auto looks = [&] {
    const std::string count = read_text(heartbeat);
    return count.empty() || count.back() != '\n' ? 0L : std::stol(count);
  };
  const long looksBefore = looks();
  EXPECT_TRUE(wait_until([&] { return looks() >= looksBefore + 10; }, 10000)) << "the window does not answer";

  first->kill();
  first->waitForFinished();
  expectWholeFiles("the updater killed");
  auto restarted = startUpdater(KillPoint());
  const fs::path log = work / "updateLog" / "update.log";
  EXPECT_TRUE(wait_until(
      [&] { return read_text(log).find("A copier is still working in") != std::string::npos; }, 60000))
      << "the restarted updater did not wait for the running copier";
  EXPECT_EQ(restarted->state(), QProcess::Running);
  expectWholeFiles("the restarted updater waits");
  ::kill(stoppedCopier, SIGCONT);
  ASSERT_TRUE(restarted->waitForFinished(120000));
  EXPECT_EQ(restarted->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(restarted->exitCode(), 1) << "the restarted updater reached its end through the pages";
  expectInstalled(kOld, kNew, "2.0", newList);
}

// Two updaters of two sessions (each its own single-instance guard) started at once on one working folder and one
// application: they would download into the same files, each spoiling the other's, and refuse the update as not
// genuine. One of them owns the working folder and carries the update through; the other ends at once, as a
// second start does. The end is that of one clean run.
TEST_F(CrashResumeTest, TwoUpdatersOfTwoSessionsOnOneInstallation) {
  serve(false);
  install("two sessions at once");
  fs::create_directories(base / "objects2");
  auto first = startUpdater(KillPoint());
  auto second = startUpdater(KillPoint(), {{"ZOV_SHM_DIR", QString::fromStdString((base / "objects2").string())}});
  ASSERT_TRUE(first->waitForFinished(180000));
  ASSERT_TRUE(second->waitForFinished(180000));
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(std::multiset<int>({first->exitCode(), second->exitCode()}), std::multiset<int>({0, 1}))
      << "one updater carried the update through its pages, the other ended as a second start";
  expectWholeFiles("both ended");
  expectInstalled(kOld, kNew, "2.0", newList);
}

// A check between a cut copy and its resume that offers a newer release, which the user asks for: while the copy
// is not done, nothing of it moves (pending version, download folder, copy list), the install of the newer
// release is refused, and the resume records exactly the release it copied before the newer one is installed.
TEST_F(CrashResumeTest, ACheckBetweenACutCopyAndItsResumeLeavesTheCopyItsRelease) {
  write_files(root / "release_2.1", kNewer);
  ASSERT_TRUE(publish(root / "release_2.1", root / "publish_2.1", (root / "publisher.pem").string(), "2.1"));
  const std::string newerList = read_text(root / "publish_2.1" / "update.xml");
  serve(false);
  install("check between a cut copy and its resume");
  const fs::path configPath = work / "update_config.xml";

  // The copy of 2.0 is cut, and the updater with it.
  EXPECT_TRUE(cutRun(KillPoint{"", "rename:3"}));
  UpdateConfig cut(configPath.string());
  ASSERT_TRUE(cut.load());
  ASSERT_EQ(cut.pending_version, "2.0");
  ASSERT_FALSE(cut.file_names.empty());

  // 2.1 is offered now. The resume of the copy is cut again, the updater goes on: its check offers 2.1, the user
  // asks for it ("Update now", "Install", "Download again" ...), and gives up after the failures.
  serve(false, "2.1", "publish_2.1");
  EXPECT_EQ(runUpdater({{"COPIER_KILL_AT", "rename:1"}, {"COPIER_KILL_ALONE", "1"}}), 3);
  UpdateConfig between(configPath.string());
  ASSERT_TRUE(between.load());
  EXPECT_EQ(between.current_version, "1.0");
  EXPECT_EQ(between.pending_version, "2.0");
  EXPECT_EQ(between.file_names, cut.file_names);
  EXPECT_TRUE(fs::exists(work / "downloadTemp_2.0" / "update.xml"));
  EXPECT_FALSE(fs::exists(work / "downloadTemp_2.1"));
  expectWholeFiles("the copy is still cut");

  // The next start finishes the copy of 2.0 and records 2.0, then installs 2.1 as offered.
  EXPECT_EQ(runUpdater(), 1);
  expectInstalled(kNew, kNewer, "2.1", newerList);
}

// A disk fills up while the copier runs, so the commit after it cannot write: the working folder's (the version
// cannot be recorded) or the application folder's (the installed list cannot be replaced). The commit stops there,
// keeping the download and the record, and the page reports a failed install; the next start, with room again,
// finishes the commit.
TEST_F(CrashResumeTest, ACommitAFullDiskCutsShortIsFinishedByTheNextStart) {
  serve(false);
  const struct {
    const char* disk;
    bool onApplication;        // the application folder's disk fills up, else the working folder's
    const char* versionAfter;  // the version recorded while the disk is full
  } rows[] = {
      {"working folder", false, "1.0"},
      {"application folder", true, "2.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.disk);
    std::unique_ptr<ScopedMount> disk;
    install(std::string("full disk of the ") + row.disk, "work", [&](const fs::path& work, const fs::path& app) {
      disk = std::make_unique<ScopedMount>(row.onApplication ? app : work, 16u << 20);
    });
    if (!disk->mounted()) GTEST_SKIP() << "mounting a file system of its own needs root";
    const fs::path filler = (row.onApplication ? app : work) / "filler";
    EXPECT_EQ(runUpdater({{"COPIER_FILL_DISK", QString::fromStdString(filler.string())}}), 3)
        << "the install was not reported as failed";
    FileSet placed = application_files(app);
    placed.erase("filler");
    EXPECT_EQ(differing_paths(placed, kNew), "") << "the copier placed the new version";
    UpdateConfig recorded((work / "update_config.xml").string());
    ASSERT_TRUE(recorded.load());
    EXPECT_EQ(recorded.current_version, row.versionAfter);
    EXPECT_EQ(recorded.pending_version, row.onApplication ? "" : "2.0");
    EXPECT_TRUE(read_text(app / "update.xml") == oldList) << "the installed list ran ahead of the version";
    EXPECT_TRUE(fs::exists(work / "downloadTemp_2.0" / "update.xml"));
    EXPECT_TRUE(fs::exists(app / "updateTemp.release"));

    fs::remove(filler);
    EXPECT_EQ(runUpdater(), 1);
    expectInstalled(kOld, kNew, "2.0", newList);
  }
}

// A disk too small for a step before the commit: the downloads, the unpacked packages (working folder) or the new
// files the copier places (application folder). The step fails and is reported, every file of the application is
// whole in its old or new version and the configuration stays readable; the next start, with room again, installs
// the new version (after a copy that failed, by a copier run of its own for what is left).
TEST_F(CrashResumeTest, ADiskTooSmallForAStepBeforeTheCommitLosesNothing) {
  serve(false);
  const struct {
    const char* step;
    bool onApplication;  // the application folder's disk, else the working folder's
    std::size_t bytes;   // its size
  } rows[] = {
      {"the downloads", false, 64u << 10},
      {"the unpacking", false, 480u << 10},
      {"the copy", true, 160u << 10},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.step);
    std::unique_ptr<ScopedMount> disk;
    install(std::string("no room for ") + row.step, "work", [&](const fs::path& work, const fs::path& app) {
      disk = std::make_unique<ScopedMount>(row.onApplication ? app : work, row.bytes);
    });
    if (!disk->mounted()) GTEST_SKIP() << "mounting a file system of its own needs root";
    EXPECT_EQ(runUpdater({}, 60000), 3) << "the failure was not reported";
    expectWholeFiles("the disk is full");
    UpdateConfig recorded((work / "update_config.xml").string());
    ASSERT_TRUE(recorded.load());
    EXPECT_EQ(recorded.current_version, "1.0");

    ASSERT_TRUE(disk->grow(16u << 20));
    EXPECT_EQ(runUpdater({}, 60000), 1);
    expectInstalled(kOld, kNew, "2.0", newList, row.onApplication);
  }
}

// A copy cut short, whose record of its release is then of no use: damaged, a pipe at its name or at its
// signature's (a reader that waits on one never comes back), or the signed release of a version newer than the one
// pending, which the copy cannot hold. The restart takes it as no record: it finishes the copy and records the
// pending version's release, whose files are the ones in place.
TEST_F(CrashResumeTest, ARecordACopyCannotBelongToIsTakenAsNone) {
  write_files(root / "release_2.1", kNewer);
  ASSERT_TRUE(publish(root / "release_2.1", root / "publish_2.1", (root / "publisher.pem").string(), "2.1"));
  serve(false);
  const auto pipeAt = [](const fs::path& path) {
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };
  const struct {
    const char* name;
    std::function<void(const fs::path& record)> spoil;
  } rows[] = {
      {"damaged", [](const fs::path& record) { std::ofstream(record, std::ios::app) << "x"; }},
      {"a pipe at its name", [&](const fs::path& record) { pipeAt(record); }},
      {"a pipe at its signature's name", [&](const fs::path& record) { pipeAt(record.string() + ".sig"); }},
      {"the signed release of a newer version",
       [&](const fs::path& record) {
         for (const char* suffix : {"", ".sig"}) {
           fs::copy_file(root / "publish_2.1" / (std::string("update.release") + suffix), record.string() + suffix,
                         fs::copy_options::overwrite_existing);
         }
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    install(std::string("record ") + row.name);
    EXPECT_TRUE(cutRun(KillPoint{"", "rename:3"}));
    ASSERT_TRUE(fs::exists(app / "updateTemp.release"));
    row.spoil(app / "updateTemp.release");
    EXPECT_EQ(runUpdater({}, 60000), 1);
    expectInstalled(kOld, kNew, "2.0", newList);
  }
}

// A record that no signed release stands behind, found when nothing is pending (left behind by hand, or signed with
// a key the configuration no longer holds): it must not hold every later update back as a copy under way. The next
// version is installed.
TEST_F(CrashResumeTest, ARecordNoReleaseNamesHoldsNoLaterUpdateBack) {
  write_files(root / "release_2.1", kNewer);
  ASSERT_TRUE(publish(root / "release_2.1", root / "publish_2.1", (root / "publisher.pem").string(), "2.1"));
  const std::string newerList = read_text(root / "publish_2.1" / "update.xml");
  serve(false);
  install("stray record");
  EXPECT_EQ(runUpdater(), 1);
  expectInstalled(kOld, kNew, "2.0", newList);
  write_files(app, {{"updateTemp.release", "zov-release 1\nversion 2.0\n"}, {"updateTemp.release.sig", "x"}});
  serve(false, "2.1", "publish_2.1");
  EXPECT_EQ(runUpdater(), 1);
  expectInstalled(kNew, kNewer, "2.1", newerList);
}

// Another process keeps the configuration's lock while the user clicks "Update now", so the choice and the copy list
// cannot be saved then, and the file still holds the copy list of an earlier decision (for 2.0, whose download
// failed). The window keeps answering all along, and the install of 2.1, which adds an item, places every item of
// 2.1: the copier never works from the earlier list.
TEST_F(CrashResumeTest, AnotherWriterKeepingTheConfigurationNeitherFreezesTheWindowNorShortensTheCopy) {
  FileSet withExtra = kNew;
  withExtra["extra.txt"] = "new in 2.1\n";
  write_files(root / "release_2.1", withExtra);
  ASSERT_TRUE(publish(root / "release_2.1", root / "publish_2.1", (root / "publisher.pem").string(), "2.1"));
  const std::string extraList = read_text(root / "publish_2.1" / "update.xml");
  serve(false, "2.0", "publish", {{"bin.uppkg", "{\"status\": 404}"}});
  install("another writer keeps the configuration");
  EXPECT_EQ(runUpdater(), 3) << "the download of 2.0 failed";
  UpdateConfig earlier((work / "update_config.xml").string());
  ASSERT_TRUE(earlier.load());
  ASSERT_EQ(earlier.file_names, (std::vector<std::string>{"bin", "data.txt", "readme.txt"}));

  serve(false, "2.1", "publish_2.1");
  const fs::path log = work / "updateLog" / "update.log";
  const auto refusedSaves = [&] {
    const std::string text = read_text(log);
    int count = 0;
    const std::string line = "its lock is held";
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  };
  QProcess writer;  // holds the lock until it is killed (no child of its own keeps it)
  writer.start("flock", {"--no-fork", "--exclusive", QString::fromStdString((work / "update_config.xml.lock").string()),
                         "sleep", "600"});
  ASSERT_TRUE(writer.waitForStarted());
  const fs::path heartbeat = base / "heartbeat";
  auto updater = startUpdater(KillPoint(), {{"ZOV_USER_HEARTBEAT", QString::fromStdString(heartbeat.string())}});
  // The user's looks at the page go on while the saves of "Update now" find the file held.
  QElapsedTimer sinceLook;
  sinceLook.start();
  std::string lastLook;
  qint64 longestPause = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        const std::string look = read_text(heartbeat);
        if (look != lastLook) {
          lastLook = look;
          sinceLook.restart();
        }
        longestPause = std::max(longestPause, sinceLook.elapsed());
        return refusedSaves() >= 2;
      },
      60000))
      << "the saves of \"Update now\" never met the held lock";
  EXPECT_LT(longestPause, 2000) << "ms the window did not answer";
  writer.kill();
  writer.waitForFinished();
  ASSERT_TRUE(updater->waitForFinished(120000));
  EXPECT_EQ(updater->exitCode(), 1) << "the restarted updater reached its end through the pages";
  expectInstalled(kOld, withExtra, "2.1", extraList);
}

// Something other than a lock file at the name of the configuration's lock file or of the copier's: a symbolic
// link is removed, never followed (the file it names stays as it was), and a pipe, which no writer can hold
// either, is replaced too. The run goes on.
TEST_F(CrashResumeTest, ALinkOrPipeAtALocksNameIsRemoved) {
  serve(false);
  const struct {
    const char* what;
    bool pipe;           // a pipe, else a link to a file
    bool copiersLock;    // at the copier's lock in the application folder, else at the configuration's
  } rows[] = {
      {"link at the configuration's lock", false, false},
      {"pipe at the configuration's lock", true, false},
      {"link at the copier's lock", false, true},
      {"pipe at the copier's lock", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    install(row.what);
    write_files(base, {{"elsewhere", "not a lock\n"}});
    const fs::path lock = row.copiersLock ? app / "updateTemp.lock" : work / "update_config.xml.lock";
    if (row.pipe) {
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    } else {
      fs::create_symlink(base / "elsewhere", lock);
    }
    EXPECT_EQ(runUpdater({}, 60000), 1);
    expectInstalled(kOld, kNew, "2.0", newList);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    EXPECT_EQ(read_text(base / "elsewhere"), "not a lock\n");
  }
}

// An administrator's run in the folders of a user (the user's working folder, an application folder the user
// owns): the lock files it makes belong to the owner of their folder, like the configuration it rewrites, so that
// the user's own later runs can still claim them.
TEST_F(CrashResumeTest, LockFilesOfAnAdministratorsRunBelongToTheFoldersOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as an administrator";
  struct passwd* user = ::getpwnam("nobody");
  ASSERT_NE(user, nullptr);
  serve(false);
  install("an administrator's run in a user's folders");
  for (const fs::path& folder : {work, app}) {
    ASSERT_EQ(::chown(folder.c_str(), user->pw_uid, user->pw_gid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid), 0);
    }
  }
  EXPECT_EQ(runUpdater(), 1);
  expectInstalled(kOld, kNew, "2.0", newList);
  for (const fs::path& file : {work / "update_config.xml", work / "update_config.xml.lock", app / "updateTemp.lock"}) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_uid, user->pw_uid) << file;
    EXPECT_EQ(info.st_gid, user->pw_gid) << file;
  }
}

// A start of the updater that cannot claim its working folder as the user runs it: an administrator's updater holds
// the claim on a lock file the user cannot open, or the user may not write the folder at all. The start ends at once
// with exit code 0 and a line that names the lock file, as a second start does, and changes nothing. A lock file the
// user cannot open that nobody holds (an administrator's run left it) is no reason to stop: the user's updater
// replaces it and installs the update.
TEST_F(CrashResumeTest, OnlyAClaimTakenOnTheWorkingFolderLetsAStartGoOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs the updater as another user";
  struct passwd* user = ::getpwnam("nobody");
  ASSERT_NE(user, nullptr);
  serve(false);
  struct Row {
    const char* what;
    bool held;                 // an administrator's process holds the lock file
    bool folderIsTheUsers;     // the working folder belongs to the user
    const char* logged;        // the line the start ends with; "" for a start that goes on
  };
  const Row rows[] = {
      {"held by an administrator's updater", true, true, "Another updater works in "},
      {"a folder the user may not write", false, false, "Cannot claim "},
      {"left by an administrator's run", false, true, ""},
  };
  ::chmod(root.c_str(), 0755);
  for (const auto& entry : fs::directory_iterator(installation)) ::chmod(entry.path().c_str(), 0755);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    install(row.what);
    for (const fs::path& folder : {base.parent_path(), base}) ::chmod(folder.c_str(), 0755);
    for (const char* name : {"home", "system", "objects"}) fs::create_directories(base / name);
    for (const fs::path& folder : {app, work, base / "home", base / "system", base / "objects"}) {
      ASSERT_EQ(::chown(folder.c_str(), user->pw_uid, user->pw_gid), 0);
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid), 0);
      }
    }
    if (!row.folderIsTheUsers) {
      ASSERT_EQ(::chown(work.c_str(), 0, 0), 0);
    }
    const fs::path lock = work / "updateRun.lock";
    if (row.folderIsTheUsers) {
      std::ofstream(lock).flush();
      ::chmod(lock.c_str(), 0600);
    }
    QProcess holder;
    if (row.held) {
      holder.start("flock", {"--no-fork", "--exclusive", QString::fromStdString(lock.string()), "sleep", "600"});
      ASSERT_TRUE(holder.waitForStarted());
      // Held once a lock of this test's own no longer gets through.
      const auto held = [&] {
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        const bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        return busy;
      };
      ASSERT_TRUE(wait_until(held, 10000));
    }
    const std::string configBefore = read_text(work / "update_config.xml");
    runAs = static_cast<int>(user->pw_uid);
    const int exitCode = runUpdater({}, 120000);
    runAs = -1;
    holder.kill();
    holder.waitForFinished();
    const std::string log = read_text(work / "updateLog" / "update.log");
    if (*row.logged != '\0') {
      EXPECT_EQ(exitCode, 0) << log;
      EXPECT_NE(log.find(row.logged), std::string::npos) << log;
      if (!row.held) {
        EXPECT_NE(log.find(lock.string()), std::string::npos) << "the line names the lock file";
      }
      EXPECT_EQ(read_text(work / "update_config.xml"), configBefore);
      EXPECT_EQ(differing_paths(application_files(app), kOld), "");
    } else {
      EXPECT_EQ(exitCode, 1) << log;
      expectInstalled(kOld, kNew, "2.0", newList);
      struct stat info {};
      ASSERT_EQ(::stat(lock.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, user->pw_uid) << "the user's updater holds a lock file of its own";
      EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
  }
}

// A copier started by hand while the updater unpacks (as the guide to a cut update advises), or after the updater was
// killed in the middle of the unpack: the unzip folder is the updater's until it hands it over, so the copier waits
// for it, gives up with exit code 1 and changes nothing, not in the application folder and not in the unzip folder.
// The updater then goes on (or its next start finishes the unpack), and its own copier installs the whole new
// version.
TEST_F(CrashResumeTest, ACopierStartedDuringTheUnpackWaitsAndChangesNothing) {
  serve(false);
  for (const bool killed : {false, true}) {
    bool tried = false;
    for (int write = 1; write < 60 && !tried; ++write) {
      SCOPED_TRACE(std::string(killed ? "killed" : "held") + " before its write " + std::to_string(write));
      install(std::string("copier during the unpack ") + (killed ? "killed " : "") + std::to_string(write));
      const fs::path unzipFolder = work / "unzipTemp";
      auto updater = startUpdater(KillPoint(), {{"ZOV_TEST_STOP_AT", QString("write:%1").arg(write)}});
      const pid_t pid = static_cast<pid_t>(updater->processId());
      ASSERT_TRUE(wait_until([&] { return stopped(pid) || updater->state() != QProcess::Running; }, 120000));
      // Only a stop in the middle of the unpack is the row's: some of the new files are there, not all of them.
      const FileSet unpacked = read_tree(unzipFolder);
      if (updater->state() != QProcess::Running || unpacked.empty() ||
          std::all_of(kNew.begin(), kNew.end(), [&](const auto& file) { return unpacked.count(file.first) != 0; })) {
        ::kill(pid, SIGCONT);
        updater->kill();
        updater->waitForFinished();
        continue;
      }
      tried = true;
      // The copier's lock file is there once any copier has claimed the folder; nothing else may change.
      const auto appFolder = [&] {
        FileSet files = read_tree(app);
        files.erase("updateTemp.lock");
        return files;
      };
      const FileSet appBefore = appFolder();
      const auto runCopier = [&] {
        QProcess copier;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ZOV_SYSTEM_DIR", QString::fromStdString((base / "system").string() + "/"));
        environment.remove("ZOV_TEST_STOP_AT");
        copier.setProcessEnvironment(environment);
        copier.start(QString::fromStdString((installation / "ZovCopy").string()),
                     {QString::fromStdString((work / "update_config.xml").string() + ",true")});
        return copier.waitForFinished(60000) ? copier.exitCode() : -1;
      };
      EXPECT_EQ(runCopier(), 1) << read_text(work / "updateLog" / "update.log");
      EXPECT_TRUE(appFolder() == appBefore) << "the copier changed the application folder";
      EXPECT_TRUE(read_tree(unzipFolder) == unpacked) << "the copier took from the unzip folder";
      EXPECT_NE(read_text(work / "updateLog" / "update.log").find("unzipTemp.lock is held by another process"),
                std::string::npos);

      if (killed) {
        ::kill(pid, SIGKILL);
        updater->waitForFinished();
        ASSERT_EQ(runCopier(), 1) << read_text(work / "updateLog" / "update.log");
        EXPECT_TRUE(appFolder() == appBefore) << "the copier placed a cut unpack";
        EXPECT_TRUE(read_tree(unzipFolder) == unpacked) << "the copier took from a cut unpack";
        EXPECT_NE(read_text(work / "updateLog" / "update.log").find("the unpack of the update was cut short"),
                  std::string::npos);
        EXPECT_EQ(runUpdater(), 1);
      } else {
        ::kill(pid, SIGCONT);
        ASSERT_TRUE(updater->waitForFinished(120000));
        EXPECT_EQ(updater->exitCode(), 1) << "the updater reached its end through the pages";
      }
      expectInstalled(kOld, kNew, "2.0", newList);
    }
    EXPECT_TRUE(tried) << "no write of the updater fell into its unpack";
  }
}

// Working folders whose names a command line would cut or change, that are no UTF-8 text, or whose path (and the
// application folder's beside it) is longer than a path had to be on older systems: the copier gets the
// configuration path exactly and the update is installed whole.
TEST_F(CrashResumeTest, WorkingFoldersWithBlanksTabsQuotesCommasOddBytesAndLongPaths) {
  serve(false);
  // A row name that makes the row's folder 245 bytes long, and its working folder 250.
  const std::size_t rowsPath = (root / "rows").string().size() + 1;
  ASSERT_LT(rowsPath, 200u);
  const std::string longRow = std::string(245 - rowsPath, 'l');
  const struct {
    std::string row;
    std::string work;  // the working folder's name
  } rows[] = {
      {"blanks", "a  b"}, {"tab", "a\tb"}, {"quote", "a\"b"}, {"comma", "\xC3\xA4,x"},
      {"no UTF-8", "\xFF\xFE\x80 latin-1 \xE4"}, {longRow, "work"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.work);
    install(row.row, row.work);
    if (row.row == longRow) {
      ASSERT_EQ(work.string().size(), 250u);
    }
    EXPECT_EQ(runUpdater(), 1);
    expectInstalled(kOld, kNew, "2.0", newList);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}

// The updater's dialog in real windows against the fake update service: the whole incremental update from the
// check to "install success" with the copier, and the start-up rules, the second instance and the automatic check
// of the real ZovUpdate program. Runs under X (Xvfb in CI); every state of the run is saved as a picture for
// review, after checking that the user sees its text whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QResource>
#include <QUrl>

#include <cstdlib>
#include <functional>
#include <random>

#include "install/update_config.h"
#include "updater/gui/notice_memory.h"
#include "updater/gui/qupdate_version_dlg.h"
#include "updater/gui/tests/e2e_support.h"
#include "updater/net/transfer_caps.h"
#include "updater/signing/signature.h"

namespace {

using namespace e2e;

// ---- the whole run in the dialog ----

class UpdateRunTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    app = root / "app";
    work = root / "work";
    fs::create_directories(app);
    fs::create_directories(work);
    QDesktopServices::setUrlHandler("https", this_handler(), "open");
  }
  void TearDown() override { QDesktopServices::unsetUrlHandler("https"); }
  static QObject* this_handler() {
    static QObject sink;  // swallows web pages: no browser in tests
    return &sink;
  }

  fs::path app, work;
};

TEST_F(UpdateRunTest, IncrementalUpdateFromCheckToInstallSuccess) {
  // The installed version 1.0, with its own package list, and the published 2.0.
  const FileSet installed = {{"bin/core.txt", "core 1.0\n"}, {"readme.txt", "read me\n"}};
  // Incompressible content of a few megabytes, so the packages have a size the page shows.
  std::string big(3 * 1024 * 1024, '\0');
  std::mt19937 random(7);
  for (char& byte : big) byte = static_cast<char>(random());
  const FileSet release = {{"bin/core.txt", "core 2.0, faster\n"}, {"bin/engine.bin", big},
                           {"readme.txt", "read me\n"}, {"data.txt", "new presets\n"}};
  write_files(app, installed);
  ASSERT_TRUE(publish(app, root / "old_packages", ""));
  fs::copy_file(root / "old_packages" / "update.xml", app / "update.xml");
  write_files(root / "release", release);
  const std::string key = (root / "publisher.pem").string();
  const std::string publicKey = make_publisher_key(key);
  ASSERT_FALSE(publicKey.empty());
  ASSERT_TRUE(publish(root / "release", root / "publish", key));
  // The main application, which "Start" runs after the update.
  const fs::path started = root / "started.txt";
  write_files(app, {{"Kavrin", "#!/bin/sh\necho started > '" + started.string() + "'\n"}});
  fs::permissions(app / "Kavrin", fs::perms::owner_all);

  // A recommendation picture as the service would offer it.
  QImage picture(336, 252, QImage::Format_RGB32);
  {
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 336, 252);
    gradient.setColorAt(0, QColor("#ff8a3d"));
    gradient.setColorAt(1, QColor("#d6336c"));
    painter.fillRect(picture.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(34);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, "Spring offer\n-30 %");
  }
  ASSERT_TRUE(picture.save(QString::fromStdString((root / "spring.png").string())));

  std::string routes = "{";
  routes += "\"/version/\": [" + text_answer("<versions version=\"1.0\"><official value=\"2.0\"/></versions>") + "],";
  routes += "\"/update/\": [" +
            text_answer("<update version=\"1.0\"><status value=\"ok\"/><download value=\"" +
                        service.url("rel/Kavrin_setup.exe") + "\"/><baseurl value=\"" + service.url("rel/") +
                        "\"/><changes><![CDATA[<line>Version 2.0</line><line>Faster start</line>"
                        "<line>New presets for phones and tablets</line><line>Fixed the audio delay</line>]]>"
                        "</changes><deny value=\"0\"/></update>") + "],";
  routes += "\"/recommend/\": [" +
            text_answer("<recommend version=\"1.0\"><img>" + service.url("ads/spring.png") +
                        "</img><url>https://www.example/offer</url><title>Spring offer</title></recommend>") + "],";
  routes += "\"/ads/spring.png\": [" + file_answer(root / "spring.png") + "]";
  for (const auto& entry : fs::directory_iterator(root / "publish")) {
    const std::string name = entry.path().filename().string();
    // One package arrives slowly, so the download shows its progress for a few ticks.
    const double delay = name == "bin.uppkg" ? 2.5 : 0;
    routes += ",\"/rel/" + name + "\": [" + file_answer(entry.path(), delay) + "]";
  }
  routes += "}";
  ASSERT_TRUE(service.script(routes));

  const std::string configPath = (work / "update_config.xml").string();
  std::ofstream(configPath) << "<?xml version=\"1.0\" ?>\n<run_config>\n  <current_run_config app_path=\""
                            << app.string() << "/\" product_name=\"Kavrin\" client_type=\"zov\" "
                            << "current_version=\"1.0\" current_version_type=\"Official\" auto_check=\"false\" "
                            << "allow_beta=\"false\" generate_log=\"true\" app_transfer_name=\"ZovCopy\" "
                            << "inc_file_suffix=\"uppkg\" language_name=\"English\" down_url=\"https://www.example/\" "
                            << "app_modulename=\"ZovE2EApp" << ::getpid() << "\" service_url=\"" << service.baseUrl()
                            << "\" update_public_key=\"" << publicKey << "\" />\n"
                            << "</run_config>\n";
  UpdateConfig config(configPath);
  ASSERT_TRUE(config.load());
  config.update_temp_path = work.string() + "/";

  QUpdateVersionDlg dialog(&config);
  dialog.setWindowIcon(QIcon(QStringLiteral(":/quick/qml/images/Sornet.png")));
  ASSERT_TRUE(dialog.shouldShow());
  ASSERT_NE(view(), nullptr);
  ASSERT_NE(view()->pageRoot(), nullptr) << "update.rcc was not found";
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.size(), QSize(560, 400));
  if (pageState() == "CHECKING") shoot("1_CHECKING");

  ASSERT_TRUE(waitForState("NOTDOWNLOAD"));
  ASSERT_TRUE(wait_until([&] { return pageItem("adBox")->isVisible(); }, 5000)) << "recommendation picture";
  // The picture is decoded at the size the page shows it, not at its file's 336 x 252 pixels.
  QQuickItem* ad = pageItem("adImage");
  EXPECT_GT(ad->implicitWidth(), 0);
  EXPECT_LE(ad->implicitWidth(), ad->width() * view()->devicePixelRatio());
  EXPECT_EQ(text("installedVersion"), "1.0 (Official)");
  EXPECT_EQ(text("newVersion"), "2.0 (Official)");
  EXPECT_TRUE(text("changesText").contains("Faster start"));
  shoot("2_NOTDOWNLOAD");

  click("updateNowButton");
  ASSERT_TRUE(waitForState("DOWNLOAD", 5000));
  ASSERT_TRUE(wait_until([&] { return view()->pageRoot()->property("totalKb").toDouble() > 0; }, 10000));
  shoot("3_DOWNLOAD");

  ASSERT_TRUE(waitForState("DOWNLOADSUCCESS"));
  shoot("4_DOWNLOADSUCCESS");
  UpdateConfig saved(configPath);
  ASSERT_TRUE(saved.load());
  EXPECT_EQ(saved.file_names, (std::vector<std::string>{"bin", "data.txt"}));  // the copier's list, saved

  click("installButton");
  ASSERT_TRUE(waitForState("INSTALLING", 2000));
  shoot("5_INSTALLING");
  ASSERT_TRUE(waitForState("INSTALLSUCCESS"));
  shoot("6_INSTALLSUCCESS");

  // The copier moved the new files in; the installed list is the published one; the version is committed.
  EXPECT_EQ(read_text(app / "bin/core.txt"), "core 2.0, faster\n");
  EXPECT_EQ(read_text(app / "data.txt"), "new presets\n");
  EXPECT_EQ(read_text(app / "bin/engine.bin"), big);
  EXPECT_EQ(read_text(app / "readme.txt"), "read me\n");
  EXPECT_EQ(read_text(app / "update.xml"), read_text(root / "publish" / "update.xml"));
  EXPECT_FALSE(fs::exists(work / "downloadTemp_2.0"));
  UpdateConfig after(configPath);
  ASSERT_TRUE(after.load());
  EXPECT_EQ(after.current_version, "2.0");
  EXPECT_EQ(after.pending_version, "");

  click("startButton");
  EXPECT_TRUE(wait_until([&] { return fs::exists(started); }, 10000)) << "the main application was started";
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), 1);
  EXPECT_FALSE(dialog.workerRunning());
}

// A publication whose list does not carry the publisher's signature (here: signed with another key) is shown as
// one that could not be verified, with no Retry that could never succeed, and nothing of it is installed.
TEST_F(UpdateRunTest, AnUnverifiablePublicationIsShownAsSuchWithoutRetry) {
  const FileSet installed = {{"bin/core.txt", "core 1.0\n"}};
  write_files(app, installed);
  ASSERT_TRUE(publish(app, root / "old_packages", ""));
  fs::copy_file(root / "old_packages" / "update.xml", app / "update.xml");
  write_files(root / "release", {{"bin/core.txt", "core 2.0\n"}});
  const std::string publicKey = make_publisher_key(root / "publisher.pem");
  ASSERT_FALSE(publicKey.empty());
  ASSERT_FALSE(make_publisher_key(root / "other.pem").empty());
  ASSERT_TRUE(publish(root / "release", root / "publish", (root / "other.pem").string()));
  std::string routes = "{\"/version/\": [" + versions_answer("2.0") + "], \"/update/\": [" +
                       update_answer(service.url("rel/"), service.url("rel/Kavrin_setup.exe")) + "]";
  for (const auto& entry : fs::directory_iterator(root / "publish")) {
    routes += ",\"/rel/" + entry.path().filename().string() + "\": [" + file_answer(entry.path()) + "]";
  }
  ASSERT_TRUE(service.script(routes + "}"));
  const FileSet before = read_tree(app);

  const std::string configPath = (work / "update_config.xml").string();
  std::ofstream(configPath) << "<?xml version=\"1.0\" ?>\n<run_config>\n  <current_run_config app_path=\""
                            << app.string() << "/\" product_name=\"Kavrin\" client_type=\"zov\" "
                            << "current_version=\"1.0\" auto_check=\"false\" allow_beta=\"false\" "
                            << "app_transfer_name=\"ZovCopy\" inc_file_suffix=\"uppkg\" "
                            << "down_url=\"https://www.example/\" service_url=\"" << service.baseUrl()
                            << "\" update_public_key=\"" << publicKey << "\" />\n</run_config>\n";
  UpdateConfig config(configPath);
  ASSERT_TRUE(config.load());
  config.update_temp_path = work.string() + "/";
  QUpdateVersionDlg dialog(&config);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ASSERT_TRUE(waitForState("NOTDOWNLOAD"));
  ASSERT_TRUE(wait_until([] { return pageItem("updateNowButton")->isVisible(); }, 5000)) << "the offer is shown";
  shoot("unverified_NOTDOWNLOAD");
  click("updateNowButton");
  ASSERT_TRUE(waitForState("VERIFYFAIL")) << pageState().toStdString();
  EXPECT_EQ(text("heading"), "The update could not be verified");
  EXPECT_TRUE(text("message").contains("signature"));
  EXPECT_FALSE(pageItem("retryDownloadButton")->isVisible()) << "no Retry";
  EXPECT_FALSE(pageItem("manualDownloadLink")->isVisible()) << "no address from the unverified service";
  EXPECT_TRUE(pageItem("websiteLink")->isVisible());
  shoot("VERIFYFAIL");
  EXPECT_TRUE(dialog.waitForWorkerForTest(5000));
  click("cancelDownloadButton");
  EXPECT_TRUE(wait_until([&] { return !dialog.isVisible(); }, 5000)) << "Close ends the run";

  EXPECT_EQ(read_tree(app), before) << "nothing installed";
  UpdateConfig after(configPath);
  ASSERT_TRUE(after.load());
  EXPECT_EQ(after.current_version, "1.0");
}

// The frameless window moves when its title bar is dragged (here without a window manager: by the drag's offset).
TEST_F(UpdateRunTest, DraggingTheTitleBarMovesTheWindow) {
  ASSERT_TRUE(service.script("{\"/version/\": [" + versions_answer("1.0") + "]}"));
  const std::string configPath = (work / "update_config.xml").string();
  std::ofstream(configPath) << "<?xml version=\"1.0\" ?>\n<run_config>\n  <current_run_config product_name=\"Kavrin\" "
                            << "current_version=\"1.0\" auto_check=\"false\" service_url=\"" << service.baseUrl()
                            << "\" />\n</run_config>\n";
  UpdateConfig config(configPath);
  ASSERT_TRUE(config.load());
  config.update_temp_path = work.string() + "/";
  QUpdateVersionDlg dialog(&config);
  dialog.move(100, 100);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ASSERT_TRUE(waitForState("NOTDOWNLOAD"));
  const QPoint before = dialog.pos();

  QQuickItem* bar = pageItem("titleDrag");
  ASSERT_NE(bar, nullptr);
  const QPoint grab = bar->mapToScene(QPointF(200, 20)).toPoint();
  QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, grab);
  QTest::mouseMove(view(), grab + QPoint(40, 30));
  // The window followed the pointer, so the pointer is over the grabbed point again.
  const QPoint expected = before + QPoint(40, 30);
  ASSERT_TRUE(wait_until([&] { return view()->mapToGlobal(QPoint(0, 0)) == expected; }, 5000));
  QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier, grab);
  EXPECT_TRUE(wait_until([&] { return dialog.pos() == expected && view()->mapToGlobal(QPoint(0, 0)) == expected; },
                         5000))
      << "at " << dialog.pos().x() << ", " << dialog.pos().y();
  EXPECT_EQ(pageState(), "NOTDOWNLOAD");  // the drag pressed no button
}

// ---- the real program: start-up rules and the second instance ----

// Returns true when the X server shows (maps) a window titled `title` that belongs to process `pid`.
bool window_shown(qint64 pid, const QString& title) {
  QProcess tree;
  tree.start("xwininfo", {"-root", "-tree"});
  if (!tree.waitForFinished(10000)) return false;
  const QStringList lines = QString::fromLocal8Bit(tree.readAllStandardOutput()).split('\n');
  for (const QString& line : lines) {
    if (!line.contains("\"" + title + "\"")) continue;
    const QString id = line.trimmed().section(' ', 0, 0);
    QProcess owner;
    owner.start("xprop", {"-id", id, "_NET_WM_PID"});
    if (!owner.waitForFinished(10000)) continue;
    if (QString::fromLocal8Bit(owner.readAllStandardOutput()).section('=', 1).trimmed() != QString::number(pid)) {
      continue;
    }
    QProcess info;
    info.start("xwininfo", {"-id", id});
    if (info.waitForFinished(10000) && info.readAllStandardOutput().contains("Map State: IsViewable")) return true;
  }
  return false;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.available()) << "run through run_with_fake_service.py";
    root = folder.path();
    environment = QProcessEnvironment::systemEnvironment();
    // The program's named objects live in a folder of this test only.
    objects = root / "objects";
    fs::create_directories(objects);
    environment.insert("ZOV_SHM_DIR", QString::fromStdString(objects.string()));
    environment.insert("HOME", QString::fromStdString((root / "home").string()));
    environment.insert("XDG_DOCUMENTS_DIR", QString::fromStdString((root / "docs").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
    fs::create_directories(root / "docs");
    ::setenv("ZOV_SHM_DIR", objects.string().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("ZOV_SHM_DIR"); }

  std::unique_ptr<QProcess> start(const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProgram(QStringLiteral(ZOV_UPDATE_PATH));
    process->setArguments(arguments);
    process->start();
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
  }
  // Runs the program to its end and returns its exit code (-1 when it did not end in time).
  int run(const QStringList& arguments) {
    auto process = start(arguments);
    if (!process->waitForFinished(30000)) {
      process->kill();
      process->waitForFinished();
      return -1;
    }
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
  }
  static void writeConfig(const fs::path& path, const std::string& attributes,
                          const std::string& serviceUrl = "http://127.0.0.1:9/") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "<?xml version=\"1.0\" ?>\n<run_config>\n  <current_run_config product_name=\"Kavrin\" "
                        << "current_version=\"1.0\" generate_log=\"true\" service_url=\"" << serviceUrl << "\" "
                        << attributes << " />\n</run_config>\n";
  }

  zovtest::FakeUpdateService service;
  testing_util::TestFolder folder;
  fs::path root, objects;
  QProcessEnvironment environment;
};

// Where the configuration comes from and where the log goes, with what each start logs and returns.
TEST_F(ProgramTest, ConfigurationAndLogFallbacks) {
  const fs::path byCommand = root / "prog/update_config.xml";
  writeConfig(byCommand, "auto_check=\"true\"");
  const fs::path fallback = root / "x/updateTemp/update_config.xml";
  writeConfig(fallback, "auto_check=\"true\"");
  const fs::path userFolder = root / "docs/Sornet9/Temp/";
  struct Row {
    const char* name;
    QStringList arguments;
    fs::path log;
    std::vector<std::string> lines;
  } rows[] = {
      {"existing file", {QString::fromStdString(byCommand.string())}, root / "prog/updateLog/update.log",
       {"Update 1.0.0.3 (", "Use config file by command: " + byCommand.string(), "Load run config file successful."}},
      {"missing file: the working folder's copy", {QString::fromStdString((root / "x/update_config.xml").string())},
       root / "x/updateLog/update.log",
       {"Use default config file: " + fallback.string(), "Load run config file successful."}},
      {"neither file", {QString::fromStdString((root / "y/update_config.xml").string())},
       root / "y/updateLog/update.log",
       {"Use default config file: " + (root / "y/updateTemp/update_config.xml").string(),
        "Load run config file failed."}},
      {"no argument: the per-user folder", {}, userFolder / "updateLog/update.log",
       {"Use default config file: " + (userFolder / "updateTemp/update_config.xml").string(),
        "Load run config file failed."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Automatic checks that find nothing and configurations that do not load show no window and end with 1.
    EXPECT_EQ(run(row.arguments), 1);
    const std::string log = read_text(row.log);
    for (const std::string& line : row.lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// Configuration files that cannot be read end both programs that read them with their "failed" line and exit
// code 1, never with a crash: a folder, a file nested 50,000 deep, files nested 200,000 deep behind markup that a
// scan for tags reads otherwise than TinyXML (end tags before the root, a processing instruction, which ends at
// its first '>', and a UTF-8 lead byte that swallows the quote closing an attribute value), an empty and a binary
// file, and one that ends inside a UTF-8 character, which the copier reads under valgrind when it is installed
// (TinyXML would read past the end of such a text without any crash to show it).
TEST_F(ProgramTest, ConfigurationsThatCannotBeReadEndCleanly) {
  std::string nested;
  for (int i = 0; i < 200000; ++i) nested += "<a>";
  const std::string deep = "<run_config>" + nested.substr(0, 150000);
  std::string end_tags;
  for (int i = 0; i < 200000; ++i) end_tags += "</x>";
  const std::string copier = QCoreApplication::applicationDirPath().toStdString() + "/ZovCopy";
  const bool have_valgrind = std::system("valgrind --version >/dev/null 2>&1") == 0;
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool under_valgrind;
  } rows[] = {
      {"folder", [](const fs::path& path) { fs::create_directories(path); }, false},
      {"pipe", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
      {"deep", [&](const fs::path& path) { std::ofstream(path) << deep; }, false},
      {"endtags", [&](const fs::path& path) { std::ofstream(path) << end_tags << "<run_config>" << nested; }, false},
      {"instruction", [&](const fs::path& path) { std::ofstream(path) << "<run_config><?pi " << nested << " ?>"; },
       false},
      {"leadbyte", [&](const fs::path& path) {
         std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><run_config x=\"\xF0\"> "
                                               << "<b y=\">" << nested << "\">";
       }, false},
      {"empty", [](const fs::path& path) { std::ofstream(path) << ""; }, false},
      {"binary", [](const fs::path& path) { std::ofstream(path, std::ios::binary) << std::string("\x7f" "ELF\0\x02\x01", 7) << std::string(300, '\xff'); },
       false},
      {"utf8", [](const fs::path& path) {
         std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\" ?><run_config><current_run_config "
                                               << "app_path=\"/a/\" update_temp_path=\"/u/\"/><a>\xF0";
       }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path config = root / row.name / "update_config.xml";
    fs::create_directories(config.parent_path() / "updateLog");
    std::ofstream(config.parent_path() / "updateLog/update.log") << "";
    row.make(config);

    std::string command = "'" + copier + "' '" + config.string() + ",true' >/dev/null 2>&1";
    command = "ZOV_SYSTEM_DIR='" + (root / "system").string() + "/' " + command;
    if (row.under_valgrind && have_valgrind) {
      command = "ZOV_SYSTEM_DIR='" + (root / "system").string() + "/' valgrind -q --error-exitcode=99 '" + copier +
                "' '" + config.string() + ",true' >/dev/null 2>&1";
    }
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the copier ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(run({QString::fromStdString(config.string())}), 1);

    const std::string log = read_text(config.parent_path() / "updateLog/update.log");
    EXPECT_NE(log.find("Load config file failed."), std::string::npos) << log;
    EXPECT_NE(log.find("Load run config file failed."), std::string::npos) << log;
  }
}

// A hostile service cannot crash or hold up the updater through its update-information answer: answers nested
// 140,000 and 200,000 deep behind markup that a scan for tags reads otherwise than TinyXML, and one whose root
// carries 100,000 attributes (TinyXML's cost grows with their square: a minute), fit the answer's cap; the
// automatic check reads each, fails, and the program ends with 1 well within the run's 30 s.
TEST_F(ProgramTest, HostileServiceAnswersEndTheCheck) {
  std::string nested;
  for (int i = 0; i < 200000; ++i) nested += "<a>";
  // More end tags before the root than elements after it: a count that end tags drive below zero never passes
  // its bound.
  std::string end_tags;
  for (int i = 0; i < 150000; ++i) end_tags += "</x>";
  std::string attributes;
  for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  const struct {
    const char* name;
    std::string answer;
  } rows[] = {
      {"end tags before the root", end_tags + "<update version=\"1.0\">" + nested.substr(0, 3 * 140000)},
      {"lead byte swallowing a quote", "<update version=\"1.0\" x=\"\xF0\"> <b y=\">" + nested + "\">"},
      {"100,000 attributes", "<update version=\"1.0\"" + attributes + "/>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_LE(row.answer.size(), transfer_caps::update_info_answer);
    const fs::path folder = root / ("answer" + std::to_string(&row - rows));
    fs::create_directories(folder);
    std::ofstream(folder / "update_answer.xml", std::ios::binary) << row.answer;
    ASSERT_TRUE(service.script("{\"/version/\": [" + versions_answer("2.0") + "], \"/update/\": [" +
                               file_answer(folder / "update_answer.xml") + "]}"));
    const fs::path config = folder / "update_config.xml";
    writeConfig(config, "auto_check=\"true\" client_type=\"zov\"", service.baseUrl());
    EXPECT_EQ(run({QString::fromStdString(config.string())}), 1);
    bool asked = false;
    for (const auto& request : service.requests()) asked = asked || request.path == "/update/";
    EXPECT_TRUE(asked) << "the update information was asked for";
    const std::string log = read_text(folder / "updateLog/update.log");
    EXPECT_NE(log.find("Latest versions: official 2.0"), std::string::npos) << log;
  }
}

// A second start leaves its notice with the running updater and ends with 0; the first one goes on.
TEST_F(ProgramTest, SecondInstanceNotifiesTheFirst) {
  const fs::path config = root / "first/update_config.xml";
  writeConfig(config, "auto_check=\"false\"");  // a user check: the window stays open (the check fails)
  auto first = start({QString::fromStdString(config.string())});
  const fs::path log = root / "first/updateLog/update.log";
  ASSERT_TRUE(wait_until([&] { return read_text(log).find("Load run config file") != std::string::npos; }, 20000));

  NoticeMemory watcher;
  ASSERT_TRUE(watcher.attach()) << "the first instance holds the notice memory";
  EXPECT_EQ(watcher.peek(), 0);
  EXPECT_EQ(run({QString::fromStdString(config.string())}), 0);
  EXPECT_EQ(run({}), 0);  // whatever its arguments
  // The first instance takes the notice on its next tick while its window is not the active one.
  // (Under Xvfb no window manager activates the first window, so it is not the active one.)
  EXPECT_TRUE(wait_until([&] { return watcher.peek() == 0; }, 3000)) << "the first instance took the notice";
  EXPECT_EQ(first->state(), QProcess::Running);
  watcher.detach();

  first->kill();
  first->waitForFinished();
  // After the first instance has gone, a start is a first instance again.
  NoticeMemory fresh;
  EXPECT_FALSE(fresh.attach());
  writeConfig(root / "second/update_config.xml", "auto_check=\"true\"");
  EXPECT_EQ(run({QString::fromStdString((root / "second/update_config.xml").string())}), 1);
}

// An automatic check held up by a package list that trickles at 2 bytes a second keeps the updater's window
// thread free: a second start, the user asking for the updater, brings the running check on screen at once
// instead of being turned away by an updater that shows nothing.
TEST_F(ProgramTest, SecondStartShowsAnAutomaticCheckHeldUpByATricklingList) {
  ASSERT_TRUE(service.script(
      "{\"/version/\": [" + versions_answer("2.0") + "], \"/update/\": [" +
      update_answer(service.url("rel/"), service.url("rel/Kavrin_setup.exe")) +
      "], \"/rel/*\": [{\"size\": 4096, \"fault\": \"trickle\", \"rate\": 2}]}"));
  const fs::path config = root / "auto/update_config.xml";
  writeConfig(config,
              "auto_check=\"true\" client_type=\"zov\" update_public_key=\"" +
                  make_publisher_key(root / "publisher.pem") + "\"",
              service.baseUrl());
  auto first = start({QString::fromStdString(config.string())});
  ASSERT_TRUE(wait_until([&] {
    for (const auto& request : service.requests()) {
      if (request.method == "GET" && request.path.rfind("/rel/", 0) == 0) return true;
    }
    return false;
  }, 20000)) << "the check reached the package list";
  EXPECT_FALSE(window_shown(first->processId(), "Live Update")) << "an automatic check shows nothing yet";

  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(run({QString::fromStdString(config.string())}), 0);
  EXPECT_TRUE(wait_until([&] { return window_shown(first->processId(), "Live Update"); }, 5000))
      << "the running check came on screen";
  EXPECT_LT(clock.elapsed(), 8000);
  EXPECT_EQ(first->state(), QProcess::Running);
  first->kill();
  first->waitForFinished();
}

// Verifying a published list needs no memory of its size: the real program, held under a data limit far below
// the list's size once the list is on its way, hashes it to a verdict and goes on running.
TEST_F(ProgramTest, AListIsVerifiedUnderADataLimitSmallerThanTheList) {
  constexpr rlim_t kHeadroom = 16u << 20;
  constexpr std::uintmax_t kListBytes = 48u << 20;
  const fs::path list = root / "large_update.xml";
  {
    std::ofstream out(list, std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (std::uintmax_t i = 0; i < kListBytes / block.size(); ++i) out << block;
  }
  // A genuinely signed release description that names a list of this size under another digest.
  const fs::path pem = root / "publisher.pem";
  const std::string publicKey = make_publisher_key(pem);
  const fs::path release = root / "update.release";
  std::ofstream(release, std::ios::binary) << "zov-release 1\nversion 2.0\nlist " << kListBytes << " "
                                           << std::string(64, '0') << " update.xml\n";
  ASSERT_TRUE(updater_signing::sign_file(release.string(), pem.string()));
  // The list is sent a while after it was asked for, so the limit is in place before it arrives.
  ASSERT_TRUE(service.script("{\"/version/\": [" + versions_answer("2.0") + "], \"/update/\": [" +
                             update_answer(service.url("rel/"), service.url("rel/Kavrin_setup.exe")) +
                             "], \"/rel/update.release\": [" + file_answer(release) +
                             "], \"/rel/update.release.sig\": [" + file_answer(root / "update.release.sig") +
                             "], \"/rel/update.xml\": [" + file_answer(list, 2) + "]}"));
  const fs::path config = root / "limited/update_config.xml";
  writeConfig(config,
              "auto_check=\"true\" client_type=\"zov\" update_public_key=\"" + publicKey + "\"",
              service.baseUrl());
  auto program = start({QString::fromStdString(config.string())});
  ASSERT_TRUE(wait_until([&] {
    for (const auto& request : service.requests()) {
      if (request.path == "/rel/update.xml") return true;
    }
    return false;
  }, 20000)) << "the check asked for the list";

  // The data the program has now, and room for a third of the list on top.
  std::ifstream status("/proc/" + std::to_string(program->processId()) + "/status");
  long dataKib = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmData:", 0) == 0) dataKib = std::stol(line.substr(7));
  }
  ASSERT_GT(dataKib, 0);
  const rlimit limited{static_cast<rlim_t>(dataKib) * 1024 + kHeadroom, RLIM_INFINITY};
  rlimit before{};
  ASSERT_EQ(::prlimit(static_cast<pid_t>(program->processId()), RLIMIT_DATA, &limited, &before), 0);

  const fs::path log = root / "limited/updateLog/update.log";
  const std::string verdict = "update.xml failed: its SHA-256 is not the signed one.";
  EXPECT_TRUE(wait_until([&] {
    return read_text(log).find(verdict) != std::string::npos || program->state() != QProcess::Running;
  }, 20000)) << read_text(log);
  EXPECT_EQ(program->state(), QProcess::Running) << "exit status " << program->exitStatus() << ", code "
                                                  << program->exitCode();
  EXPECT_NE(read_text(log).find(verdict), std::string::npos) << "the list was checked to a verdict";
  if (program->state() == QProcess::Running) {
    ::prlimit(static_cast<pid_t>(program->processId()), RLIMIT_DATA, &before, nullptr);
    program->kill();
    program->waitForFinished();
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  QResource::registerResource(QStringLiteral(ZOV_UPDATE_RCC));
  return RUN_ALL_TESTS();
}

// Hostile publications met by the dialog: the real window, the real update check and update engine against the
// fake service. Each row of the table asserts that nothing is installed or run, the installed version stays, the
// download folder stays small, the window never waits on the network nor stops answering, and the run ends or
// shows its outcome in time. Beside it: texts of the service that name pictures and links (the page loads
// nothing), "Try again" after a check stuck in any of its transfers, and a version whose publisher fixed a file
// and signed the release again.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "install/update_config.h"
#include "updater/gui/qupdate_version_dlg.h"
#include "updater/gui/tests/e2e_support.h"
#include "updater/signing/signature.h"

namespace {

using namespace e2e;

// ---- a picture bomb: a small PNG file that decodes to a huge picture ----

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Writes a black 8-bit grey PNG of `side` x `side` pixels; its rows of zeros compress to almost nothing.
bool write_picture_bomb(const fs::path& path, std::uint32_t side) {
  std::string header;
  put_u32(header, side);
  put_u32(header, side);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // depth 8, grey, deflate, no filter method, no interlace
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) return false;
  const std::string row(side + 1, '\0');  // filter byte 0 and the pixels
  std::string pixels;
  char buffer[1 << 16];
  for (std::uint32_t y = 0; y <= side; ++y) {
    const bool last = y == side;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    int result;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      pixels.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || (last && result != Z_STREAM_END));
  }
  deflateEnd(&z);
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", pixels);
  put_chunk(png, "IEND", "");
  std::ofstream(path, std::ios::binary) << png;
  return fs::file_size(path) == png.size();
}

// ---- memory ----

// Starts a new measurement of this process's peak resident memory.
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// The peak resident memory since the last reset, in MiB; -1 when unknown.
long peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

// ---- the download folder ----

// Bytes of all files under `folder`, counted while the updater writes and removes files in it: a file that goes
// away while it is counted adds nothing.
std::uintmax_t size_while_changing(const fs::path& folder) {
  std::error_code error;
  std::uintmax_t total = 0;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code size_error;
    const std::uintmax_t size = it->is_regular_file(size_error) ? it->file_size(size_error) : 0;
    if (!size_error) total += size;
  }
  return total;
}

// Writes `size` bytes of text to `path`.
bool write_large_file(const fs::path& path, std::uintmax_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string block(1 << 20, 'x');
  for (std::uintmax_t left = size; left > 0 && out;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(left, block.size()));
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  out.close();
  return fs::file_size(path) == size;
}

// ---- genuinely signed publications ----

// The routes that serve every file of `folder` under "/rel/" + its name, except those `replaced` gives other
// answers for (name -> answer).
std::string served(const fs::path& folder, const std::map<std::string, std::string>& replaced = {}) {
  std::map<std::string, std::string> answers;
  for (const auto& entry : fs::directory_iterator(folder)) {
    answers[entry.path().filename().string()] = file_answer(entry.path());
  }
  for (const auto& [name, answer] : replaced) answers[name] = answer;
  std::string routes;
  for (const auto& [name, answer] : answers) {
    routes += (routes.empty() ? "" : ", ") + zovtest::json_string("/rel/" + name) + ": [" + answer + "]";
  }
  return routes;
}

// Publishes release `version` of `files` into `folder` with its setup program, a script that leaves `ran` behind
// when it runs, all signed with the publisher's key. The list and the setup also carry the signatures of their
// own that releases had before the signed release description, so an old release replayed is genuine in every
// form.
bool publish_signed_release(const fs::path& folder, const std::string& version, const FileSet& files,
                            const std::string& key_pem, const fs::path& ran) {
  const fs::path source = folder.string() + "_files";
  write_files(source, files);
  write_files(folder, {{"Kavrin_setup.exe", "#!/bin/sh\necho " + version + " > '" + ran.string() + "'\n"}});
  return publish(source, folder, key_pem, version, folder / "Kavrin_setup.exe") &&
         updater_signing::sign_file((folder / "update.xml").string(), key_pem) &&
         updater_signing::sign_file((folder / "Kavrin_setup.exe").string(), key_pem);
}

// ---- the table ----

// A publication refused while it downloads: a transfer stopped at its cap, or a file the signed release does not
// vouch for.
bool refused(const QString& state) { return state == "DOWNLOADFAIL" || state == "VERIFYFAIL"; }

// Reads the configuration as the updater's start-up does: the folder it lies in is the working folder.
bool load_for_start(UpdateConfig& config) {
  if (!config.load()) return false;
  config.update_temp_path = fs::path(config.config_path).parent_path().string() + "/";
  return true;
}

class HostileServiceTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    publicKey = make_publisher_key(root / "publisher.pem");
    ASSERT_FALSE(publicKey.empty());
  }
  std::string keyPem() const { return (root / "publisher.pem").string(); }
  // Writes base/work/update_config.xml for an installed 1.5 in base/app (both folders made) that checks the fake
  // service with the publisher's key. Returns its path.
  std::string configure(const fs::path& base, bool autoCheck = false) {
    fs::create_directories(base / "app");
    fs::create_directories(base / "work");
    const std::string path = (base / "work" / "update_config.xml").string();
    std::ofstream(path) << "<?xml version=\"1.0\" ?>\n<run_config>\n  <current_run_config app_path=\""
                        << (base / "app").string() << "/\" product_name=\"Kavrin\" client_type=\"zov\" "
                        << "current_version=\"1.5\" current_version_type=\"Official\" auto_check=\""
                        << (autoCheck ? "true" : "false") << "\" allow_beta=\"false\" generate_log=\"true\" "
                        << "app_transfer_name=\"ZovCopy\" inc_file_suffix=\"uppkg\" language_name=\"English\" "
                        << "down_url=\"https://www.example/\" service_url=\"" << service.baseUrl()
                        << "\" update_public_key=\"" << publicKey << "\" />\n</run_config>\n";
    return path;
  }
  std::string publicKey;
};

TEST_F(HostileServiceTest, PublicationsThatMustNotHangOrFloodTheDialog) {
  using std::chrono::milliseconds;
  constexpr milliseconds kCheckLimit{3000};
  const fs::path bomb = root / "bomb.png";
  ASSERT_TRUE(write_picture_bomb(bomb, 20000));
  ASSERT_LT(fs::file_size(bomb), 4u * 1024 * 1024);

  // Genuinely signed releases: the old 1.0, older than the installed 1.5, and the current 2.0.
  const fs::path ran = root / "setup_ran.txt";
  const fs::path old = root / "old", current = root / "current";
  ASSERT_TRUE(publish_signed_release(old, "1.0", {{"bin/core.txt", "core 1.0\n"}}, keyPem(), ran));
  ASSERT_TRUE(publish_signed_release(current, "2.0", {{"bin/core.txt", "core 2.0\n"}}, keyPem(), ran));

  const std::string trickle = "\"/rel/*\": [{\"size\": 4096, \"fault\": \"trickle\", \"rate\": 2}]";
  const std::string endless = "{\"fault\": \"endless\", \"length\": false}";
  const fs::path hugeFile = root / "huge_file";
  ASSERT_TRUE(write_large_file(hugeFile, 70u << 20));
  struct Row {
    const char* name;
    bool autoCheck;
    std::string offered;     // the version the service offers
    std::string files;       // the routes of the files under "rel/"; empty: none (404)
    std::string picture;     // the answer for the recommendation picture; empty: no recommendation
    const char* shownState;  // what the window shows when the check has ended; null: the run ends without a window
    bool accept;             // the user then takes every offer: "Update now", and "Install" after a download
    int withinMs;            // from the dialog's construction to the end of the check
    long peakMemoryMib;      // the largest growth of the resident memory allowed; 0: not measured
    std::string changes = kUsualChanges;  // the list of changes the service sends
  } rows[] = {
      {"list trickling at 2 B/s, automatic check", true, "2.0", trickle, "", nullptr, false, 3000 + 4000, 0},
      {"list trickling at 2 B/s, check asked for", false, "2.0", trickle, "", "CHECKINGFAIL", false, 3000 + 4000, 0},
      {"picture bomb of 20000 x 20000 pixels", true, "2.0", "", file_answer(bomb), "NOTDOWNLOAD", false, 20000, 150},
      {"old signed release replayed as 9.0", false, "9.0", served(old), "", "NOTDOWNLOAD", true, 20000, 0},
      {"old signed setup in the current release", false, "2.0",
       served(current, {{"Kavrin_setup.exe", file_answer(old / "Kavrin_setup.exe")},
                        {"Kavrin_setup.exe.sig", file_answer(old / "Kavrin_setup.exe.sig")}}),
       "", "NOTDOWNLOAD", true, 20000, 0},
      {"signed list served as the setup", false, "2.0",
       served(current, {{"Kavrin_setup.exe", file_answer(current / "update.xml")},
                        {"Kavrin_setup.exe.sig", file_answer(current / "update.xml.sig")}}),
       "", "NOTDOWNLOAD", true, 20000, 0},
      // Each ends at its cap: the signature at its few bytes, the list at its signed size, the description at
      // its fixed cap.
      {"release signature without end", false, "2.0", served(current, {{"update.release.sig", endless}}), "",
       "NOTDOWNLOAD", true, 20000, 0},
      // Without a list the updater would fall back to the genuine setup, which is sound: it is not published here.
      {"list of 70 MiB", false, "2.0",
       served(current, {{"update.xml", file_answer(hugeFile)}, {"Kavrin_setup.exe", "{\"status\": 404}"}}), "",
       "NOTDOWNLOAD", true, 20000, 100},
      {"release description of 70 MiB", false, "2.0", served(current, {{"update.release", file_answer(hugeFile)}}),
       "", "NOTDOWNLOAD", true, 20000, 100},
      // Laid out whole, a list of changes as long as the answer allows kept the window from answering for seconds.
      {"list of changes of 1 MB on one line", false, "2.0", served(current), "", "NOTDOWNLOAD", false, 20000, 0,
       "<line>Version 2.0</line><line>" + std::string(1000000, 'w') + "</line>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path base = root / ("row" + std::to_string(&row - rows));
    const fs::path app = base / "app", work = base / "work";
    write_files(app, {{"bin/core.txt", "core 1.5\n"},
                      {"update.xml", "<?xml version=\"1.0\" ?>\n<Config version=\"1.5\"/>\n"}});
    fs::create_directories(work);
    fs::remove(ran);
    const FileSet installed = read_tree(app);

    std::string routes = "{\"/version/\": [" + versions_answer(row.offered) + "], \"/update/\": [" +
                         update_answer(service.url("rel/"), service.url("rel/Kavrin_setup.exe"), row.changes) + "]";
    if (!row.files.empty()) routes += ", " + row.files;
    if (!row.picture.empty()) {
      routes += ", \"/recommend/\": [" +
                text_answer("<recommend version=\"1.0\"><img>" + service.url("ads/bomb.png") +
                            "</img><url>https://www.example/offer</url><title>Offer</title></recommend>") +
                "], \"/ads/bomb.png\": [" + row.picture + "]";
    }
    ASSERT_TRUE(service.script(routes + "}"));

    const std::string configPath = configure(base, row.autoCheck);
    UpdateConfig config(configPath);
    ASSERT_TRUE(load_for_start(config));

    // The download folder is watched all along: a file that is removed after its check must not have filled
    // the disk before.
    const fs::path downloads = work / ("downloadTemp_" + row.offered);
    constexpr std::uintmax_t kFolderBound = 64 * 1024;
    std::uintmax_t largestFolder = 0;
    const auto watched = [&](const std::function<bool()>& done) {
      return [&, done] {
        largestFolder = std::max(largestFolder, size_while_changing(downloads));
        return done();
      };
    };
    // The window's event loop is watched all along too: a beat that comes late is a window that did not answer.
    QElapsedTimer sinceBeat;
    qint64 longestPause = 0;
    int beats = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
      longestPause = std::max(longestPause, sinceBeat.restart());
      ++beats;
    });
    // Lets the window lay out and draw what it shows now, and the beats after it arrive.
    const auto settle = [&] {
      const int seen = beats;
      EXPECT_TRUE(wait_until([&] { return beats >= seen + 20; }, 30000));
    };

    ASSERT_TRUE(reset_peak_memory());
    const long memoryBefore = peak_memory_mib();
    UpdateDlgParts parts = UpdateDlgParts::makeDefault();
    parts.checkTimeLimit = kCheckLimit;
    QElapsedTimer clock;
    clock.start();
    sinceBeat.start();
    beat.start(10);
    {
      QUpdateVersionDlg dialog(&config, std::move(parts));
      // The window never waits on the network: construction returns long before the check could have ended.
      EXPECT_LT(clock.elapsed(), kCheckLimit.count());
      EXPECT_EQ(dialog.shouldShow(), !row.autoCheck);
      QSignalSpy ended(&dialog, &QDialog::finished);
      if (dialog.shouldShow()) dialog.show();

      if (row.shownState == nullptr) {
        EXPECT_TRUE(wait_until(watched([&] { return !ended.isEmpty(); }),
                               row.withinMs - static_cast<int>(clock.elapsed())))
            << "the run did not end in time";
        EXPECT_FALSE(dialog.isVisible());
      } else {
        ASSERT_TRUE(wait_until(watched([&] { return dialog.isVisible() && pageState() == row.shownState; }),
                               row.withinMs - static_cast<int>(clock.elapsed())))
            << "visible " << dialog.isVisible() << ", state " << pageState().toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        settle();
        shoot(std::string("hostile_") + std::to_string(&row - rows) + "_" + row.shownState);
      }
      // The check's transfers stop at its time limit, so its worker ends too.
      EXPECT_TRUE(dialog.waitForWorkerForTest(5000));
      if (!row.picture.empty()) {
        EXPECT_TRUE(fs::exists(work / "adPixtureTemp" / "bomb.png")) << "the picture was fetched";
        EXPECT_FALSE(view()->pageRoot()->property("adEnabled").toBool()) << "a picture the page cannot show";
        EXPECT_FALSE(pageItem("adBox")->isVisible());
      }
      if (row.peakMemoryMib > 0) {
        EXPECT_LT(peak_memory_mib() - memoryBefore, row.peakMemoryMib) << "MiB more at the peak";
      }
      if (row.accept) {
        // What the signed release does not vouch for is refused while it downloads, before any install.
        click("updateNowButton");
        ASSERT_TRUE(wait_until(
            watched([] { return pageState() == "DOWNLOADSUCCESS" || refused(pageState()); }), 30000));
        if (pageState() == "DOWNLOADSUCCESS") {
          shoot(std::string("hostile_") + std::to_string(&row - rows) + "_DOWNLOADSUCCESS");
          click("installButton");
          wait_until([] { return pageState().startsWith("INSTALLSUCCESS") || pageState() == "INSTALLFAIL"; },
                     30000);
        }
        EXPECT_TRUE(refused(pageState())) << pageState().toStdString();
        EXPECT_TRUE(dialog.waitForWorkerForTest(5000));
        if (row.peakMemoryMib > 0) {
          EXPECT_LT(peak_memory_mib() - memoryBefore, row.peakMemoryMib) << "MiB more at the peak, downloading";
        }
      }
    }
    beat.stop();
    EXPECT_LT(longestPause, 1000) << "ms the window did not answer";
    EXPECT_EQ(read_tree(app), installed) << "nothing installed";
    EXPECT_FALSE(fs::exists(ran)) << "a setup ran";
    UpdateConfig after(configPath);
    ASSERT_TRUE(after.load());
    EXPECT_EQ(after.current_version, "1.5");
    EXPECT_LT(tree_size(downloads), kFolderBound);
    EXPECT_LT(largestFolder, kFolderBound) << "bytes in the download folder during the run";
  }
}

// Every text the service sends stays data. The list of changes names pictures, a link, style sheets (linked,
// imported, in style attributes and elements), backgrounds, an object, a frame and a drawing at a local server,
// pictures in data: and file: addresses, and pictures escaped as text; the page shows the formatting, the server is
// never contacted, and the page's engine refuses any request at all. Every other text of the page is plain.
TEST_F(HostileServiceTest, TextsOfTheServiceShowFormattingButLoadNothing) {
  QTcpServer local;
  ASSERT_TRUE(local.listen(QHostAddress::LocalHost));
  int contacts = 0;
  QObject::connect(&local, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = local.nextPendingConnection()) {
      ++contacts;
      socket->close();
    }
  });
  const std::string at = "http://127.0.0.1:" + std::to_string(local.serverPort()) + "/";
  const std::string changes =
      "<line>Version 2.0</line>"
      "<line>Faster <b>start</b> <img src=\"" + at + "bomb.png\" width=\"16\" height=\"16\"></line>"
      "<line><a href=\"" + at + "page\">More presets</a></line>"
      "<line><span style=\"background-image:url(" + at + "background.png)\">styled</span></line>"
      "<line><table background=\"" + at + "table.png\"><tr><td>in a table</td></tr></table></line>"
      "<line><link rel=\"stylesheet\" href=\"" + at + "sheet.css\">linked</line>"
      "<line><style>@import url(" + at + "imported.css); p { background: url(" + at + "p.png) }</style>sheet</line>"
      "<line><div style=\"background:url('" + at + "div.png')\">boxed</div></line>"
      "<line><object data=\"" + at + "object.svg\">object</object>"
      " <iframe src=\"" + at + "frame\">framed</iframe></line>"
      "<line><svg><image href=\"" + at + "svg.png\"/></svg>drawn</line>"
      "<line><img src=\"data:image/png;base64,iVBORw0KGgo=\"><img src=\"file:///etc/hostname\">local</line>"
      "<line>&lt;img src=\"" + at + "escaped.png\"&gt; &#60;img src=&#34;" + at + "numeric.png&#34;&#62;</line>";
  ASSERT_TRUE(write_picture_bomb(root / "pic.png", 8));
  const std::string routes =
      "{\"/version/\": [" + versions_answer("2.0") + "], \"/update/\": [" +
      text_answer("<update version=\"1.0\"><download value=\"" + service.url("rel/Kavrin_setup.exe") +
                  "\"/><baseurl value=\"" + service.url("rel/") + "\"/><changes><![CDATA[" + changes +
                  "]]></changes></update>") +
      "], \"/recommend/\": [" +
      text_answer("<recommend version=\"1.0\"><img>" + service.url("ads/pic.png") +
                  "</img><url>https://www.example/offer</url><title>&lt;img src=\"" + at +
                  "title.png\"&gt;Offer</title></recommend>") +
      "], \"/ads/pic.png\": [" + file_answer(root / "pic.png") + "]}";
  ASSERT_TRUE(service.script(routes));
  UpdateConfig config(configure(root / "texts"));
  ASSERT_TRUE(load_for_start(config));

  QUpdateVersionDlg dialog(&config);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ASSERT_TRUE(waitForState("NOTDOWNLOAD"));
  ASSERT_TRUE(wait_until([] { return pageItem("changesText")->isVisible(); }, 5000));
  shoot("service_texts_NOTDOWNLOAD");  // drawn: the list of changes is laid out with whatever it names

  const QString shown = text("changesText");
  EXPECT_TRUE(shown.contains("Faster <b>start</b>")) << shown.toStdString();
  for (const char* kept : {"More presets", "styled", "in a table", "linked", "sheet", "boxed", "object", "framed",
                           "drawn", "local"}) {
    EXPECT_TRUE(shown.contains(kept)) << kept;
  }
  for (const char* dropped : {"<img", "<a ", "href", "url(", "background=", "<link", "<table", "@import", "<style",
                              "<object", "<iframe", "<svg", "<image", "data:", "file:"}) {
    EXPECT_FALSE(shown.contains(dropped)) << dropped << " in " << shown.toStdString();
  }
  // The page's engine itself: a request for the local server fails at once, without reaching it.
  QNetworkAccessManager* network = view()->engine()->networkAccessManager();
  ASSERT_NE(network, nullptr);
  QNetworkReply* probe = network->get(QNetworkRequest(QUrl(QString::fromStdString(at + "probe.png"))));
  ASSERT_TRUE(wait_until([&] { return probe->isFinished(); }, 5000));
  EXPECT_NE(probe->error(), QNetworkReply::NoError);
  probe->deleteLater();
  EXPECT_EQ(contacts, 0) << "the local server was contacted";

  // Versions and every other text are plain; only the list of changes is rich text.
  for (QQuickItem* item : view()->pageRoot()->findChildren<QQuickItem*>()) {
    if (!item->inherits("QQuickText") || item->objectName() == "changesText") continue;
    EXPECT_EQ(item->property("textFormat").toInt(), static_cast<int>(Qt::PlainText))
        << "\"" << item->property("text").toString().toStdString() << "\"";
  }
  dialog.reject();
  EXPECT_TRUE(dialog.waitForWorkerForTest(5000));
  EXPECT_EQ(contacts, 0) << "the local server was contacted";
}

// The recommendation picture lies in the working folder under the name the service gave it: whatever bytes the
// folder's path or that name hold (a "#", "?" or "%" that a web address would read as its own parts, bytes that
// are no UTF-8 text), the page shows that very file, and a name that reads as another path once decoded never
// shows another file.
TEST_F(HostileServiceTest, TheRecommendationPictureIsShownWhateverItsPath) {
  ASSERT_TRUE(write_picture_bomb(root / "pic.png", 8));
  // A red picture at the path a decoded "..%2F..%2Fother.png" names: it must not be shown instead.
  QImage other(8, 8, QImage::Format_RGB32);
  other.fill(Qt::red);
  QByteArray otherPng;
  QBuffer buffer(&otherPng);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && other.save(&buffer, "PNG"));
  const struct {
    const char* folder;  // the working folder's name
    const char* name;    // the picture's name in its address, and so in the working folder
  } rows[] = {
      {"plain", "pic.png"},
      {"C# and 100%25 sure?", "pic.png"},
      {"\xFF\xFE latin-1 \xE4", "pic.png"},
      {"plain", "pic%231.png"},
      {"plain", "..%2F..%2Fother.png"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.folder) + " / " + row.name);
    const fs::path base = root / ("picture" + std::to_string(&row - rows)) / row.folder;
    write_files(base, {{"other.png", otherPng.toStdString()}});
    const std::string address = "ads/" + std::string(row.name);
    ASSERT_TRUE(service.script(
        "{\"/version/\": [" + versions_answer("2.0") + "], \"/update/\": [" +
        update_answer(service.url("rel/"), service.url("rel/Kavrin_setup.exe")) + "], \"/recommend/\": [" +
        text_answer("<recommend version=\"1.0\"><img>" + service.url(address) +
                    "</img><url>https://www.example/offer</url><title>Offer</title></recommend>") +
        "], \"/ads/*\": [" + file_answer(root / "pic.png") + "]}"));
    UpdateConfig config(configure(base));
    ASSERT_TRUE(load_for_start(config));
    QUpdateVersionDlg dialog(&config);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(waitForState("NOTDOWNLOAD"));
    ASSERT_TRUE(fs::exists(base / "work" / "adPixtureTemp" / row.name)) << "the picture was fetched";
    QQuickItem* picture = pageItem("adImage");
    // Shown, and loaded (Image.Ready) once no longer loading.
    EXPECT_TRUE(wait_until([&] { return pageItem("adBox")->isVisible() && picture->property("status") != 2; }, 5000));
    EXPECT_EQ(picture->property("status").toInt(), 1) << "the picture did not load";
    // The fetched picture is black: the middle of the box is drawn black, not red nor left blank.
    const QImage shown = view()->grabWindow();
    const QPointF centre = picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2));
    EXPECT_EQ(shown.pixelColor(centre.toPoint()).name().toStdString(), "#000000") << "not the fetched picture";
    dialog.reject();
    EXPECT_TRUE(dialog.waitForWorkerForTest(5000));
  }
}

// A check the user asked for is stuck in one of its transfers until its time runs out. "Try again" then reaches
// the service at once: the stop that ends the stuck transfer reaches every kind of transfer, the service's
// requests (which would otherwise run on for 30 seconds, and be tried again) as well as the downloads.
TEST_F(HostileServiceTest, TryAgainAfterACheckStuckInAnyTransferAsksTheServiceAtOnce) {
  using std::chrono::milliseconds;
  constexpr milliseconds kCheckLimit{3000};
  constexpr int kAtOnceMs = 5000;
  ASSERT_TRUE(write_picture_bomb(root / "pic.png", 8));
  const std::string versions = versions_answer("2.0");
  const std::string update = update_answer(service.url("rel/"), service.url("rel/Kavrin_setup.exe"));
  const std::string recommend = text_answer("<recommend version=\"1.0\"><img>" + service.url("ads/pic.png") +
                                            "</img><url>https://www.example/offer</url><title>Offer</title>"
                                            "</recommend>");
  const std::string picture = file_answer(root / "pic.png");
  const std::string missing = "{\"status\": 404}";
  // The first answer of a route trickles its body at a byte a second; later ones are whole.
  const auto trickling = [](const std::string& answer) {
    return answer.substr(0, answer.size() - 1) + ", \"fault\": \"trickle\", \"rate\": 1}";
  };
  struct Row {
    const char* stuck;   // the route whose first answer trickles
    std::string answer;  // its answer, trickled
    std::string later;   // the answers after it
  } rows[] = {
      {"/version/", versions, versions},
      {"/update/", update, update},
      {"/recommend/", recommend, recommend},
      {"/ads/pic.png", picture, picture},
      {"/rel/update.release", "{\"size\": 4096}", missing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stuck);
    std::map<std::string, std::string> answers = {{"/version/", versions}, {"/update/", update},
                                                  {"/recommend/", recommend}, {"/ads/pic.png", picture},
                                                  {"/rel/*", missing}};
    answers[row.stuck] = trickling(row.answer) + ", " + row.later;
    std::string routes;
    for (const auto& [path, list] : answers) {
      routes += (routes.empty() ? "" : ", ") + zovtest::json_string(path) + ": [" + list + "]";
    }
    ASSERT_TRUE(service.script("{" + routes + "}"));
    UpdateConfig config(configure(root / ("try_again" + std::to_string(&row - rows))));
    ASSERT_TRUE(load_for_start(config));

    UpdateDlgParts parts = UpdateDlgParts::makeDefault();
    parts.checkTimeLimit = kCheckLimit;
    QUpdateVersionDlg dialog(&config, std::move(parts));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(waitForState("CHECKINGFAIL", 3 * static_cast<int>(kCheckLimit.count())));
    const auto versionRequests = [&] {
      int count = 0;
      for (const auto& request : service.requests()) count += request.path == "/version/";
      return count;
    };
    ASSERT_EQ(versionRequests(), 1);
    QElapsedTimer sinceClick;
    click("retryCheckButton");
    sinceClick.start();
    ASSERT_TRUE(wait_until([&] { return versionRequests() >= 2; }, 40000));
    EXPECT_LT(sinceClick.elapsed(), kAtOnceMs) << "ms from \"Try again\" to the service";
    EXPECT_TRUE(waitForState("NOTDOWNLOAD")) << pageState().toStdString();
    EXPECT_TRUE(dialog.waitForWorkerForTest(10000));
    dialog.reject();
  }
}

// A download stuck in a file that trickles at a byte a second: "Cancel" and the window's close button end the
// run at once, and the worker that downloads stops with it instead of waiting for the file.
TEST_F(HostileServiceTest, LeavingAStuckDownloadStopsItAtOnce) {
  const fs::path ran = root / "setup_ran.txt";
  const fs::path current = root / "current";
  ASSERT_TRUE(publish_signed_release(current, "2.0", {{"bin/core.txt", "core 2.0\n"}}, keyPem(), ran));
  const std::string stuck = "{\"size\": 4096, \"fault\": \"trickle\", \"rate\": 1}";
  const struct {
    const char* what;
    std::map<std::string, std::string> replaced;  // the stuck file (and what else differs)
    const char* button;
  } rows[] = {
      {"a package, cancelled", {{"bin.uppkg", stuck}}, "cancelDownloadButton"},
      {"a package, window closed", {{"bin.uppkg", stuck}}, "closeButton"},
      {"the setup, cancelled", {{"update.xml", "{\"status\": 404}"}, {"Kavrin_setup.exe", stuck}},
       "cancelDownloadButton"},
      {"the setup, window closed", {{"update.xml", "{\"status\": 404}"}, {"Kavrin_setup.exe", stuck}},
       "closeButton"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(service.script("{\"/version/\": [" + versions_answer("2.0") + "], \"/update/\": [" +
                               update_answer(service.url("rel/"), service.url("rel/Kavrin_setup.exe")) + "], " +
                               served(current, row.replaced) + "}"));
    const fs::path base = root / ("stuck" + std::to_string(&row - rows));
    UpdateConfig config(configure(base));
    ASSERT_TRUE(load_for_start(config));
    // The installed 1.5 with its list, so that the release is installed by packages.
    write_files(base / "app", {{"bin/core.txt", "core 1.5\n"}});
    ASSERT_TRUE(publish(base / "app", base / "installed_packages", ""));
    fs::copy_file(base / "installed_packages" / "update.xml", base / "app" / "update.xml");
    QUpdateVersionDlg dialog(&config);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(waitForState("NOTDOWNLOAD"));
    click("updateNowButton");
    ASSERT_TRUE(waitForState("DOWNLOAD", 5000));
    // The stuck file has begun.
    const std::string name = row.replaced.rbegin()->first;
    ASSERT_TRUE(wait_until(
        [&] {
          for (const auto& request : service.requests()) {
            if (request.path == "/rel/" + name) return true;
          }
          return false;
        },
        10000))
        << [&] {
             std::string paths;
             for (const auto& request : service.requests()) paths += " " + request.path;
             return paths;
           }();
    click(row.button);
    EXPECT_TRUE(wait_until([&] { return !dialog.isVisible(); }, 2000)) << "the window stayed";
    EXPECT_TRUE(dialog.waitForWorkerForTest(3000)) << "the download went on";
    EXPECT_FALSE(fs::exists(ran));
  }
}

// The publisher fixed a package of the offered version and signed its release again, after an earlier start had
// fetched the first signing and failed to download the package. The next start downloads the fixed package under
// the new signing and installs it, also when the fix adds a package; the old package served again under the new
// signing is still refused, and so is a new signing that names another version than the one offered.
TEST_F(HostileServiceTest, AVersionSignedAgainAfterAFixIsInstalled) {
  const fs::path first = root / "first";
  write_files(root / "first_files", {{"bin/core.txt", "core 2.0\n"}, {"data.txt", "data\n"}});
  ASSERT_TRUE(publish(root / "first_files", first, keyPem(), "2.0"));
  const FileSet fixed = {{"bin/core.txt", "core 2.0, with the fix\n"}, {"data.txt", "data\n"}};
  FileSet fixedWithMore = fixed;
  fixedWithMore["extra.txt"] = "a package more\n";
  const auto serve = [&](const fs::path& folder, const std::map<std::string, std::string>& replaced) {
    return service.script("{\"/version/\": [" + versions_answer("2.0") + "], \"/update/\": [" +
                          update_answer(service.url("rel/"), service.url("rel/Kavrin_setup.exe")) + "], " +
                          served(folder, replaced) + "}");
  };
  const auto descriptionFetches = [&] {
    int count = 0;
    for (const auto& request : service.requests()) count += request.path == "/rel/update.release";
    return count;
  };
  // One start of the updater: the user's actions once the offer is shown.
  const auto start = [&](const std::string& configPath, const std::function<void()>& user) {
    UpdateConfig config(configPath);
    ASSERT_TRUE(load_for_start(config));
    QUpdateVersionDlg dialog(&config);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(waitForState("NOTDOWNLOAD"));
    user();
    EXPECT_TRUE(dialog.waitForWorkerForTest(10000));
  };

  const struct {
    const char* what;
    FileSet files;          // the release as signed the second time
    const char* signedAs;   // the version its description names
    // answers of the second signing replaced; "first:" + name stands for the first signing's file of that name
    std::map<std::string, std::string> replaced;
    bool installed;
  } rows[] = {
      {"the fixed package", fixed, "2.0", {}, true},
      // First the fixed package (refused under the first signing), then the old one again under the second.
      {"the old package again", fixed, "2.0", {{"bin.uppkg", "second, first"}}, false},
      // The fix adds a package: the decision made again on the new list downloads it too, and the copier, which
      // reads the copy list saved with it, places it.
      {"a fix that adds a package", fixedWithMore, "2.0", {}, true},
      // Signed again as another version than the one offered: refused as a replay.
      {"signed again as another version", fixed, "2.0.1", {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path base = root / ("signed_again" + std::to_string(&row - rows));
    const fs::path app = base / "app", work = base / "work", second = base / "second";
    write_files(base / "second_files", row.files);
    ASSERT_TRUE(publish(base / "second_files", second, keyPem(), row.signedAs));
    std::map<std::string, std::string> replaced;
    for (const auto& [name, answer] : row.replaced) {
      replaced[name] = file_answer(second / name) + ", " + file_answer(first / name);
    }
    const std::string configPath = configure(base);
    write_files(app, {{"bin/core.txt", "core 1.5\n"}, {"data.txt", "data\n"}});
    ASSERT_TRUE(publish(app, base / "installed_packages", ""));
    fs::copy_file(base / "installed_packages" / "update.xml", app / "update.xml");
    const FileSet installed = read_tree(app);

    // An earlier start fetched the first signing, whose package could not be downloaded then.
    ASSERT_TRUE(serve(first, {{"bin.uppkg", "{\"status\": 404}"}}));
    start(configPath, [] {
      click("updateNowButton");
      ASSERT_TRUE(waitForState("DOWNLOADFAIL"));
      click("cancelDownloadButton");
    });
    ASSERT_TRUE(fs::exists(work / "downloadTemp_2.0" / "update.release"));

    ASSERT_TRUE(serve(second, replaced));
    start(configPath, [&] {
      click("updateNowButton");
      ASSERT_TRUE(wait_until([] { return pageState() == "DOWNLOADSUCCESS" || refused(pageState()); }, 30000));
      if (!row.installed) {
        EXPECT_TRUE(refused(pageState())) << pageState().toStdString();
        return;
      }
      ASSERT_EQ(pageState(), "DOWNLOADSUCCESS");
      click("installButton");
      EXPECT_TRUE(waitForState("INSTALLSUCCESS"));
    });
    EXPECT_EQ(descriptionFetches(), 1) << "the description is fetched once more, and only once";
    UpdateConfig after(configPath);
    ASSERT_TRUE(after.load());
    if (row.installed) {
      FileSet placed = read_tree(app);
      for (const auto& [path, content] : row.files) EXPECT_EQ(placed[path], content) << path;
      EXPECT_EQ(read_text(app / "update.xml"), read_text(second / "update.xml"));
      EXPECT_EQ(after.current_version, "2.0");
    } else {
      EXPECT_EQ(read_tree(app), installed) << "nothing installed";
      EXPECT_EQ(after.current_version, "1.5");
    }
  }
}

}  // namespace

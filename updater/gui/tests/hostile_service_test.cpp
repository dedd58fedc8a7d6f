// Hostile publications met by the dialog: the real window, the real update check and update engine against the
// fake service. Each row asserts that nothing is installed or run, the installed version stays, the download
// folder stays small all along, the window never waits on the network, and the run ends or shows its outcome in
// time; the test process living through every row shows that none of them crashes it.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "updater/gui/qupdate_version_dlg.h"
#include "updater/gui/tests/e2e_support.h"
#include "updater/util/update_config.h"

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

// ---- the table ----

class HostileServiceTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    publicKey = make_publisher_key(root / "publisher.pem");
    ASSERT_FALSE(publicKey.empty());
  }
  std::string publicKey;
};

TEST_F(HostileServiceTest, PublicationsThatMustNotHangOrFloodTheDialog) {
  using std::chrono::milliseconds;
  constexpr milliseconds kCheckLimit{3000};
  const fs::path bomb = root / "bomb.png";
  ASSERT_TRUE(write_picture_bomb(bomb, 20000));
  ASSERT_LT(fs::file_size(bomb), 4u * 1024 * 1024);

  const fs::path hugeList = root / "huge_update.xml";
  ASSERT_TRUE(write_large_file(hugeList, 70u << 20));
  const std::string junkSignature = text_answer(std::string(64, 's'));

  const std::string trickle = "{\"size\": 4096, \"fault\": \"trickle\", \"rate\": 2}";
  const std::string endless = "{\"fault\": \"endless\", \"length\": false}";
  struct Row {
    const char* name;
    bool autoCheck;
    std::string files;       // the answer for every file under "rel/"; empty: none (404)
    std::string list;        // the answer for "rel/update.xml" and ...
    std::string signature;   // ... for "rel/update.xml.sig"; empty: the one for every file
    std::string picture;     // the answer for the recommendation picture; empty: no recommendation
    const char* shownState;  // what the window shows at the end; null: the run ends without a window
    int withinMs;            // from the dialog's construction
    long peakMemoryMib;      // the largest growth of the resident memory allowed; 0: not measured
  } rows[] = {
      {"list trickling at 2 B/s, automatic check", true, trickle, "", "", "", nullptr, 3000 + 4000, 0},
      {"list trickling at 2 B/s, check asked for", false, trickle, "", "", "", "CHECKINGFAIL", 3000 + 4000, 0},
      {"picture bomb of 20000 x 20000 pixels", true, "", "", "", file_answer(bomb), "NOTDOWNLOAD", 20000, 150},
      // Both end at their caps long before the check's time limit, which would show the check as failed.
      {"signature without end", false, "", text_answer("<Config version=\"2.0\"/>"), endless, "", "NOTDOWNLOAD",
       static_cast<int>(kCheckLimit.count()), 0},
      {"list of 70 MiB", false, "", file_answer(hugeList), junkSignature, "", "NOTDOWNLOAD",
       static_cast<int>(kCheckLimit.count()), 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path base = root / ("row" + std::to_string(&row - rows));
    const fs::path app = base / "app", work = base / "work";
    write_files(app, {{"bin/core.txt", "core 1.0\n"},
                      {"update.xml", "<?xml version=\"1.0\" ?>\n<Config version=\"1.0\"/>\n"}});
    fs::create_directories(work);
    const FileSet installed = read_tree(app);

    std::string routes = "{\"/version/\": [" + versions_answer("2.0") + "], \"/update/\": [" +
                         update_answer(service.url("rel/"), service.url("rel/Kavrin_setup.exe")) + "]";
    if (!row.files.empty()) routes += ", \"/rel/*\": [" + row.files + "]";
    if (!row.list.empty()) routes += ", \"/rel/update.xml\": [" + row.list + "]";
    if (!row.signature.empty()) routes += ", \"/rel/update.xml.sig\": [" + row.signature + "]";
    if (!row.picture.empty()) {
      routes += ", \"/recommend/\": [" +
                text_answer("<recommend version=\"1.0\"><img>" + service.url("ads/bomb.png") +
                            "</img><url>https://www.example/offer</url><title>Offer</title></recommend>") +
                "], \"/ads/bomb.png\": [" + row.picture + "]";
    }
    ASSERT_TRUE(service.script(routes + "}"));

    const std::string configPath = (work / "update_config.xml").string();
    std::ofstream(configPath) << "<?xml version=\"1.0\" ?>\n<run_config>\n  <current_run_config app_path=\""
                              << app.string() << "/\" product_name=\"Kavrin\" client_type=\"zov\" "
                              << "current_version=\"1.0\" current_version_type=\"Official\" auto_check=\""
                              << (row.autoCheck ? "true" : "false") << "\" allow_beta=\"false\" "
                              << "generate_log=\"true\" app_transfer_name=\"ZovCopy\" language_name=\"English\" "
                              << "down_url=\"https://www.example/\" service_url=\"" << service.baseUrl()
                              << "\" update_public_key=\"" << publicKey << "\" />\n</run_config>\n";
    UpdateConfig config(configPath);
    ASSERT_TRUE(config.load());
    config.update_temp_path = work.string() + "/";

    // The download folder is watched all along: a file that is removed after its check must not have filled
    // the disk before.
    const fs::path downloads = work / "downloadTemp_2.0";
    constexpr std::uintmax_t kFolderBound = 64 * 1024;
    std::uintmax_t largestFolder = 0;
    const auto watched = [&](const std::function<bool()>& done) {
      return [&, done] {
        largestFolder = std::max(largestFolder, size_while_changing(downloads));
        return done();
      };
    };

    ASSERT_TRUE(reset_peak_memory());
    const long memoryBefore = peak_memory_mib();
    UpdateDlgParts parts = UpdateDlgParts::makeDefault();
    parts.checkTimeLimit = kCheckLimit;
    QElapsedTimer clock;
    clock.start();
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
    }
    EXPECT_EQ(read_tree(app), installed) << "nothing installed or run";
    UpdateConfig after(configPath);
    ASSERT_TRUE(after.load());
    EXPECT_EQ(after.current_version, "1.0");
    EXPECT_LT(tree_size(downloads), kFolderBound);
    EXPECT_LT(largestFolder, kFolderBound) << "bytes in the download folder during the run";
  }
}

}  // namespace

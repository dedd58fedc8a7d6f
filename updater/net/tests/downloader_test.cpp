// The downloader against the fake service: complete and partial files, resume, faults, cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net_test_support.h"
#include "updater/net/downloader.h"

namespace {

using nettest::read_file;
using nettest::write_file;
using zovtest::generated_bytes;

// These match the scripts' "size": 5000 and "seed": 7, so content() equals what the fake service
// sends for a.zip.
constexpr int file_size = 5000;
constexpr int seed = 7;

// The fake service and the download folder come from nettest::ServiceTest; each test scripts the
// answers per path.
class DownloaderTest : public nettest::ServiceTest {
 protected:
  // Appends an item for "/files/<name>" with the given expected size (0: unknown).
  UpdateItem& addItem(const std::string& name, double total) {
    UpdateItem item;
    item.name = name;
    item.folder = folderText();
    item.url = service.url("files/" + name);
    item.total = total;
    // An expected total of 0 marks the size as unknown, the case every row with total 0 exercises.
    item.size_unknown = total == 0;
    items.push_back(item);
    // The reference lets a test adjust the item, as with folder or size_cap, but it holds only
    // until the next push_back may reallocate items.
    return items.back();
  }
  std::string content(int size = file_size) { return generated_bytes(size, seed); }
  std::string finalFile(const std::string& name) { return read_file(folder / name); }
  bool exists(const std::string& name) { return std::filesystem::exists(folder / name); }
  // The Range headers of the requests for `name`, in order ("" for a request without one).
  std::vector<std::string> ranges(const std::string& name) {
    std::vector<std::string> out;
    // Only requests whose path is exactly "/files/<name>" are kept, so another item's requests
    // never mix in.
    for (const auto& request : service.requests()) {
      if (request.path == "/files/" + name) out.push_back(request.range);
    }
    return out;
  }

  // items and item_lock are declared before downloader, so they are built first and the Downloader
  // is handed members that already exist.
  std::vector<UpdateItem> items;
  std::mutex item_lock;
  Downloader downloader{items, item_lock};
};

// The file arrives whole under its final name and no "_temp" file remains.
TEST_F(DownloaderTest, CompleteDownload) {
  ASSERT_TRUE(service.script(R"({"/files/a.zip": [{"size": 5000, "seed": 7}]})"));
  addItem("a.zip", file_size);
  EXPECT_EQ(downloader.run(), 0);
  EXPECT_TRUE(items[0].done);
  EXPECT_TRUE(items[0].valid);
  EXPECT_EQ(items[0].done_bytes, file_size);
  EXPECT_EQ(finalFile("a.zip"), content());
  EXPECT_FALSE(exists("a.zip_temp"));
  EXPECT_TRUE(nettest::LogCapture::instance().contains("Start download file: a.zip"));
  EXPECT_TRUE(nettest::LogCapture::instance().contains("Downloaded file: a.zip, 5000 bytes"));
  // The log tells the user what happened; libcurl's trace of how is for a developer's debug output.
  EXPECT_FALSE(nettest::LogCapture::instance().contains("curl: "));
}

TEST_F(DownloaderTest, FilesAlreadyOnDisk) {
  ASSERT_TRUE(service.script(R"({"/files/a.zip": [{"size": 5000, "seed": 7}]})"));
  struct Row {
    const char* name;
    std::string final_file;
    std::string partial_file;  // "-" for none
    double total;
    std::vector<std::string> ranges;  // Range headers the service must see
  };
  // A final file of the right or unknown size is kept with no request; one of the wrong size is
  // fetched again without a Range; a 1000-byte partial resumes at "bytes=1000-"; a partial above
  // the total is fetched afresh; a complete partial asks "bytes=5000-" and the 416 answer finishes
  // it.
  const Row rows[] = {
      {"final file of the right size", content(), "-", file_size, {}},
      {"final file of unknown size", "anything", "-", 0, {}},
      {"final file of the wrong size", content(1234), "-", file_size, {""}},
      {"partial smaller than total", "", content(1000), file_size, {"bytes=1000-"}},
      {"partial larger than total", "", content(6000), file_size, {""}},
      {"partial of unknown size", "", content(1000), 0, {"bytes=1000-"}},
      {"partial complete (416)", "", content(), file_size, {"bytes=5000-"}},
      {"partial complete, size unknown (416)", "", content(), 0, {"bytes=5000-"}},
  };
  for (const Row& row : rows) {
    // Each row resets the script, both files and the item list, so no row sees an earlier row's
    // state.
    ASSERT_TRUE(service.script(R"({"/files/a.zip": [{"size": 5000, "seed": 7}]})"));
    items.clear();
    std::filesystem::remove(folder / "a.zip");
    std::filesystem::remove(folder / "a.zip_temp");
    if (!row.final_file.empty()) write_file(folder / "a.zip", row.final_file);
    if (row.partial_file != "-") write_file(folder / "a.zip_temp", row.partial_file);
    addItem("a.zip", row.total);
    downloader.run();
    EXPECT_TRUE(items[0].done) << row.name;
    EXPECT_TRUE(items[0].valid) << row.name;
    EXPECT_EQ(ranges("a.zip"), row.ranges) << row.name;
    // Only the row whose final file of unknown size holds "anything" skips these checks, since
    // that file is kept unchecked.
    if (row.total != 0 || row.final_file.empty()) {
      EXPECT_EQ(finalFile("a.zip"), content()) << row.name;
      EXPECT_EQ(items[0].total, file_size) << row.name;
    }
    EXPECT_FALSE(exists("a.zip_temp")) << row.name;
  }
}

TEST_F(DownloaderTest, UnknownSizeTakesTheServersLength) {
  // Resumed from 1000 bytes while the server reports 4000 remaining: the total becomes 5000.
  ASSERT_TRUE(service.script(R"({"/files/u.xml": [{"size": 5000, "seed": 7}],
                                 "/files/n.xml": [{"size": 300, "seed": 7, "length": false}]})"));
  write_file(folder / "u.xml_temp", content(1000));
  addItem("u.xml", 0);
  addItem("n.xml", 0);  // no length at all: the finished transfer gives the size
  downloader.run();
  EXPECT_EQ(items[0].total, file_size);
  // The resume offset is the length of the 1000-byte partial file the transfer continued from.
  EXPECT_EQ(items[0].resume_offset, 1000);
  EXPECT_TRUE(items[0].valid);
  EXPECT_EQ(finalFile("u.xml"), content());
  EXPECT_TRUE(items[1].done);
  EXPECT_TRUE(items[1].valid);
  // With no length sent, the total is the 300 bytes actually received.
  EXPECT_EQ(items[1].total, 300);
  EXPECT_EQ(finalFile("n.xml"), content(300));
}

TEST_F(DownloaderTest, FailuresKeepNothingWrong) {
  struct Row {
    const char* name;
    std::string answer;
    bool done;
    bool valid;
    std::string partial_after;  // "-" when no partial file may stay
    const char* log_text;
  };
  // "" demands an empty partial file and "-" none at all; a short body finishes but is invalid, a
  // cut body keeps its 1200 bytes for a resume, and a redirect to a file address is not followed.
  const Row rows[] = {
      {"error status", R"({"status": 404, "body": "<html>not found</html>"})", false, false, "", "HTTP status 404"},
      {"server sends more than the size", R"({"size": 6000, "seed": 7})", false, false, "-", "more data"},
      {"server sends less than the size", R"({"size": 3000, "seed": 7})", true, false, "-",
       "not the expected 5000 bytes"},
      {"connection closed without reply", R"({"fault": "close"})", false, false, "", "Failed download file: a.zip"},
      {"body cut after 1200 bytes", R"({"size": 5000, "seed": 7, "fault": "cut", "cut_after": 1200})", false, false,
       content(1200), "Failed download file: a.zip"},
      {"redirect to a file address", R"({"redirect": "file:///etc/hostname"})", false, false, "",
       "Failed download file: a.zip"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(service.script(R"({"/files/a.zip": [)" + row.answer + "]}"));
    items.clear();
    std::filesystem::remove(folder / "a.zip");
    std::filesystem::remove(folder / "a.zip_temp");
    addItem("a.zip", file_size);
    downloader.run();
    EXPECT_EQ(items[0].done, row.done) << row.name;
    EXPECT_EQ(items[0].valid, row.valid) << row.name;
    // The final file must be absent only for unfinished rows; the short-body row, which finishes,
    // is not checked here.
    if (!row.done) {
      EXPECT_FALSE(exists("a.zip")) << row.name;
    }
    if (row.partial_after == "-") {
      EXPECT_FALSE(exists("a.zip_temp")) << row.name;
    } else {
      EXPECT_EQ(read_file(folder / "a.zip_temp"), row.partial_after) << row.name;
    }
    EXPECT_TRUE(nettest::LogCapture::instance().contains(row.log_text)) << row.name;
  }
}

TEST_F(DownloaderTest, ItemsOfUnknownSizeStopAtTheirCap) {
  struct Row {
    const char* name;
    std::string answer;
    std::string partial;  // the partial file before the run; empty: none
    bool valid;
  };
  // With a 1024-byte cap, anything longer fails: announced, unannounced, endless, or 1000 resumed
  // bytes plus 100 more; exactly 1024 bytes passes, and the row with a 1100-byte partial expects a
  // valid 1024-byte file.
  const Row rows[] = {
      {"announced length above the cap", R"({"size": 1025})", "", false},
      {"no length, more than the cap", R"({"size": 1025, "length": false})", "", false},
      {"a body without end", R"({"fault": "endless", "length": false})", "", false},
      {"resumed past the cap", R"({"size": 1100})", content(1000), false},
      {"partial file above the cap", R"({"size": 1024})", content(1100), true},
      {"exactly the cap", R"({"size": 1024, "length": false})", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Restarting the capture keeps an earlier row's "more data" line from satisfying this row's
    // check.
    nettest::LogCapture::instance().start();  // this row's lines only
    ASSERT_TRUE(service.script(R"({"/files/a.sig": [)" + row.answer + "]}"));
    items.clear();
    std::filesystem::remove(folder / "a.sig");
    std::filesystem::remove(folder / "a.sig_temp");
    if (!row.partial.empty()) write_file(folder / "a.sig_temp", row.partial);
    // The cap is set through the returned reference before run() reads the item.
    addItem("a.sig", 0).size_cap = 1024;
    downloader.run();
    EXPECT_EQ(items[0].valid, row.valid);
    if (row.valid) {
      EXPECT_EQ(std::filesystem::file_size(folder / "a.sig"), 1024u);
    } else {
      EXPECT_FALSE(exists("a.sig"));
      EXPECT_FALSE(exists("a.sig_temp")) << "a file past its cap is not kept for a resume";
      EXPECT_TRUE(nettest::LogCapture::instance().contains("more data than the 1024 bytes allowed"));
    }
  }
}

TEST_F(DownloaderTest, CutConnectionResumesWithTheRightRange) {
  // The first answer is cut after 3000 bytes and the second is whole, so the second run must
  // resume with "bytes=3000-".
  ASSERT_TRUE(service.script(R"({"/files/a.zip": [{"size": 5000, "seed": 7, "fault": "cut", "cut_after": 3000},
                                                  {"size": 5000, "seed": 7}]})"));
  addItem("a.zip", file_size);
  downloader.run();
  // ASSERT stops the test here, because the resume checks make sense only after a cut.
  ASSERT_FALSE(items[0].done);
  EXPECT_EQ(read_file(folder / "a.zip_temp"), content(3000));
  downloader.run();
  EXPECT_TRUE(items[0].done);
  EXPECT_TRUE(items[0].valid);
  EXPECT_EQ(finalFile("a.zip"), content());
  EXPECT_EQ(ranges("a.zip"), (std::vector<std::string>{"", "bytes=3000-"}));
}

TEST_F(DownloaderTest, ServerWithoutRangesStartsAfresh) {
  // With "ranges": false the service ignores the Range; the ranges check shows a first request
  // with "bytes=1000-" and then one without, and the file is the whole content, not the partial
  // with more appended.
  ASSERT_TRUE(service.script(R"({"/files/a.zip": [{"size": 5000, "seed": 7, "ranges": false}]})"));
  write_file(folder / "a.zip_temp", content(1000));
  addItem("a.zip", file_size);
  downloader.run();
  EXPECT_TRUE(items[0].done);
  EXPECT_TRUE(items[0].valid);
  EXPECT_EQ(finalFile("a.zip"), content());
  EXPECT_EQ(ranges("a.zip"), (std::vector<std::string>{"bytes=1000-", ""}));
}

TEST_F(DownloaderTest, PartialLargerThanTheServersFileIsDropped) {
  ASSERT_TRUE(service.script(R"({"/files/a.zip": [{"size": 5000, "seed": 7}]})"));
  write_file(folder / "a.zip_temp", content(6000));
  // With the size unknown, only the server's answer shows the 6000-byte partial is too big; the
  // first run drops it unfinished and the second downloads from scratch.
  addItem("a.zip", 0);
  downloader.run();
  EXPECT_FALSE(items[0].done);
  EXPECT_FALSE(exists("a.zip_temp"));  // a later run starts afresh
  downloader.run();
  EXPECT_TRUE(items[0].valid);
  EXPECT_EQ(finalFile("a.zip"), content());
}

TEST_F(DownloaderTest, CancelEndsAStalledTransferAndKeepsThePartialFile) {
  ASSERT_TRUE(service.script(
      R"({"/files/a.zip": [{"size": 5000, "seed": 7, "fault": "stall", "cut_after": 1000, "stall_seconds": 20}]})"));
  addItem("a.zip", file_size);
  std::atomic<bool> finished{false};
  // The thread polls done_bytes under item_lock every 10 ms, at most 1000 times (about 10 s), then
  // cancels either way; finished ends the polling once run() has returned.
  std::thread canceller([&] {
    for (int i = 0; i < 1000 && !finished.load(); ++i) {
      {
        std::lock_guard<std::mutex> hold(item_lock);
        if (items[0].done_bytes >= 1000) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Downloader::cancel(true);
  });
  const auto start = std::chrono::steady_clock::now();
  downloader.run();
  finished.store(true);
  canceller.join();
  // cancel() is called on the class, not on an object, and is reset here after the join, so a true
  // value does not carry into later runs.
  Downloader::cancel(false);
  // The stall lasts 20 s, so ending within 10 s shows the cancel ended the transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(items[0].done);
  EXPECT_EQ(read_file(folder / "a.zip_temp"), content(1000));
}

TEST_F(DownloaderTest, StalledTransferFailsAfterTheLowSpeedTime) {
  ASSERT_TRUE(service.script(
      R"({"/files/a.zip": [{"size": 5000, "seed": 7, "fault": "stall", "cut_after": 500, "stall_seconds": 30}]})"));
  // These limits make run() give up on the stalled transfer well before the 30-second stall ends.
  downloader.setLimits(DownloadLimits{1, 1, 2});
  addItem("a.zip", file_size);
  const auto start = std::chrono::steady_clock::now();
  downloader.run();
  // libcurl averages the speed over a few seconds before the low-speed time starts to count; the stall lasts 30.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(items[0].done);
  // The 500 bytes received before the stall stay in the partial file.
  EXPECT_EQ(read_file(folder / "a.zip_temp"), content(500));
}

TEST_F(DownloaderTest, UnopenablePartialEndsTheRun) {
  ASSERT_TRUE(service.script(R"({"/files/a.zip": [{"size": 100, "seed": 7}], "/files/c.zip": [{"size": 100}]})"));
  addItem("a.zip", 100);
  // b.zip's folder does not exist, so its partial file cannot be opened; a.zip before it finishes,
  // while c.zip after it is never requested.
  addItem("b.zip", 100).folder = folderText() + "missing/";
  addItem("c.zip", 100);
  downloader.run();
  EXPECT_TRUE(items[0].valid);
  EXPECT_FALSE(items[1].done);
  EXPECT_FALSE(items[2].done);
  EXPECT_TRUE(ranges("c.zip").empty());
}

TEST_F(DownloaderTest, QuerySizesAsksEachItem) {
  ASSERT_TRUE(service.script(R"({"/files/a.zip": [{"size": 1234}], "/files/b.zip": [{"status": 404, "body": "x"}]})"));
  addItem("a.zip", 0);
  addItem("b.zip", 0);
  // querySizes() fills each total from the server without writing a file; the 404 item keeps total
  // 0.
  downloader.querySizes();
  EXPECT_EQ(items[0].total, 1234);
  EXPECT_EQ(items[1].total, 0);
  EXPECT_FALSE(exists("a.zip"));
}

}  // namespace

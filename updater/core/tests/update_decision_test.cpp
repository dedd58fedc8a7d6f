// The full-or-incremental decision over hand-written package lists, the published one signed with a test key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "updater/core/tests/engine_fixture.h"
#include "updater/core/update_decision.h"
#include "updater/core/update_engine.h"
#include "updater/core/update_run.h"
#include "updater/signing/signature.h"

namespace {

namespace fs = std::filesystem;

// One list entry: package file name, MD5 digest text and ZipSize in bytes.
struct Package {
  std::string name;
  std::string md5;
  long long size;
};

// A list as the builder writes it; `max_size` "" writes no run_config element.
std::string list_xml(const std::string& version, const std::vector<Package>& packages, const std::string& max_size) {
  // Digest and size go straight into the attributes, so a case can write values the builder would
  // never produce, such as upper-case digests or size 0.
  std::string xml = "<?xml version=\"1.0\" ?>\n<Config version=\"" + version + "\">\n";
  if (!max_size.empty()) xml += "  <run_config max_size=\"" + max_size + "\" />\n";
  for (const Package& p : packages) {
    xml += "  <ZipNode ZipFileName=\"" + p.name + "\" FullName=\"\" MD5=\"" + p.md5 + "\" ZipSize=\"" +
           std::to_string(p.size) + "\" ShowInUpdate=\"true\" />\n";
  }
  return xml + "</Config>\n";
}

// One mebibyte; case sizes are multiples of it so the 40 MB limit can be hit to the byte.
constexpr long long MB = 1048576;
// Two distinct 32-digit hex digests; they matter only as equal or different.
const std::string A = "0123456789abcdef0123456789abcdef";
const std::string B = "fedcba9876543210fedcba9876543210";

class Decision : public enginetest::EngineTest {};

TEST_F(Decision, ChoosesBetweenSetupPackagesAndNothing) {
  // The size cases show the limit: 30 MB + 10 MB = 41,943,040 bytes is exactly 40 MB and stays
  // incremental, while one byte more switches to full_setup yet still lists both packages, unlike
  // a version mismatch, which lists none.
  struct Case {
    const char* what;
    std::string remote_version, local_version;
    std::vector<Package> remote, local;
    std::string max_size;
    bool force_newsetup;
    UpdateMode mode;
    std::vector<std::string> items;  // expected item names; also the packages marked
  } cases[] = {
      {"same versions and digests", "1.0", "1.0", {{"core.dll.uppkg", A, 10 * MB}}, {{"core.dll.uppkg", A, 10 * MB}},
       "", false, UpdateMode::nothing_changed, {}},
      {"different list versions", "2.0", "1.0", {{"core.dll.uppkg", B, MB}}, {{"core.dll.uppkg", A, MB}}, "",
       false, UpdateMode::full_setup, {}},
      {"one changed package of 10 MB", "1.0", "1.0", {{"core.dll.uppkg", B, 10 * MB}, {"x.uppkg", A, MB}},
       {{"core.dll.uppkg", A, 10 * MB}, {"x.uppkg", A, MB}}, "", false, UpdateMode::incremental, {"core.dll.uppkg"}},
      {"package missing locally", "1.0", "1.0", {{"core.dll.uppkg", A, MB}, {"new.uppkg", A, MB}},
       {{"core.dll.uppkg", A, MB}}, "", false, UpdateMode::incremental, {"new.uppkg"}},
      {"local ZipSize 0 is never replaced", "1.0", "1.0", {{"core.dll.uppkg", B, MB}}, {{"core.dll.uppkg", A, 0}},
       "", false, UpdateMode::nothing_changed, {}},
      {"digests differing only in case", "1.0", "1.0", {{"core.dll.uppkg", "ABCDEF", MB}},
       {{"core.dll.uppkg", "abcdef", MB}}, "", false, UpdateMode::incremental, {"core.dll.uppkg"}},
      {"exactly 40 MB", "1.0", "1.0", {{"a.uppkg", B, 30 * MB}, {"b.uppkg", B, 10 * MB}}, {}, "", false,
       UpdateMode::incremental, {"a.uppkg", "b.uppkg"}},
      {"one byte more than 40 MB", "1.0", "1.0", {{"a.uppkg", B, 30 * MB}, {"b.uppkg", B, 10 * MB + 1}}, {}, "",
       false, UpdateMode::full_setup, {"a.uppkg", "b.uppkg"}},
      {"max_size 0 means 40 MB", "1.0", "1.0", {{"a.uppkg", B, 40 * MB}}, {}, "0", false, UpdateMode::incremental,
       {"a.uppkg"}},
      {"max_size 0, above 40 MB", "1.0", "1.0", {{"a.uppkg", B, 40 * MB + 1}}, {}, "0", false,
       UpdateMode::full_setup, {"a.uppkg"}},
      {"negative max_size means 40 MB", "1.0", "1.0", {{"a.uppkg", B, 40 * MB}}, {}, "-5", false,
       UpdateMode::incremental, {"a.uppkg"}},
      {"max_size 1 at its limit", "1.0", "1.0", {{"a.uppkg", B, MB}}, {}, "1", false, UpdateMode::incremental,
       {"a.uppkg"}},
      {"max_size 1 exceeded", "1.0", "1.0", {{"a.uppkg", B, MB + 1}}, {}, "1", false, UpdateMode::full_setup,
       {"a.uppkg"}},
      {"force_newsetup reads nothing", "1.0", "1.0", {{"a.uppkg", B, MB}}, {}, "", true, UpdateMode::full_setup,
       {}},
  };
  // One configuration for all cases; each case rewrites both lists and signs the new published
  // one.
  makeConfig();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string downloaded = downloadFolder() + "update.xml";
    std::ofstream(downloaded, std::ios::trunc) << list_xml(c.remote_version, c.remote, c.max_size);
    // Signed again every case, since the list text changes and the previous signature would no
    // longer match.
    ASSERT_TRUE(signDownloadedList());
    std::ofstream(app / "update.xml", std::ios::trunc) << list_xml(c.local_version, c.local, "");
    config->force_newsetup = c.force_newsetup;
    // Reset every case so a value left by an earlier decision cannot affect the next.
    config->max_size = 0;
    // A sentinel: cases whose lists are not used must leave it untouched, and all others replace
    // it with the items' copy names.
    config->file_names = {"left-over"};

    // A new engine each case, so no decision or item list carries over.
    UpdateEngine engine(config.get());
    EXPECT_EQ(engine.mode(), UpdateMode::undecided);
    engine.decideUpdateMode();
    EXPECT_EQ(engine.mode(), c.mode);
    // Deciding downloads nothing: the state stays idle.
    EXPECT_EQ(engine.downloadState(), DownloadState::idle);

    std::vector<std::string> names, copy_names;
    for (const UpdateItem& item : engine.items()) {
      names.push_back(item.name);
      // Each item's URL is base_url plus the package name, and every item is saved into the
      // download folder.
      EXPECT_EQ(item.url, config->base_url + item.name);
      EXPECT_EQ(item.folder, downloadFolder());
      copy_names.push_back(UpdateDecision::copyListName(item.name, "uppkg"));
    }
    EXPECT_EQ(names, c.items);
    // Forcing a new setup or mismatched list versions stop before the package lists are compared,
    // so file_names keeps the sentinel.
    if (c.force_newsetup || c.remote_version != c.local_version) {
      EXPECT_EQ(config->file_names, std::vector<std::string>{"left-over"}) << "unusable lists change nothing";
    } else {
      EXPECT_EQ(config->file_names, copy_names);
    }
  }
}

// Item order follows the published list, not name order: "core.dll" comes before "bin".
TEST_F(Decision, ExpectedSizesAndCopyNamesComeFromThePublishedList) {
  makeConfig();
  const std::string downloaded = downloadFolder() + "update.xml";
  std::ofstream(downloaded) << list_xml("1.0", {{"core.dll.uppkg", B, 4000}, {"bin.uppkg", B, 123}}, "");
  ASSERT_TRUE(signDownloadedList());
  std::ofstream(app / "update.xml") << list_xml("1.0", {}, "");
  UpdateEngine engine(config.get());
  engine.decideUpdateMode();
  const std::vector<UpdateItem> items = engine.items();
  ASSERT_EQ(items.size(), 2u);
  // Expected sizes come from the published ZipSize values, so progress has a known total before
  // anything is downloaded.
  EXPECT_EQ(items[0].total, 4000);
  EXPECT_EQ(items[1].total, 123);
  EXPECT_FALSE(items[0].size_unknown);
  // With inc_file_suffix "uppkg", "core.dll.uppkg" becomes "core.dll" and "bin.uppkg" becomes
  // "bin".
  EXPECT_EQ(config->file_names, (std::vector<std::string>{"core.dll", "bin"}));
}

// The list is tampered with after signing, so its SHA-256 no longer matches the signed release.
TEST_F(Decision, AnUnverifiedPublishedListIsNotUsed) {
  makeConfig();
  const std::string downloaded = downloadFolder() + "update.xml";
  std::ofstream(downloaded) << list_xml("1.0", {{"core.dll.uppkg", B, 100}}, "");
  ASSERT_TRUE(signDownloadedList());
  std::ofstream(app / "update.xml") << list_xml("1.0", {{"core.dll.uppkg", A, 100}}, "");
  // Appending a comment keeps the XML readable, so only the digest check can catch the change.
  std::ofstream(downloaded, std::ios::app) << "<!-- changed after signing -->\n";
  UpdateEngine engine(config.get());
  engine.decideUpdateMode();
  EXPECT_EQ(engine.mode(), UpdateMode::full_setup);
  EXPECT_TRUE(engine.items().empty());
  EXPECT_TRUE(engine.publicationRejected());
  EXPECT_TRUE(nettest::LogCapture::instance().contains("Verification of"));
}

// Each published package is paired with the installed package of its name by one look-up: two lists of 250,000
// packages, every second one changed, are decided in a process that has a minute for it (a pass over the installed
// list for each published package took minutes).
TEST_F(Decision, ListsOfManyPackagesArePairedInOnePass) {
  // Odd indices get digest B, so the changed packages are p1, p3 … p249999: 125,000 items, with p1
  // first and p249999, the last published name, last.
  constexpr int kPackages = 250000;
  makeConfig();
  std::vector<Package> remote;
  std::vector<Package> local;
  for (int i = 0; i < kPackages; ++i) {
    const std::string name = "p" + std::to_string(i) + ".uppkg";
    remote.push_back({name, i % 2 == 0 ? A : B, 1});
    local.push_back({name, A, 1});
  }
  std::ofstream(downloadFolder() + "update.xml") << list_xml("1.0", remote, "");
  ASSERT_TRUE(signDownloadedList());
  std::ofstream(app / "update.xml") << list_xml("1.0", local, "");
  // EXPECT_EXIT runs the body in a child process; alarm(60) kills it if the decision takes longer,
  // which fails the exit-code check, and _exit reports the result without running destructors.
  EXPECT_EXIT(
      {
        ::alarm(60);
        UpdateEngine engine(config.get());
        engine.decideUpdateMode();
        const std::vector<UpdateItem> items = engine.items();
        const bool paired = engine.mode() == UpdateMode::incremental && items.size() == kPackages / 2 &&
                            items.front().name == "p1.uppkg" && items.back().name == remote.back().name;
        ::_exit(paired ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// An empty suffix falls back to the default seen in the first case and cuts at its first
// occurrence even mid-name ("a.zovup.b" gives "a"); a name without the given suffix comes back
// whole.
TEST(CopyListName, CutsBeforeTheSuffix) {
  struct Case {
    const char* zip_name;
    const char* suffix;
    const char* expected;
  } cases[] = {
      {"core.dll.zovup", "", "core.dll"}, {"data.zip", "", "data.zip"},     {"core.dll.pkg", "pkg", "core.dll"},
      {"bin.uppkg", "uppkg", "bin"},       {"a.zovup.b", "", "a"},          {"core.dll.zovup", "pkg", "core.dll.zovup"},
  };
  for (const Case& c : cases) EXPECT_EQ(UpdateDecision::copyListName(c.zip_name, c.suffix), c.expected) << c.zip_name;
}

// The setup name is the product name plus "_setup.exe", with a fixed default when no configuration
// is given. An empty app_path falls back to the updater's own folder, which still ends in '/'.
TEST(EngineNames, SetupAndFolders) {
  EXPECT_EQ(EngineSettings::read(ConfigAccess()).setupFileName(), "Kavrin_setup.exe");
  UpdateConfig config("/nowhere/update_config.xml");
  config.product_name = "Zov";
  config.app_path = "/opt/zov/";
  const ConfigAccess access(&config);
  EXPECT_EQ(EngineSettings::read(access).setupFileName(), "Zov_setup.exe");
  EXPECT_EQ(EngineSettings::read(access).appFolder(), "/opt/zov/");
  config.app_path.clear();
  EXPECT_EQ(EngineSettings::read(access).appFolder().back(), '/');  // the updater's own folder
  config.update_temp_path.clear();
  EXPECT_EQ(EngineSettings::read(access).tempFolder(), "");  // none configured: the current folder, never the root
}

}  // namespace

// The folder scanner end to end: config.xml, scan, pack, the two lists, and unpacking into an identical tree.
#include "updater/package/folder_scanner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "updater/package/package_list.h"
#include "updater/package/tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using package_test::TempFolder;

// Six top-level items result: app.exe, a.dll, b.dll, the zero-byte empty.cfg, and the folders bin
// (nested three deep) and lang. The contents mix random bytes, text and an empty file, so packing
// meets several kinds of data.
void make_installation(const std::string& app) {
  package_test::write_file(app + "/app.exe", package_test::pseudo_random_bytes(300000, 1));
  package_test::write_file(app + "/a.dll", package_test::text_bytes(20000));
  package_test::write_file(app + "/b.dll", package_test::text_bytes(10));
  package_test::write_file(app + "/empty.cfg", std::vector<uint8_t>{});
  package_test::write_file(app + "/bin/x.dll", package_test::pseudo_random_bytes(5000, 2));
  package_test::write_file(app + "/bin/plugins/deep/y.dat", package_test::text_bytes(777));
  package_test::write_file(app + "/lang/en.txt", std::string("hello"));
}

// With no config.xml, loadConfig still succeeds but leaves list() null. scan then only writes
// config.xml into the scanned folder, one package per top-level item, and nothing goes to the
// output folder.
TEST(FolderScanner, WithoutConfigTheFirstScanOnlyWritesConfigXml) {
  TempFolder folder;
  const std::string app = folder / "app";
  make_installation(app);
  FolderScanner scanner(app, folder / "out");  // no final separator: one is added
  EXPECT_TRUE(scanner.loadConfig());
  EXPECT_EQ(scanner.list(), nullptr);
  EXPECT_TRUE(scanner.scan(app));
  EXPECT_TRUE(fs::exists(app + "/config.xml"));
  EXPECT_FALSE(fs::exists(folder.path() / "out"));
  // packAll returns true with no config list to pack; "created" must exist afterwards, since
  // fs::is_empty requires it, but holds no archive.
  EXPECT_TRUE(scanner.packAll(folder / "created"));  // nothing scanned into a config list: nothing packed
  EXPECT_TRUE(fs::is_empty(folder.path() / "created"));

  PackageList config;
  ASSERT_TRUE(config.load(app + "/config.xml"));
  std::vector<std::string> names;
  for (const auto& p : config.packages()) names.push_back(p->ZipFileName);
  // Packages come in name order, as scanFolder adds items: a folder gives "name.uppkg" and a file
  // keeps its extension before ".uppkg".
  EXPECT_EQ(names, (std::vector<std::string>{"a.dll.uppkg", "app.exe.uppkg", "b.dll.uppkg", "bin.uppkg",
                                             "empty.cfg.uppkg", "lang.uppkg"}));
}

TEST(FolderScanner, ScanPackWriteUpdateXmlThenUnpackGivesTheSameTree) {
  const bool have_unzip = package_test::have_tool("unzip");
  TempFolder folder;
  const std::string app = folder / "app";
  make_installation(app);
  // The config groups a.dll and b.dll under core.uppkg, so the scan files them there; that is why
  // neither "a.dll.uppkg" nor "b.dll.uppkg" appears in the published names.
  package_test::write_file(app + "/config.xml", std::string(R"(<Config version="1.0">
<ZipNode ZipFileName="core.uppkg"><ConfigNode FullName="a.dll"/><ConfigNode FullName="b.dll"/></ZipNode>
</Config>)"));
  const std::string out = folder / "out";
  FolderScanner scanner(app, out);
  scanner.loadConfig();
  ASSERT_NE(scanner.list(), nullptr);
  scanner.scan(app);
  // Before packing no package has a size, so "update.xml" lists none.
  PackageList before;
  ASSERT_TRUE(before.load(out + "/update.xml"));
  EXPECT_TRUE(before.packages().empty());
  EXPECT_TRUE(fs::exists(out + "/scan_result.xml"));

  const std::string packages = folder / "packages/";
  scanner.packAll(packages);
  PackageList published;
  ASSERT_TRUE(published.load(out + "/update.xml"));
  std::vector<std::string> names;
  for (const auto& p : published.packages()) {
    names.push_back(p->ZipFileName);
    // Each published ZipSize must equal the archive's size on disk, and each MD5 must be 32 hex
    // digits.
    EXPECT_EQ(p->ZipSize, static_cast<int32_t>(fs::file_size(packages + p->ZipFileName))) << p->ZipFileName;
    EXPECT_EQ(p->MD5.size(), 32u);
    if (have_unzip) {
      std::string log;
      // When unzip is installed, each archive is tested with an empty password given on the
      // command line.
      EXPECT_EQ(package_test::run("unzip -P '' -t " + package_test::quoted(packages + p->ZipFileName), &log), 0) << log;
    }
  }
  // config.xml itself is scanned too, as a top-level item of its own.
  EXPECT_EQ(names, (std::vector<std::string>{"core.uppkg", "app.exe.uppkg", "bin.uppkg", "config.xml.uppkg",
                                             "empty.cfg.uppkg", "lang.uppkg"}));
  PackageList full;
  ASSERT_TRUE(full.load(out + "/scan_result.xml"));
  // scan_result.xml keeps children, unlike update.xml: core.uppkg, the first package, still holds
  // its two entries.
  EXPECT_EQ(full.packages()[0]->children.size(), 2u);

  // Marking every published package and unpacking into a fresh folder must rebuild the
  // installation file for file, config.xml included.
  for (const auto& p : published.packages()) p->marked = true;
  EXPECT_EQ(published.unpackMarked(packages, folder / "unpacked"), 0);
  auto expected = package_test::tree_files(app);
  EXPECT_EQ(package_test::tree_files(folder.path() / "unpacked"), expected);
}

}  // namespace

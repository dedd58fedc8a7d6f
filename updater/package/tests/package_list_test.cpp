// Package lists: reading and writing the three list files, tree look-ups, scanning, and hostile list files.
#include "updater/package/package_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "testkit/support/child_process.h"
#include "testkit/support/peak_memory.h"
#include "updater/package/tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using package_test::TempFolder;

// Collects the archive name of every top-level package in list order, so the tests below check
// both which packages exist and their order.
std::vector<std::string> package_names(const PackageList& list) {
  std::vector<std::string> names;
  for (const auto& p : list.packages()) names.push_back(p->ZipFileName);
  return names;
}

// Collects the FullName of each direct child of node in order; deeper levels are checked by
// calling it again on a child.
std::vector<std::string> child_names(const PackageNode& node) {
  std::vector<std::string> names;
  for (const auto& c : node.children) names.push_back(c->FullName);
  return names;
}

TEST(PackageList, LoadReadsAttributesAndMergesPackagesOfTheSameName) {
  TempFolder folder;
  const std::string path = folder / "update.xml";
  package_test::write_file(path, std::string(R"(<?xml version="1.0" ?>
<Config version="5.2.1">
  <run_config max_size="40"/>
  <ZipNode ZipFileName="core.uppkg" FullName="ignored" MD5="aaa" ZipSize="100" ShowInUpdate="false">
    <ConfigNode ZipFileName="core.uppkg" FullName="a.dll" MD5="m1" ZipSize="7">
      <ConfigNode FullName="a.dll/inner" />
    </ConfigNode>
    <ConfigNode ZipFileName="other.uppkg" FullName="skipped.dll"><ConfigNode FullName="also-skipped"/></ConfigNode>
  </ZipNode>
  <ZipNode ZipFileName="bin.uppkg" MD5="bbb" ZipSize="x"/>
  <ZipNode ZipFileName="core.uppkg" MD5="ccc" ZipSize="300">
    <ConfigNode FullName="b.dll"/>
  </ZipNode>
</Config>)"));
  // The second core.uppkg element changes MD5 and ZipSize in the first package's node instead of
  // adding a package; ZipSize="x" on bin.uppkg reads as 0.
  PackageList list;
  ASSERT_TRUE(list.load(path));
  EXPECT_EQ(list.version(), "5.2.1");
  ASSERT_EQ(package_names(list), (std::vector<std::string>{"core.uppkg", "bin.uppkg"}));
  const PackageNode& core = *list.packages()[0];
  EXPECT_EQ(core.MD5, "ccc");
  EXPECT_EQ(core.ZipSize, 300);
  EXPECT_FALSE(core.ShowInUpdate);  // the later element has no ShowInUpdate: the value stays
  // The ZipNode's FullName attribute ("ignored") is not taken over: a package node keeps an empty
  // FullName.
  EXPECT_EQ(core.FullName, "");
  EXPECT_EQ(child_names(core), (std::vector<std::string>{"a.dll", "b.dll"}));
  EXPECT_EQ(core.children[0]->MD5, "m1");
  EXPECT_EQ(core.children[0]->ZipSize, 7);
  // Children point back to the node they were read under.
  EXPECT_EQ(core.children[0]->parent, &core);
  EXPECT_EQ(child_names(*core.children[0]), std::vector<std::string>{"a.dll/inner"});
  const PackageNode& bin = *list.packages()[1];
  EXPECT_TRUE(bin.ShowInUpdate);
  EXPECT_EQ(bin.ZipSize, 0);
  // Counts every node freed: core, a.dll, a.dll/inner, b.dll and bin make 5; the skipped
  // other.uppkg entries were never added, so they are not counted.
  EXPECT_EQ(list.freeNodes(), 5);
  EXPECT_TRUE(list.packages().empty());
}

// Each case must fail to load and leave the list as it was before the call.
TEST(PackageList, HostileOrBrokenListsAreRefusedWithoutChangingTheList) {
  TempFolder folder;
  // 100,000 nested ConfigNode elements, never closed, to test the depth limit of the reader.
  std::string deep = "<Config>";
  for (int i = 0; i < 100000; ++i) deep += "<ConfigNode>";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"nesting far deeper than any list", deep},
      {"not well-formed", "<Config><ZipNode ZipFileName=\"a\"></Config>"},
      {"no Config root", "<Other/>"},
      {"archive name climbing out", "<Config><ZipNode ZipFileName=\"../../evil.uppkg\"/></Config>"},
      {"archive name with a folder", "<Config><ZipNode ZipFileName=\"sub\\evil.uppkg\"/></Config>"},
      {"absolute archive name", "<Config><ZipNode ZipFileName=\"/tmp/evil.uppkg\"/></Config>"},
      {"negative archive size", "<Config><ZipNode ZipFileName=\"a.uppkg\" ZipSize=\"-5\"/></Config>"},
      {"archive size beyond 32 bits", "<Config><ZipNode ZipFileName=\"a.uppkg\" ZipSize=\"4294967296\"/></Config>"},
      {"negative entry size",
       "<Config><ZipNode ZipFileName=\"a.uppkg\"><ConfigNode FullName=\"a\" ZipSize=\"-1\"/></ZipNode></Config>"},
      {"line break in an entry name",
       "<Config><ZipNode ZipFileName=\"a.uppkg\"><ConfigNode FullName=\"a&#10;b.dll\"/></ZipNode></Config>"},
      {"list separator in an entry name",
       "<Config><ZipNode ZipFileName=\"a.uppkg\"><ConfigNode FullName=\"x;/etc\"/></ZipNode></Config>"},
      {"control character in an archive name", "<Config><ZipNode ZipFileName=\"a&#9;.uppkg\"/></Config>"},
      {"text ending inside a UTF-8 character", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Config>\xE2\x82"},
  };
  for (const auto& c : cases) {
    const std::string path = folder / "list.xml";
    package_test::write_file(path, c.text);
    PackageList list;
    // One package added before the load; after the failed load it must still be the only one.
    list.findOrAddPackage("kept.uppkg");
    EXPECT_FALSE(list.load(path)) << c.what;
    EXPECT_EQ(package_names(list), std::vector<std::string>{"kept.uppkg"}) << c.what;
  }
  PackageList list;
  // A file that does not exist also fails.
  EXPECT_FALSE(list.load(folder / "missing.xml"));
}

// save writes every package with its tree; saveUpdateXml writes only top-level packages that are
// shown and have a non-zero ZipSize, with no children.
TEST(PackageList, SaveWritesTheTreeAndUpdateXmlOnlyShownPackagesWithASize) {
  TempFolder folder;
  PackageList list;
  PackageNode& shown = list.findOrAddPackage("shown.uppkg");
  shown.ZipSize = 10;
  shown.MD5 = "abc";
  // A folder entry is stored with a trailing "/" ("bin/"), and an entry added under it gets the
  // folder's name as prefix ("bin/x.dll"), as the reread checks below show.
  list.addPathEntry(&shown, "bin", true);
  list.addPathEntry(shown.children[0].get(), "x.dll", false);
  // No ZipSize is set, so it stays 0 and the package is left out of update.xml.
  list.findOrAddPackage("nosize.uppkg");
  PackageNode& hidden = list.findOrAddPackage("hidden.uppkg");
  hidden.ZipSize = 5;
  // It has a size but is hidden, so it is left out of update.xml as well.
  hidden.ShowInUpdate = false;

  const std::string full = folder / "out/nested/scan_result.xml";  // folders are created on the way
  ASSERT_TRUE(list.save(full));
  const std::string flat = folder / "update.xml";
  ASSERT_TRUE(list.saveUpdateXml(flat));
  EXPECT_EQ(
      package_test::read_text(flat),
      "<Config version=\"1.0\">\n"
      "    <ZipNode ZipFileName=\"shown.uppkg\" FullName=\"\" MD5=\"abc\" ZipSize=\"10\" ShowInUpdate=\"true\" />\n"
      "</Config>\n");

  PackageList reread;
  // The full file keeps all three packages in their order, including the hidden flag and the
  // nested names.
  ASSERT_TRUE(reread.load(full));
  EXPECT_EQ(reread.version(), "1.0");
  ASSERT_EQ(package_names(reread), (std::vector<std::string>{"shown.uppkg", "nosize.uppkg", "hidden.uppkg"}));
  EXPECT_FALSE(reread.packages()[2]->ShowInUpdate);
  ASSERT_EQ(child_names(*reread.packages()[0]), std::vector<std::string>{"bin/"});
  EXPECT_EQ(child_names(*reread.packages()[0]->children[0]), std::vector<std::string>{"bin/x.dll"});

  // The parent "update.xml" is a file, so the folder cannot be created and save fails.
  EXPECT_FALSE(list.save((folder / "update.xml/inside.xml")));  // a file where a folder must be
}

TEST(PackageList, PackageFileNames) {
  // A trailing "/" is dropped before ".uppkg" is appended; an empty path stays empty.
  const std::pair<const char*, const char*> cases[] = {{"bin/", "bin.uppkg"}, {"a.dll", "a.dll.uppkg"}, {"", ""}};
  for (const auto& [path, expected] : cases) {
    std::string text = path;
    PackageList::packageFileName(text);
    EXPECT_EQ(text, expected);
  }
}

// Names beginning with "." are skipped at any depth: neither .hidden nor bin/.git shows up.
TEST(PackageList, ScanGivesOnePackagePerTopLevelItemUnlessConfigGroupsThem) {
  TempFolder folder;
  const std::string app = folder / "app";
  package_test::write_file(app + "/a.dll", std::string("a"));
  package_test::write_file(app + "/b.dll", std::string("b"));
  package_test::write_file(app + "/bin/x.dll", std::string("x"));
  package_test::write_file(app + "/.hidden", std::string("h"));
  package_test::write_file(app + "/bin/.git/config", std::string("g"));

  PackageList scanned;
  ASSERT_TRUE(scanned.scan(app));
  EXPECT_EQ(package_names(scanned), (std::vector<std::string>{"a.dll.uppkg", "b.dll.uppkg", "bin.uppkg"}));
  // A top-level file becomes a package of its own holding a single entry with the file's name.
  EXPECT_EQ(child_names(*scanned.packages()[0]), std::vector<std::string>{"a.dll"});
  const PackageNode& bin = *scanned.packages()[2];
  ASSERT_EQ(child_names(bin), std::vector<std::string>{"bin/"});
  EXPECT_EQ(child_names(*bin.children[0]), std::vector<std::string>{"bin/x.dll"});

  const std::string config = folder / "config.xml";
  package_test::write_file(config, std::string(R"(<Config version="1.0">
<ZipNode ZipFileName="core.uppkg"><ConfigNode FullName="a.dll"/><ConfigNode FullName="b.dll"/></ZipNode>
</Config>)"));
  // The loaded config already assigns a.dll and b.dll to core.uppkg, so the scan only adds a
  // package for bin.
  PackageList grouped;
  ASSERT_TRUE(grouped.load(config));
  grouped.scan(app);
  // Entries already listed are not added again, so the second scan changes nothing.
  grouped.scan(app);  // a second scan finds everything listed already
  EXPECT_EQ(package_names(grouped), (std::vector<std::string>{"core.uppkg", "bin.uppkg"}));
  EXPECT_EQ(child_names(*grouped.packages()[0]), (std::vector<std::string>{"a.dll", "b.dll"}));
  EXPECT_EQ(child_names(*grouped.packages()[1]->children[0]), std::vector<std::string>{"bin/x.dll"});

  // A folder that does not exist makes scanFolder fail.
  EXPECT_FALSE(scanned.scanFolder(folder / "missing", "*.*", true, nullptr));
  PackageList only_dlls;
  // The pattern matches regardless of case: "B*.DLL" picks b.dll and nothing else.
  ASSERT_TRUE(only_dlls.scanFolder(app, "B*.DLL", false, nullptr));
  EXPECT_EQ(package_names(only_dlls), std::vector<std::string>{"b.dll.uppkg"});
}

// freeTree detaches the node from its parent, or from the package list for a top-level node, and
// returns how many nodes it freed.
TEST(PackageList, FreeTreeDetachesAndCounts) {
  PackageList list;
  PackageNode& package = list.findOrAddPackage("p.uppkg");
  PackageNode& folder = list.addPathEntry(&package, "bin", true);
  list.addPathEntry(&folder, "x", false);
  list.addPathEntry(&folder, "y", false);
  // The folder and its two entries: 3.
  EXPECT_EQ(list.freeTree(&folder), 3);
  EXPECT_TRUE(package.children.empty());
  // Only the package node is left after its folder was freed: 1.
  EXPECT_EQ(list.freeTree(list.packages()[0].get()), 1);
  EXPECT_TRUE(list.packages().empty());
}

}  // namespace

namespace {

// Fills `list` as the scanner does for an installation of `folders` folders of `files` files each, every file
// with its MD5.
void fill_installation(PackageList& list, int folders, int files) {
  // One package holding folders × files entries plus the folder nodes: 200 × 250 gives 50,000
  // files, 200 folders and 1 package.
  PackageNode& package = list.findOrAddPackage("bin.uppkg");
  package.ZipSize = 123456;
  package.MD5 = std::string(32, 'c');
  for (int f = 0; f < folders; ++f) {
    PackageNode& folder = list.addPathEntry(&package, "folder" + std::to_string(f), true);
    for (int i = 0; i < files; ++i) list.addPathEntry(&folder, "file" + std::to_string(i) + ".dll", false).MD5 =
        std::string(32, 'a');
  }
}

}  // namespace

// The node bound of the loader leaves every list the writer makes readable, however large, and holds the memory
// a list can cost: a large real list, and the same bytes of bare entries padded to just inside the bound.
TEST(PackageList, LargeListsLoadWithinSixteenTimesTheirSize) {
  // The written list must load back completely before its memory is measured.
  TempFolder folder;
  const std::string real = folder / "config.xml";
  PackageList written;
  fill_installation(written, 200, 250);
  ASSERT_TRUE(written.save(real));
  PackageList reread;
  ASSERT_TRUE(reread.load(real));
  ASSERT_EQ(reread.packages().size(), 1u);
  ASSERT_EQ(reread.packages()[0]->children.size(), 200u);
  EXPECT_EQ(reread.packages()[0]->children[199]->children.size(), 250u);

  const std::string bare = folder / "bare.xml";
  {
    // Short, empty ConfigNode elements are appended until the text is at least as long as the real
    // list, giving far more nodes for the same number of bytes.
    std::string text = "<Config><ZipNode ZipFileName=\"bin.uppkg\">";
    while (text.size() < fs::file_size(real)) text += "<ConfigNode/>        ";
    package_test::write_file(bare, text + "</ZipNode></Config>");
  }
  // The measurement is skipped only after both files were written and the real one was reread.
  if (!testing_support::memory_is_measurable()) GTEST_SKIP() << "a sanitizer's allocator measures otherwise";
  for (const std::string& path : {real, bare}) {
    SCOPED_TRACE(path);
    // The load runs in a child process, so the growth it reports covers only that load and not
    // what this test allocated.
    const auto probe = testing_support::run_memory_probe(ZOV_LIST_LOAD_PROBE, path);
    ASSERT_TRUE(probe.has_value()) << "the probe did not answer";
    EXPECT_TRUE(probe->done) << "the list did not load";
    // Peak growth divided by file size, e.g. a 2 MB file that grows the heap by 20 MB gives 10.
    const double ratio = static_cast<double>(probe->growth) / static_cast<double>(fs::file_size(path));
    std::printf("%s: %ju bytes, peak %ju bytes, %.2f times its size\n", path.c_str(),
                static_cast<std::uintmax_t>(fs::file_size(path)), static_cast<std::uintmax_t>(probe->growth), ratio);
    EXPECT_LE(ratio, 16.0);
  }
}

// A list names each package once per ZipNode, and may name a great many: they load in one pass, not in a pass over
// the packages read so far for each ZipNode (330,000 packages in 12 MiB took minutes). The list is loaded as the
// updater loads one, in a process of its own that must answer well within a minute, and within 16 times its size.
TEST(PackageList, ListsOfManyPackagesLoadInOnePass) {
  TempFolder folder;
  const std::string path = folder / "update.xml";
  std::string text = "<Config version=\"1.0\">";
  int packages = 0;
  // Adds one small ZipNode per step until the text reaches 12 MiB (12 << 20 = 12,582,912 bytes);
  // packages counts the distinct names written.
  while (text.size() < (std::size_t{12} << 20)) {
    text += "<ZipNode ZipFileName=\"p" + std::to_string(packages++) + ".uppkg\" ZipSize=\"1\"/>";
  }
  // A last element repeats p0.uppkg, so the load has to find an existing package among all the
  // others.
  text += "<ZipNode ZipFileName=\"p0.uppkg\" MD5=\"again\"/></Config>";
  package_test::write_file(path, text);
  PackageList list;
  testing_support::ChildProcess probe({ZOV_LIST_LOAD_PROBE, path});
  // Waits at most 60,000 ms for the probe's first line; an empty line means no answer came in
  // time.
  const std::string line = probe.read_line(60000);
  if (line.empty()) probe.kill();
  // The line must start with "ok ", followed by the peak growth in bytes.
  ASSERT_EQ(line.rfind("ok ", 0), 0u) << "the list did not load within a minute: \"" << line << "\"";
  if (testing_support::memory_is_measurable()) {
    EXPECT_LE(std::stoull(line.substr(3)), 16 * text.size());
  }
  // The list is loaded again in this process to check its content; the repeated name adds no
  // package.
  ASSERT_TRUE(list.load(path));
  ASSERT_EQ(list.packages().size(), static_cast<std::size_t>(packages));
  EXPECT_EQ(list.packages().back()->ZipFileName, "p" + std::to_string(packages - 1) + ".uppkg");
  EXPECT_EQ(list.packages().front()->MD5, "again") << "a name listed again is the package listed first";
}

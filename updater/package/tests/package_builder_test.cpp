// The package builder: packing files with their MD5 texts, and unpacking archives into a files folder.
#include "updater/package/package_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/files/sync_batch.h"
#include "updater/package/md5.h"
#include "updater/package/package_list.h"
#include "updater/package/tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using package_test::TempFolder;

TEST(PackageBuilder, PackStoresArchiveSizeAndTheMd5OfTheFilesInListOrder) {
  if (!package_test::have_tool("md5sum") || !package_test::have_tool("unzip")) GTEST_SKIP();
  TempFolder folder;
  const std::string files = folder / "files";
  // The files are created in an order unlike both name order and list order. They hold random
  // bytes, text and nothing.
  package_test::write_file(files + "/bin/z.dll", package_test::pseudo_random_bytes(3000, 1));
  package_test::write_file(files + "/bin/a.dll", package_test::text_bytes(5000));
  package_test::write_file(files + "/bin/empty.dat", std::vector<uint8_t>{});
  PackageList list;
  PackageNode& package = list.findOrAddPackage("bin.uppkg");
  PackageNode& bin = list.addPathEntry(&package, "bin", true);
  list.addPathEntry(&bin, "z.dll", false);  // list order, not name order
  list.addPathEntry(&bin, "a.dll", false);
  list.addPathEntry(&bin, "empty.dat", false);
  list.addPathEntry(&bin, "sub", true);  // a folder node without children is not packed

  PackageBuilder builder(package, folder / "packages", files);  // no final separators: added
  fs::create_directories(folder.path() / "packages");
  ASSERT_TRUE(builder.pack());
  const std::string archive = folder / "packages/bin.uppkg";
  EXPECT_EQ(package.ZipSize, static_cast<int32_t>(fs::file_size(archive)));
  std::string out;
  // The package MD5 must equal md5sum over z.dll, a.dll and empty.dat concatenated in list order.
  // Reordering them, or dropping the empty file's turn, would change nothing else visible, so this
  // pins both.
  ASSERT_EQ(package_test::run("cat " + package_test::quoted(files + "/bin/z.dll") + " " +
                                  package_test::quoted(files + "/bin/a.dll") + " " +
                                  package_test::quoted(files + "/bin/empty.dat") + " | md5sum",
                              &out),
            0);
  EXPECT_EQ(package.MD5, out.substr(0, 32));
  ASSERT_EQ(package_test::run("md5sum " + package_test::quoted(files + "/bin/a.dll"), &out), 0);
  // children[1] of bin is a.dll, the second entry added. Each file entry gets the MD5 of its own
  // contents.
  EXPECT_EQ(bin.children[1]->MD5, out.substr(0, 32));

  ASSERT_EQ(package_test::run("unzip -Z1 " + package_test::quoted(archive), &out), 0);
  // Archive entry names are the entries' FullName paths, in list order. The childless folder "sub"
  // leaves no entry.
  EXPECT_EQ(out, "bin/z.dll\nbin/a.dll\nbin/empty.dat\n");
  EXPECT_EQ(package_test::run("unzip -P '' -t " + package_test::quoted(archive), &out), 0) << out;
}

TEST(PackageBuilder, PackOfOneFileGivesThePackageTheFilesMd5AndPackOfNothingChangesNothing) {
  TempFolder folder;
  package_test::write_file(folder / "files/a.dll", package_test::text_bytes(100));
  PackageList list;
  fs::create_directories(folder.path() / "pkg");  // the builder does not make the package folder
  PackageNode& single = list.findOrAddPackage("a.dll.uppkg");
  list.addPathEntry(&single, "a.dll", false);
  ASSERT_TRUE(PackageBuilder(single, folder / "pkg/", folder / "files/").pack());
  // With a single file the concatenation is that file alone, so the package MD5 equals the file's
  // own MD5.
  EXPECT_EQ(single.MD5, single.children[0]->MD5);
  EXPECT_EQ(single.MD5, Md5(package_test::text_bytes(100).data(), 100).hexdigest());

  PackageNode& gone = list.findOrAddPackage("gone.uppkg");
  list.addPathEntry(&gone, "gone.dll", false);
  gone.MD5 = "before";
  gone.ZipSize = 42;
  // gone.dll is absent from the files folder. pack fails, keeps the earlier MD5 and ZipSize, and
  // writes no archive.
  EXPECT_FALSE(PackageBuilder(gone, folder / "pkg/", folder / "files/").pack());
  EXPECT_EQ(gone.MD5, "before");
  EXPECT_EQ(gone.ZipSize, 42);
  EXPECT_FALSE(fs::exists(folder.path() / "pkg/gone.uppkg"));

  // A ZipFileName climbing out with "../" is refused. From pkg/sub/ it would have reached
  // pkg/escape.uppkg, which must not appear.
  PackageNode& escaping = list.findOrAddPackage("../escape.uppkg");
  list.addPathEntry(&escaping, "a.dll", false);
  EXPECT_FALSE(PackageBuilder(escaping, folder / "pkg/sub/", folder / "files/").pack());
  EXPECT_FALSE(fs::exists(folder.path() / "pkg/escape.uppkg"));

  // An empty package folder makes the constructor throw std::out_of_range.
  EXPECT_THROW(PackageBuilder(single, "", folder / "files"), std::out_of_range);
}

// A package that would miss one of its files, or carry a name the file list cannot hold, is not written at all.
TEST(PackageBuilder, PackFailsWhenAListedFileCannotBePacked) {
  TempFolder folder;
  package_test::write_file(folder / "files/a.dll", package_test::text_bytes(100));
  package_test::write_file(folder / "files/x;y.dll", package_test::text_bytes(10));
  package_test::write_file(folder / "files/a\nb.dll", package_test::text_bytes(10));
  fs::create_directories(folder.path() / "files/folder.dll");
  fs::create_directories(folder.path() / "pkg");
  const struct {
    const char* name;
    ZipErrorCode code;
  } rows[] = {
      {"gone.dll", ZipErrorCode::open_failed},
      {"folder.dll", ZipErrorCode::not_a_file},
      {"x;y.dll", ZipErrorCode::unsafe_name},
      {"a\nb.dll", ZipErrorCode::unsafe_name},
  };
  // Each row pairs a.dll, which packs on its own, with one entry that cannot be packed: a missing
  // file, a folder where a file is listed, or a name holding ';' or a newline.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PackageList list;
    PackageNode& package = list.findOrAddPackage("p.uppkg");
    list.addPathEntry(&package, "a.dll", false);
    list.addPathEntry(&package, row.name, false);
    package.MD5 = "before";
    package.ZipSize = 42;
    PackageBuilder builder(package, folder / "pkg", folder / "files");
    EXPECT_FALSE(builder.pack());
    // Exactly one error is recorded, naming only the bad entry, with the code for its cause.
    ASSERT_EQ(builder.errors().size(), 1u);
    EXPECT_EQ(builder.errors()[0].name, row.name);
    EXPECT_EQ(builder.errors()[0].error.code, row.code) << describe(builder.errors()[0].error);
    // Although a.dll alone could be packed, the failure leaves MD5 and ZipSize as they were and
    // writes no partial archive.
    EXPECT_EQ(package.MD5, "before");
    EXPECT_EQ(package.ZipSize, 42);
    EXPECT_FALSE(fs::exists(folder.path() / "pkg/p.uppkg"));
  }
}

TEST(PackageBuilder, UnpackWritesEveryWholeEntryIntoTheFilesFolder) {
  TempFolder folder;
  const std::string packages = folder / "packages";
  ASSERT_TRUE(package_test::write_archive(packages + "/p.uppkg",
                                          {{"listed.txt", package_test::text_bytes(300)},
                                           {"not/listed/deep.bin", package_test::pseudo_random_bytes(700, 3)},
                                           {"empty.txt", {}},
                                           {"folder/", {}},
                                           {"replace.txt", {'n', 'e', 'w'}}},
                                          ""));
  const std::string files = folder / "files";
  // replace.txt exists beforehand with other content, so unpacking must overwrite it.
  package_test::write_file(files + "/replace.txt", std::string("old content"));
  PackageList list;
  PackageNode& package = list.findOrAddPackage("p.uppkg");
  list.addPathEntry(&package, "listed.txt", false);
  PackageBuilder builder(package, packages, files);
  // Every file entry in the archive is written, listed or not, with folders such as not/listed
  // created on the way. The bare "folder/" entry produces nothing, so four files result.
  EXPECT_TRUE(builder.unpack());
  EXPECT_TRUE(builder.errors().empty());
  const auto tree = package_test::tree_files(files);
  EXPECT_EQ(tree.at("listed.txt"), package_test::text_bytes(300));
  EXPECT_EQ(tree.at("not/listed/deep.bin"), package_test::pseudo_random_bytes(700, 3));
  EXPECT_EQ(tree.at("empty.txt"), std::vector<uint8_t>{});
  EXPECT_EQ(tree.at("replace.txt"), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(tree.size(), 4u);
  EXPECT_FALSE(fs::exists(folder.path() / "files/folder"));  // folder entries give nothing

  // A package whose archive does not exist unpacks as success with no errors, and the files folder
  // is not created.
  PackageNode missing;
  missing.ZipFileName = "missing.uppkg";
  PackageBuilder nothing(missing, packages, folder / "other");
  EXPECT_TRUE(nothing.unpack());
  EXPECT_TRUE(nothing.errors().empty());
  EXPECT_FALSE(fs::exists(folder.path() / "other"));
}

// a.uppkg and broken.uppkg are marked, b.uppkg is not, and broken.uppkg is plain text rather than
// an archive.
TEST(PackageBuilder, UnpackMarkedUnpacksOnlyMarkedPackagesAndCountsFailures) {
  TempFolder folder;
  const std::string packages = folder / "packages";
  ASSERT_TRUE(package_test::write_archive(packages + "/a.uppkg", {{"a.txt", {'a'}}}, ""));
  ASSERT_TRUE(package_test::write_archive(packages + "/b.uppkg", {{"b.txt", {'b'}}}, ""));
  package_test::write_file(packages + "/broken.uppkg", package_test::text_bytes(100));
  PackageList list;
  list.findOrAddPackage("a.uppkg").marked = true;
  list.findOrAddPackage("b.uppkg");
  list.findOrAddPackage("broken.uppkg").marked = true;
  // The return value counts failed entries over all marked packages; here only broken.uppkg
  // contributes, giving 1.
  EXPECT_EQ(list.unpackMarked(packages, folder / "files"), 1);
  EXPECT_TRUE(list.packages()[0]->unpacked);
  EXPECT_FALSE(list.packages()[1]->unpacked);
  // broken.uppkg is still flagged unpacked: the flag follows its unpack attempt even when entries
  // failed, while the unmarked b.uppkg is skipped outright.
  EXPECT_TRUE(list.packages()[2]->unpacked);
  EXPECT_EQ(package_test::tree_paths(folder.path() / "files"), std::vector<std::string>{"a.txt"});
}

// Two packages of the sizes the batches cut: one of two and a half batches of entries, small files and empty
// ones in folders, and one of three files.
struct BatchedPackages {
  std::vector<package_test::SourceFile> big, small;
  std::size_t batches_of_big = 0;  // syncs the big package makes
};

BatchedPackages batched_packages(const std::string& packages) {
  BatchedPackages made;
  // Two and a half batches of entries: with a batch size of 100, for instance, that is 250 entries
  // and three batches.
  const std::size_t entries = platform::SyncBatch::kFullFiles * 5 / 2;
  for (std::size_t i = 0; i < entries; ++i) {
    // Entries spread over seven folders. Every third is empty; the rest hold i % 200 random bytes
    // seeded by i.
    made.big.push_back({"folder" + std::to_string(i % 7) + "/file" + std::to_string(i),
                        i % 3 == 0 ? std::vector<uint8_t>{} : package_test::pseudo_random_bytes(i % 200, i)});
  }
  // Ceiling division, so the half batch at the end counts as a batch of its own.
  made.batches_of_big = (entries + platform::SyncBatch::kFullFiles - 1) / platform::SyncBatch::kFullFiles;
  made.small = {{"a.txt", {'a'}}, {"b/b.txt", package_test::text_bytes(900)}, {"c", {}}};
  package_test::write_archive(packages + "/big.uppkg", made.big, "");
  package_test::write_archive(packages + "/small.uppkg", made.small, "");
  return made;
}

// The big package's names are all folderN/fileM and the small one's are not, so merging them drops
// no file.
std::map<std::string, std::vector<uint8_t>> both_packages(const BatchedPackages& made) {
  auto files = package_test::files_of(made.big);
  for (const auto& [name, bytes] : package_test::files_of(made.small)) files[name] = bytes;
  return files;
}

// Runs the probe at ZOV_UNPACK_PROBE over both packages, big first. It prints "unpacked <name>
// <failures>" once per package.
std::string unpack_command(const TempFolder& folder) {
  return package_test::quoted(ZOV_UNPACK_PROBE) + " " + package_test::quoted(folder / "packages") + " " +
         package_test::quoted(folder / "files") + " big.uppkg small.uppkg";
}

// The unpack's system calls, as strace sees them: no file is synced on its own, one file system sync per batch of
// entries and per package, and a package is reported unpacked only after a sync that follows its last rename.
TEST(PackageBuilder, UnpackSyncsTheFileSystemOncePerBatchBeforeItCountsThePackage) {
  if (!package_test::have_tool("strace")) GTEST_SKIP() << "strace missing";
  TempFolder folder;
  const BatchedPackages made = batched_packages(folder / "packages");
  const std::string trace = folder / "trace.txt";
  std::string output;
  // -f follows child processes too. Only sync calls, renames and writes are logged to the trace
  // file, which the loop below reads.
  ASSERT_EQ(package_test::run("strace -f -qq -e trace=fsync,fdatasync,sync,syncfs,sync_file_range,rename,renameat,"
                              "renameat2,write -o " + package_test::quoted(trace) + " " + unpack_command(folder),
                              &output),
            0)
      << output;
  EXPECT_EQ(package_test::tree_files(folder.path() / "files"), both_packages(made));

  std::size_t file_syncs = 0, file_system_syncs = 0, renames_unsynced = 0;
  std::vector<std::string> reported;
  std::istringstream lines(package_test::read_text(trace));
  for (std::string line; std::getline(lines, line);) {
    const auto call = [&](const char* name) { return line.find(std::string(" ") + name + "(") != std::string::npos; };
    // Each name is matched with a space before it and "(" after it, so " sync(" does not match
    // "syncfs(", nor " rename(" match "renameat(". Any of these per-file or whole-system sync
    // calls fails the test.
    if (call("fsync") || call("fdatasync") || call("sync_file_range") || call("sync")) ++file_syncs;
    if (call("syncfs")) {
      ++file_system_syncs;
      // A syncfs covers every rename before it, so the count of unsynced renames starts over.
      renames_unsynced = 0;
    }
    if (call("rename") || call("renameat") || call("renameat2")) ++renames_unsynced;
    const std::size_t report = line.find("\"unpacked ");
    if (call("write") && report != std::string::npos) {
      EXPECT_EQ(renames_unsynced, 0u) << "reported before its files were synced: " << line;
      // Ten characters skip the opening quote and "unpacked "; the package name runs to the next
      // space.
      const std::size_t name = report + 10;
      reported.push_back(line.substr(name, line.find(' ', name) - name));
    }
  }
  EXPECT_EQ(file_syncs, 0u) << "files synced one by one";
  // The big package syncs once per batch, and the small one adds one sync, since its three files
  // fit a single batch.
  EXPECT_EQ(file_system_syncs, made.batches_of_big + 1);
  EXPECT_EQ(reported, (std::vector<std::string>{"big.uppkg", "small.uppkg"}));
}

// Killed before any of its syncs, the unpack has reported no package whose files were not synced, and the next
// run unpacks again and loses nothing.
TEST(PackageBuilder, AnUnpackKilledBeforeASyncIsDoneAgainWhole) {
  TempFolder folder;
  const BatchedPackages made = batched_packages(folder / "packages");
  const int last_sync_of_big = static_cast<int>(made.batches_of_big);
  const struct {
    // Each row kills before one sync. Before sync 1 or before big's last sync nothing has been
    // reported; before the small package's sync, big has been reported with 0 failures.
    int sync;                 // the sync the kill comes before
    const char* reported;  // what the killed run reported
  } rows[] = {
      {1, ""},
      {last_sync_of_big, ""},
      {last_sync_of_big + 1, "unpacked big.uppkg 0\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("killed before sync " + std::to_string(row.sync));
    fs::remove_all(folder.path() / "files");
    std::string output;
    // ZOV_TEST_KILL_AT=sync:N ends the probe before its Nth sync. 128 + 9 is the shell's status
    // for a process killed by signal 9.
    EXPECT_EQ(package_test::run("ZOV_TEST_KILL_AT=sync:" + std::to_string(row.sync) + " " + unpack_command(folder) +
                                " 2>/dev/null", &output),
              128 + 9);
    EXPECT_EQ(output, row.reported);
    // A plain rerun must unpack both packages whole again, report each with 0 failures, and leave
    // exactly the files of both archives.
    EXPECT_EQ(package_test::run(unpack_command(folder), &output), 0);
    EXPECT_EQ(output, "unpacked big.uppkg 0\nunpacked small.uppkg 0\n");
    EXPECT_EQ(package_test::tree_files(folder.path() / "files"), both_packages(made));
  }
}

}  // namespace

// unpack_bench: unpacks two packages through PackageBuilder::unpack, as the updater installs them, and with
// Debian's unzip (`unzip -q -o -P ''`, the same empty password) into the same folder, in pairs, and prints the
// median of the pairs' wall-clock ratios with the quartiles beside it. Packages: 65,535 empty files in 64 folders
// (the most entries an archive holds), and 1,000 files of 1 KiB to 256 KiB, about 40 MB, as a real package.
// Before each run the output folder is removed and the file system synced, untimed, so that neither run pays for
// what the other left to write. The two outputs are compared file by file after the runs.
//
//   unpack_bench [--pairs N] [--folder PATH] [--only empty|real]
//   (defaults: 5 pairs after one warm-up pair, a new folder in the current folder)
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/paired_runs.h"
#include "platform/files/file_system.h"
#include "testkit/support/child_process.h"
#include "testkit/support/command_output.h"
#include "testkit/support/test_folder.h"
#include "updater/package/package_builder.h"
#include "updater/package/zip_archive.h"

namespace {

namespace fs = std::filesystem;

struct settings {
  int pairs = 5;
  std::string folder;  // empty: a new folder in the current folder
  std::string only;    // empty: both packages
};

struct package_case {
  const char* key;
  const char* name;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
};

package_case empty_files() {
  package_case c{"empty", "65,535 empty files in 64 folders", {}};
  for (int i = 0; i < 65535; ++i) {
    c.files.push_back({"folder" + std::to_string(i / 1024) + "/file" + std::to_string(i) + ".dat", {}});
  }
  return c;
}

// Sizes spread evenly over the powers of two from 1 KiB to 256 KiB; half the bytes random, half text-like, so
// that the files deflate as a program's files do, to about two thirds.
package_case real_files() {
  package_case c{"real", "1,000 files of 1-256 KiB (a real package)", {}};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> exponent(10.0, 18.0);
  const std::string words = "the quick brown fox jumps over the lazy dog 0123456789 ";
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(std::pow(2.0, exponent(random))));
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      bytes[at] = at % 2048 < 1024 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(words[at % words.size()]);
    }
    c.files.push_back({"bin/module" + std::to_string(i % 20) + "/part" + std::to_string(i) + ".bin", bytes});
  }
  return c;
}

// Writes the package as the package builder does: deflated, encrypted with the empty password, every entry
// stamped before 1980.
bool write_package(const package_case& c, const std::string& path) {
  ZipArchive archive("");
  const FileTime before_1980{0};
  for (const auto& [name, bytes] : c.files) {
    if (archive.addEntry(name.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &before_1980) < 0) {
      return false;
    }
  }
  return archive.writeFile(path.c_str());
}

// Empties `out` and puts everything pending on its file system on the disk, untimed.
void fresh(const std::string& out) {
  fs::remove_all(out);
  platform::flush_file_system(fs::path(out).parent_path().string());
}

double through_builder(const std::string& packages, const std::string& out) {
  fresh(out);
  return bench::seconds_of([&] {
    PackageNode node;
    node.ZipFileName = "bench.uppkg";
    PackageBuilder builder(node, packages, out);
    return builder.unpack() && builder.errors().empty();
  });
}

double through_unzip(const std::string& package, const std::string& out) {
  fresh(out);
  return bench::seconds_of([&] {
    testing_support::ChildProcess unzip({"/usr/bin/unzip", "-q", "-o", "-P", "", package, "-d", out});
    return unzip.wait() == 0;
  });
}

// Every regular file below `root` by relative name, with its bytes.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = testing_util::read_text(entry.path().string());
    }
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool has_value = i + 1 < argc;
    if (word == "--pairs" && has_value) s.pairs = std::max(1, std::atoi(argv[++i]));
    else if (word == "--folder" && has_value) s.folder = argv[++i];
    else if (word == "--only" && has_value) s.only = argv[++i];
    else {
      std::fprintf(stderr, "usage: unpack_bench [--pairs N] [--folder PATH] [--only empty|real]\n");
      return 2;
    }
  }
  const std::string folder = s.folder.empty() ? (fs::current_path() / ("unpack-bench." + std::to_string(::getpid())))
                                                    .string()
                                              : s.folder;
  fs::create_directories(folder);
  const std::string file_system = testing_support::command_output("stat -f -c %T '" + folder + "'");
  const std::string load_before = bench::load_text();

  struct row {
    std::string name;
    bench::paired_times times;
    std::size_t files = 0;
    bool same = false;
  };
  std::vector<row> rows;
  bool ok = true;
  for (package_case (*make)() : {empty_files, real_files}) {
    const package_case c = make();
    if (!s.only.empty() && s.only != c.key) continue;
    const std::string packages = folder + "/packages/";
    const std::string package = packages + "bench.uppkg";
    fs::create_directories(packages);
    if (!write_package(c, package)) {
      std::fprintf(stderr, "unpack_bench: cannot write the package of %s\n", c.name);
      return 1;
    }
    std::uintmax_t bytes = 0;
    for (const auto& file : c.files) bytes += file.second.size();
    std::printf("%s: %ju bytes in a package of %ju bytes\n", c.name, bytes,
                static_cast<std::uintmax_t>(fs::file_size(package)));
    std::fflush(stdout);
    row r{c.name, {}, c.files.size(), false};
    r.times = bench::run_pairs(
        s.pairs, 1, [&] { return through_builder(packages, folder + "/builder"); },
        [&] { return through_unzip(package, folder + "/unzip"); });
    ok = ok && r.times.ok;
    // The last pair's outputs, compared untimed.
    if (r.times.ok) {
      const std::map<std::string, std::string> unpacked = tree(folder + "/builder");
      r.same = unpacked.size() == c.files.size() && unpacked == tree(folder + "/unzip");
    }
    ok = ok && r.same;
    rows.push_back(r);
    fs::remove_all(folder + "/builder");
    fs::remove_all(folder + "/unzip");
    fs::remove_all(packages);
  }
  if (s.folder.empty()) fs::remove_all(folder);

  std::printf("\n%d pairs (PackageBuilder::unpack, then unzip) after one warm-up pair, in %s (%s); %s before, %s "
              "after\n\n",
              s.pairs, folder.c_str(), file_system.substr(0, file_system.find('\n')).c_str(), load_before.c_str(),
              bench::load_text().c_str());
  std::printf("| package | unpack / unzip: median of pair ratios (quartiles) | unpack s: median | unzip s: median | "
              "outputs equal |\n|---|---|---|---|---|\n");
  for (const row& r : rows) {
    std::printf("| %s | %s | %.3f | %.3f | %s |\n", r.name.c_str(),
                bench::spread_text(bench::spread_of(r.times.ratios())).c_str(), bench::spread_of(r.times.engine).median,
                bench::spread_of(r.times.reference).median, r.same ? "yes" : "NO");
  }
  std::printf("\nevery pair (unpack / unzip, seconds):\n");
  for (const row& r : rows) {
    std::printf("  %s:", r.name.c_str());
    for (std::size_t i = 0; i < r.times.engine.size(); ++i)
      std::printf(" %.3f/%.3f", r.times.engine[i], r.times.reference[i]);
    std::printf("\n");
  }
  if (!ok) std::fprintf(stderr, "unpack_bench: a run failed or the two outputs differ\n");
  return ok ? 0 : 1;
}

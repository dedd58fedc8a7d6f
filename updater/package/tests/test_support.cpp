// Helpers for the package tests: temporary folders, files, deterministic bytes and external tool runs.
#include "updater/package/tests/test_support.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "updater/package/zip_archive.h"
#include "updater/package/zip_deflate.h"

namespace package_test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  // Shared by every TempFolder in the process, so two folders made close together still get
  // different names.
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  // create_directory returns false when the name already exists, so a clash just tries another
  // name; after 100 clashes or failures the constructor throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("zov-package-" + std::to_string(seed()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
  // Every step takes an error_code so that cleanup never throws from the destructor; what cannot
  // be removed is left behind.
  std::error_code ec;
  // Tests may leave read-only or non-searchable folders behind; open them up so everything goes.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Links are skipped because fs::permissions follows them and would change the target, which
    // may lie outside the folder.
    if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ec);
}

bool write_archive(const std::string& path, const std::vector<SourceFile>& files, const char* password) {
  ZipArchive archive(password);
  // The count of seconds times 10,000,000, that is 100-nanosecond units.
  const FileTime stamp{13236698096ull * 10000000ull};  // 2020-06-15 12:34:56
  for (const auto& file : files) {
    // A negative result from addEntry is the writer's failure; the first failing file ends the
    // whole write.
    if (archive.addEntry(file.name.c_str(), file.bytes.data(), static_cast<uint32_t>(file.bytes.size()), 1, &stamp) <
        0) {
      return false;
    }
  }
  const fs::path parent = fs::path(path).parent_path();
  // A bare file name has no parent, so nothing is created for it.
  if (!parent.empty()) fs::create_directories(parent);
  return archive.writeFile(path.c_str());
}

std::map<std::string, std::vector<uint8_t>> files_of(const std::vector<SourceFile>& sources) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& source : sources) {
    // Names ending in "/" are folders and are left out; an empty name counts as a file, and a
    // repeated name keeps the last bytes.
    if (source.name.empty() || source.name.back() != '/') files[source.name] = source.bytes;
  }
  return files;
}

std::vector<uint8_t> deflated(const std::vector<uint8_t>& input) {
  // The output buffer is sized by zlib's compressBound for the input length, then cut to what
  // deflate_raw produced.
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(input.size())));
  DeflateJob job;
  job.input = input.data();
  job.input_length = static_cast<uint32_t>(input.size());
  job.output = out.data();
  job.output_capacity = static_cast<uint32_t>(out.size());
  if (!deflate_raw(job)) throw std::runtime_error("deflate failed");
  out.resize(job.produced);
  return out;
}

std::vector<uint8_t> pseudo_random_bytes(size_t count, uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<uint8_t> bytes(count);
  // Keeps the top 8 bits of each 32-bit engine output; std::mt19937 is fully specified, so a seed
  // always gives the same bytes.
  for (auto& b : bytes) b = static_cast<uint8_t>(engine() >> 24);
  return bytes;
}

std::vector<uint8_t> text_bytes(size_t count) {
  static const char words[] = "update package archive folder scanner digest ";
  std::vector<uint8_t> bytes(count);
  // sizeof words - 1 leaves out the closing nul, giving 45 letters; the index walks them in steps
  // of 7 with an extra step every 13 bytes, e.g. i = 13 gives (91 + 1) % 45 = 2, the "d" of
  // "update".
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(words[(i * 7 + i / 13) % (sizeof words - 1)]);
  return bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  const fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  // trunc replaces any earlier content of the file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream state also turns false when the file could not be opened, so one check covers
  // opening and writing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, since the stream starts in a failed
  // state.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
  const auto bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A quote inside is written as '\'' : close the quoted part, add an escaped quote, open again;
    // "it's" becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

int run(const std::string& command, std::string* output) {
  // The scratch folder and the two files in it are removed when run returns.
  TempFolder scratch;
  const std::string log = scratch / "output.txt";
  const std::string status_file = scratch / "status.txt";
  // The shell records the exit status itself, so no wait-status decoding is needed here.
  std::system(("(" + command + ") >" + quoted(log) + " 2>&1 </dev/null; echo $? >" + quoted(status_file)).c_str());
  if (output != nullptr) *output = read_text(log);
  const std::string status = read_text(status_file);
  // An empty status file means the shell never got to the echo; that gives -1.
  return status.empty() ? -1 : std::atoi(status.c_str());
}

// "command -v" exits with 0 only when the shell finds the program.
bool have_tool(const std::string& program) { return run("command -v " + program) == 0; }

std::map<std::string, std::vector<uint8_t>> tree_files(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  // Without an error_code this iterator throws on a folder it cannot read; a link to a regular
  // file counts as a file and gives the bytes of its target.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path().string());
    }
  }
  return files;
}

std::vector<std::string> tree_paths(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).generic_string();
    // The trailing "/" lets tests tell folders from files by name.
    if (entry.is_directory()) relative += "/";
    paths.push_back(relative);
  }
  // Sorted, since the iteration order of a folder is not fixed.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace package_test

// What the fuzz targets share: a check that stops the run on a broken promise, the input cut into parts, and a
// private scratch folder for readers that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files/disk_sync.h"

namespace fuzz {

// Stops the run with `what` when `holds` is false: a promise of the code under test was broken. libFuzzer keeps the
// input as a crash; the corpus driver's test fails.
inline void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Reads a fuzz input from the front: small numbers for choices, then the rest as bytes.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The next byte (0 once the input is used up).
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Bytes up to the next `separator` (which is skipped), or the rest when there is none.
  std::string part(char separator) {
    std::size_t end = at_;
    while (end < size_ && data_[end] != static_cast<std::uint8_t>(separator)) ++end;
    std::string out(reinterpret_cast<const char*>(data_ + at_), end - at_);
    at_ = end < size_ ? end + 1 : end;
    return out;
  }
  // Every byte not read yet.
  std::string rest() {
    std::string out(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
    at_ = size_;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A folder of this process only (mode 0700, under the system's temporary folder), made on first use and removed
// when the process ends normally. Readers that take a path read the input from a file in it. What is written there
// is thrown away: from the first use on, the files layer does not wait for the disk.
inline const std::filesystem::path& scratch_folder() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "zov-fuzz-XXXXXX").string();
      check(mkdtemp(pattern.data()) != nullptr, "no scratch folder");
      path = pattern;
      platform::skip_disk_syncs();
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

// Makes `folder` the working folder for as long as it lives, then goes back: files that an input names by a
// relative path land there, while libFuzzer keeps its own folder between inputs.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(before_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path before_;
};

// The bytes of the file at `path`; empty when there is none.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` to `path`, replacing it; stops the run when it cannot.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(static_cast<bool>(out.flush()), "cannot write a scratch file");
}

}  // namespace fuzz

// PackageFile: reading a package's file with its MD5, and writing an unpacked file into place.
#include "updater/package/package_file.h"

#include <cstdint>
#include <new>

#include "install/file_utils.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_read.h"
#include "platform/files/path_text.h"
#include "updater/package/md5.h"

namespace {

// This bound also makes the int32_t cast of the read size in load() lossless.
constexpr size_t max_file_size = INT32_MAX;  // sizes travel as int32 in the package list

}  // namespace

bool PackageFile::isFile() const {
  const std::string& name = node_.FullName;
  return !name.empty() && !platform::has_final_separator(name);
}

bool PackageFile::load(const std::string& folder) {
  // A loaded file keeps its first bytes: a later call with another folder does not read again.
  if (loaded_) return true;
  std::vector<uint8_t> bytes;
  size_t size = 0;
  // read_whole_file asks the lambda for a buffer of the length it needs; catching bad_alloc turns
  // an allocation failure into a null buffer instead of an exception leaving the lambda.
  const platform::FileResult result = platform::read_whole_file(
      folder + node_.FullName, max_file_size,
      [&](size_t length) -> uint8_t* {
        try {
          bytes.resize(length);
        } catch (const std::bad_alloc&) {
          return nullptr;
        }
        return bytes.data();
      },
      &size);
  switch (result.status()) {
    case platform::FileStatus::ok:
      break;
    case platform::FileStatus::not_a_file:
      lastError_ = ZipError{ZipErrorCode::not_a_file, 0, result.error()};
      return false;
    case platform::FileStatus::too_large:
      lastError_ = ZipError{ZipErrorCode::file_too_large, 0, result.error()};
      return false;
    // Every other status, such as a missing file or a read error, is reported as open_failed with
    // the system error.
    default:
      lastError_ = ZipError{ZipErrorCode::open_failed, 0, result.error()};
      return false;
  }
  // The digest covers only the size bytes the read reported, and it is written into the node so
  // the package list carries each file's MD5.
  Md5 md5(bytes.data(), size);
  node_.MD5 = md5.hexdigest();
  data_ = std::move(bytes);
  size_ = static_cast<int32_t>(size);
  loaded_ = true;
  // A success clears any earlier failure, so lastError() reports ok again.
  lastError_ = ZipError{};
  return true;
}

bool PackageFile::writeTo(const std::string& folder, const uint8_t* data, uint32_t size, platform::SyncBatch* batch) {
  if (data == nullptr && size > 0) {
    lastError_ = ZipError{ZipErrorCode::invalid_argument, 0, 0};
    return false;
  }
  const std::string path = folder + node_.FullName;
  // make_folders creates only names followed by a separator, so passing the file's path creates
  // its parent folders and not a folder under the file's own name.
  if (!folder_exists(path.c_str())) make_folders(path.c_str());
  if (const platform::FileResult written = platform::write_file_atomically(path, data, size, batch); !written) {
    lastError_ = ZipError{ZipErrorCode::write_failed, 0, written.error()};
    return false;
  }
  lastError_ = ZipError{};
  return true;
}

// Before a successful load() this gives size 0 and the data of an empty vector.
const uint8_t* PackageFile::data(int32_t& size) const {
  size = size_;
  return data_.data();
}

// PackageFile: reading a package's file with its MD5, and writing an unpacked file into place.
#include "updater/package/package_file.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "updater/package/atomic_output.h"
#include "updater/package/md5.h"
#include "updater/util/file_utils.h"

namespace zov::package {

bool PackageFile::isFile() const {
    const std::string& name = node_.FullName;
    return !name.empty() && name.back() != '/' && name.back() != '\\';
}

bool PackageFile::load(const std::string& folder) {
    if (loaded_) return true;
    const std::string path = folder + node_.FullName;
    if (!path_exists(path.c_str())) return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > INT32_MAX) return false;
    in.seekg(0, std::ios::beg);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return false;
    Md5 md5(bytes.data(), bytes.size());
    node_.MD5 = md5.hexdigest();
    data_ = std::move(bytes);
    size_ = static_cast<int32_t>(size);
    loaded_ = true;
    return true;
}

bool PackageFile::writeTo(const std::string& folder, const uint8_t* data, uint32_t size) {
    if (data == nullptr && size > 0) return false;
    const std::string path = folder + node_.FullName;
    if (!folder_exists(path.c_str())) make_folders(path.c_str());
    static const uint8_t nothing = 0;
    return write_file_atomically(path, data != nullptr ? data : &nothing, size);
}

const uint8_t* PackageFile::data(int32_t& size) const {
    size = size_;
    return data_.data();
}

}  // namespace zov::package

// Files written through a temporary beside the target, renamed into place after every write succeeded.
#include "updater/package/atomic_output.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace zov::package {

// The temporary sits beside the target, e.g. "a.xml" gives "a.xml.tmp", so the final rename stays
// within one folder.
AtomicOutput::AtomicOutput(std::string target) : target_(std::move(target)), temp_(target_ + ".tmp") {}

AtomicOutput::~AtomicOutput() {
    if (file_ != nullptr) std::fclose(file_);
    // temp_ is empty when open failed, so a file of that name this object never opened is not
    // removed.
    if (!committed_ && !temp_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
    }
}

bool AtomicOutput::open() {
    // Cleared so a failure that sets no errno leaves error_ at 0, which error() reports as EIO.
    errno = 0;
    file_ = std::fopen(temp_.c_str(), "wb");
    if (file_ == nullptr) {
        error_ = errno;
        temp_.clear();  // nothing of ours to remove
        return false;
    }
    return true;
}

bool AtomicOutput::put(const void* data, size_t length) {
    // An empty write succeeds even before open.
    if (length == 0) return true;
    if (file_ == nullptr) {
        error_ = EBADF;
        return false;
    }
    errno = 0;
    if (std::fwrite(data, 1, length, file_) != length) {
        error_ = errno;
        return false;
    }
    written_ += length;
    return true;
}

bool AtomicOutput::commit() {
    if (file_ == nullptr) {
        error_ = EBADF;
        return false;
    }
    std::FILE* file = file_;
    // Cleared first so the destructor never closes this file a second time, whichever path returns
    // below.
    file_ = nullptr;
    errno = 0;
    if (std::fflush(file) != 0) {
        error_ = errno;
        // committed_ stays false, so the destructor removes the half-written temporary.
        std::fclose(file);
        return false;
    }
    if (std::fclose(file) != 0) {
        error_ = errno;
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp_, target_, ec);
    // On failure the temporary remains until the destructor removes it; the target is untouched.
    if (ec) {
        error_ = ec.value();
        return false;
    }
    committed_ = true;
    return true;
}

int AtomicOutput::error() const { return error_ != 0 ? error_ : EIO; }

bool write_file_atomically(const std::string& path, const void* data, size_t size, int* error) {
    AtomicOutput out(path);
    // Short-circuits: a failed open skips put and commit, a failed put skips commit.
    const bool ok = out.open() && out.put(data, size) && out.commit();
    if (!ok && error != nullptr) *error = out.error();
    return ok;
}

}  // namespace zov::package

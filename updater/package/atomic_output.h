// AtomicOutput: writes a file through a temporary beside it that is renamed into place only when all went well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zov::package {

// A reader of the target sees either the old file or the complete new one, never a half-written file. Every
// write, the flush, the close and the rename are checked; on failure or destruction before commit the temporary
// file is removed and the target left as it was. Non-copyable.
class AtomicOutput {
public:
    explicit AtomicOutput(std::string target);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Creates the temporary file. Returns false (see error()) when it cannot be created.
    bool open();

    // Appends length bytes. Returns false (see error()) when not all could be written.
    bool put(const void* data, size_t length);

    // Flushes, closes and renames the temporary file over the target. Returns false (see error()) on failure.
    bool commit();

    // Returns the bytes written so far.
    uint64_t written() const { return written_; }

    // Returns the errno of the last failure (EIO when the system gave none).
    int error() const;

private:
    std::string target_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
    uint64_t written_ = 0;
    int error_ = 0;
};

// Writes size bytes to path through an AtomicOutput. Returns true when the file was replaced whole; on false the
// errno is stored in *error when given.
bool write_file_atomically(const std::string& path, const void* data, size_t size, int* error = nullptr);

}  // namespace zov::package

// ZipArchive's table side: construction, ownership of blocks, look-ups, delete marks and the work buffer.
#include "updater/package/zip_archive.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "platform/ascii_case.h"
#include "updater/package/zip_format.h"

namespace {

constexpr size_t initial_table_capacity = 90;

}  // namespace

// A null password leaves the archive unencrypted; any other string, even an empty one, sets
// hasPassword_ and derives the keys from it.
ZipArchive::ZipArchive(const char* password) {
  entries_.reserve(initial_table_capacity);
  if (password != nullptr) {
    hasPassword_ = true;
    keys_ = pk_keys_for_password(password);
  }
}

ZipArchive::~ZipArchive() { close(); }

void ZipArchive::close() {
  entries_.clear();
  ownedBuffers_.clear();
  workBuffer_.clear();
  // shrink_to_fit gives back the work buffer's memory, which clear alone would keep.
  workBuffer_.shrink_to_fit();
}

// Always returns false, so callers can record the error and fail in one return statement.
bool ZipArchive::fail(ZipErrorCode code, int zlib, int system) {
  lastError_ = ZipError{code, zlib, system};
  return false;
}

uint8_t* ZipArchive::allocateOwned(size_t size) {
  OwnedBuffer owned;
  // A zero size still allocates one byte, so the block pointer is never null on success, while
  // size keeps the requested 0.
  owned.block.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (!owned.block) return nullptr;
  owned.size = size;
  // The pointer is taken before the move; moving the unique_ptr does not relocate the block, so
  // the pointer stays valid.
  uint8_t* block = owned.block.get();
  try {
    ownedBuffers_.push_back(std::move(owned));
  } catch (const std::bad_alloc&) {
    // If the list cannot grow, owned goes out of scope and frees the block.
    return nullptr;
  }
  return block;
}

uint8_t* ZipArchive::ensureWorkBuffer(uint32_t n) {
  // compressBound gives zlib's worst-case compressed size for n bytes; the buffer only grows here,
  // and close releases it.
  const uLong need = compressBound(n);
  if (need > workBuffer_.size()) {
    try {
      workBuffer_.resize(need, 0);
    } catch (const std::bad_alloc&) {
      fail(ZipErrorCode::out_of_memory);
      return nullptr;
    }
  }
  return workBuffer_.data();
}

int ZipArchive::findIndex(const char* name) const {
  if (name == nullptr) return -1;
  const size_t length = std::strlen(name);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const ZipEntry& entry = entries_[i];
    // Deleted entries are skipped, and the first undeleted match wins.
    if (entry.deleted || entry.nameLength != length) continue;
    // ASCII folding only: entry names are bytes, and a process-wide locale must not change how they match.
    if (length == 0 || (entry.name != nullptr && platform::equal_folded({entry.name, length}, {name, length}))) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

ZipEntry* ZipArchive::find(const char* name, int* index) {
  const int found = findIndex(name);
  if (found < 0) return nullptr;
  if (index != nullptr) *index = found;
  return &entries_[static_cast<size_t>(found)];
}

ZipEntry* ZipArchive::entryAt(int index) {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return nullptr;
  return &entries_[static_cast<size_t>(index)];
}

const ZipEntry* ZipArchive::entryAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return nullptr;
  return &entries_[static_cast<size_t>(index)];
}

// Visits every entry, deleted ones included, and stops early once the callback returns 0.
void ZipArchive::forEach(const std::function<int(ZipEntry&)>& callback) {
  for (ZipEntry& entry : entries_) {
    if (callback(entry) == 0) return;
  }
}

bool ZipArchive::deleteAt(int index) {
  ZipEntry* entry = entryAt(index);
  if (entry == nullptr) return fail(ZipErrorCode::invalid_argument);
  // The entry only gets a mark, so later indexes do not shift; an entry that is already deleted is
  // marked again and the call still returns true.
  entry->deleted = 1;
  return true;
}

// A name that is not found gives -1, which deleteAt rejects with invalid_argument.
bool ZipArchive::deleteEntry(const char* name) { return deleteAt(findIndex(name)); }

// Stored entries need a payload equal to the uncompressed size; deflated entries may expand to
// payload * 1032 + 1024, so 10 payload bytes allow at most 11344; other methods are rejected.
bool zip_size_is_plausible(const ZipEntry& entry) {
  const bool encrypted = (entry.flags & zip_format::flag_encrypted) != 0;
  if (encrypted && entry.compressedSize < zip_format::encryption_header_size) return false;
  // The check above rules out encrypted sizes below the header size, so this subtraction cannot
  // wrap.
  const uint64_t payload = entry.compressedSize - (encrypted ? zip_format::encryption_header_size : 0);
  switch (entry.method) {
    case zip_format::method_stored:
      return payload == entry.uncompressedSize;
    // Deflate cannot expand beyond 258 bytes per length/distance pair of at least two bits (~1032:1).
    case zip_format::method_deflated:
      return entry.uncompressedSize <= payload * 1032u + 1024u;
    default:
      return false;
  }
}

// PackageBuilder: one package's files to its archive and back, refusing names that would leave the files folder.
#include "updater/package/package_builder.h"

#include <new>
#include <stdexcept>

#include "install/file_utils.h"
#include "platform/files/file_system.h"
#include "platform/files/sync_batch.h"
#include "updater/package/entry_path.h"
#include "updater/package/zip_format.h"
#include "updater/util/file_misc.h"

namespace {

// A package is built from and into named folders: an empty text is refused rather than read as the current one.
std::string named_folder(const std::string& folder) {
  if (folder.empty()) throw std::out_of_range("PackageBuilder: empty folder text");
  return with_final_separator(folder);
}

// True when no folder on the way from root to root + relative is a symbolic link, so a link left in the target
// folder cannot carry an unpacked file somewhere else.
bool no_links_on_the_way(const std::string& root, const std::string& relative) {
  return platform::first_link_on_the_way(root, relative).empty();
}

bool is_supported_method(uint16_t method) {
  return method == zip_format::method_stored || method == zip_format::method_deflated;
}

}  // namespace

PackageBuilder::PackageBuilder(PackageNode& node, const std::string& packageFolder, const std::string& filesFolder)
    : node_(node), packageFolder_(named_folder(packageFolder)), filesFolder_(named_folder(filesFolder)) {
  collectFiles(node);
}

PackageBuilder::~PackageBuilder() = default;

void PackageBuilder::collectFiles(PackageNode& node) {
  if (node.children.empty()) {
    auto file = std::make_unique<PackageFile>(node);
    if (file->isFile()) files_.push_back(std::move(file));
    return;
  }
  for (const auto& child : node.children) collectFiles(*child);
}

PackageFile* PackageBuilder::findFile(const std::string& name) {
  for (const auto& file : files_) {
    if (file->fullName() == name) return file.get();
  }
  return nullptr;
}

void PackageBuilder::note(const std::string& name, ZipErrorCode code, int zlib, int system) {
  errors_.push_back(PackageError{name, ZipError{code, zlib, system}});
}

bool PackageBuilder::unpack() {
  errors_.clear();
  if (!is_plain_file_name(node_.ZipFileName)) {
    note(node_.ZipFileName, ZipErrorCode::unsafe_name);
    return true;
  }
  const std::string path = packageFolder_ + node_.ZipFileName;
  if (!path_exists(path.c_str())) return true;  // a package that was not downloaded is passed over
  if (!archive_.openFile(path.c_str())) {
    const ZipError& error = archive_.lastError();
    note(node_.ZipFileName, error.code, error.zlib, error.system);
    return true;
  }
  // The declared sizes are what extraction will produce (anything else fails the entry), so the sum over the
  // entries that can be extracted at all bounds what the package writes, before a byte is written.
  uint64_t total = 0;
  for (int index = 0; index < archive_.entryCount(); ++index) {
    const ZipEntry* entry = archive_.entryAt(index);
    if (!entry->deleted && zip_size_is_plausible(*entry)) total += entry->uncompressedSize;
  }
  if (total > unpackLimit_) {
    note(node_.ZipFileName, ZipErrorCode::too_large_unpacked);
    return true;
  }
  // The entries go on the disk in batches, the last one before the unpack returns: a package counts as unpacked
  // only then, so that a kill or a power cut before it leaves the package to be unpacked again.
  platform::SyncBatch batch;
  const auto sync = [&] {
    if (const platform::FileResult synced = batch.sync(); !synced) {
      note(node_.ZipFileName, ZipErrorCode::write_failed, 0, synced.error());
    }
  };
  for (int index = 0; index < archive_.entryCount(); ++index) {
    if (batch.full()) sync();
    const ZipEntry* entry = archive_.entryAt(index);
    if (entry->deleted) continue;
    const std::string raw = entry->nameLength > 0 ? std::string(entry->name, entry->nameLength) : std::string();
    std::string name;
    if (!safe_relative_path(raw, name) || !no_links_on_the_way(filesFolder_, name)) {
      note(raw, ZipErrorCode::unsafe_name);
      continue;
    }
    if (name.back() == '/') {
      // A folder entry gives no file; one that claims bytes is not a folder and not a file either.
      if (entry->uncompressedSize != 0) note(raw, ZipErrorCode::unsafe_name);
      continue;
    }
    if (!is_supported_method(entry->method)) {
      note(raw, ZipErrorCode::unsupported_method);
      continue;
    }
    if (!zip_size_is_plausible(*entry)) {
      note(raw, ZipErrorCode::implausible_size);
      continue;
    }
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(entry->uncompressedSize) + 1]);
    if (!block) {
      note(raw, ZipErrorCode::out_of_memory);
      continue;
    }
    if (!archive_.extractEntry(entry, block.get(), entry->uncompressedSize)) {
      const ZipError& error = archive_.lastError();
      note(raw, error.code, error.zlib, error.system);
      continue;
    }
    PackageNode loose;  // for entries the package list does not name
    loose.FullName = name;
    PackageFile looseFile(loose);
    PackageFile* file = findFile(name);
    if (file == nullptr) file = &looseFile;
    if (!file->writeTo(filesFolder_, block.get(), entry->uncompressedSize, &batch)) {
      note(raw, ZipErrorCode::write_failed, 0, file->lastSystemError());
    }
  }
  sync();
  return true;
}

bool PackageBuilder::pack() {
  errors_.clear();
  if (!is_plain_file_name(node_.ZipFileName)) {
    note(node_.ZipFileName, ZipErrorCode::unsafe_name);
    return false;
  }
  const FileTime before_1980{0};  // every entry gets DOS time and date 0, so equal files give equal archives
  int added = 0;
  for (const auto& file : files_) {
    std::string name;
    if (!safe_relative_path(file->fullName(), name)) {
      note(file->fullName(), ZipErrorCode::unsafe_name);
      continue;
    }
    if (!file->load(filesFolder_)) {
      // A package that lacks one of its files would install an incomplete product: nothing is written.
      const ZipError& error = file->lastError();
      note(file->fullName(), error.code, error.zlib, error.system);
      continue;
    }
    int32_t size = 0;
    const uint8_t* data = file->data(size);
    if (archive_.addEntry(name.c_str(), data, static_cast<uint32_t>(size), 1, &before_1980) < 0) {
      const ZipError& error = archive_.lastError();
      note(name, error.code, error.zlib, error.system);
      return false;
    }
    md5_.update(data, static_cast<size_t>(size));
    ++added;
  }
  if (added == 0 || !errors_.empty()) return false;
  const std::string path = packageFolder_ + node_.ZipFileName;
  if (!archive_.writeFile(path.c_str())) {
    const ZipError& error = archive_.lastError();
    note(node_.ZipFileName, error.code, error.zlib, error.system);
    return false;
  }
  const int64_t size = file_size64(path.c_str());
  if (size < 0 || size > INT32_MAX) {
    note(node_.ZipFileName, ZipErrorCode::write_failed);
    return false;
  }
  node_.ZipSize = static_cast<int32_t>(size);
  node_.MD5 = md5_.hexdigest();
  return true;
}

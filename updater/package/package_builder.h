// PackageBuilder: packs the files of one package into its archive, or unpacks the archive into a files folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "updater/package/md5.h"
#include "updater/package/package_file.h"
#include "updater/package/package_node.h"
#include "updater/package/zip_archive.h"
#include "updater/package/zip_error.h"

// One problem met while packing or unpacking: the name concerned (entry or file) and what went wrong.
struct PackageError {
  std::string name;
  ZipError error;
};

// Connects one package node with its archive. Lives for one pack or unpack. Non-copyable.
class PackageBuilder {
 public:
  // Collects the package's leaf files. Both folders get a final "/" unless they end with "/" or "\".
  // Throws std::out_of_range when either folder text is empty.
  PackageBuilder(PackageNode& node, const std::string& packageFolder, const std::string& filesFolder);
  ~PackageBuilder();
  PackageBuilder(const PackageBuilder&) = delete;
  PackageBuilder& operator=(const PackageBuilder&) = delete;

  // Returns the first collected file whose FullName equals name (case matters); null when none.
  PackageFile* findFile(const std::string& name);

  // Writes every entry of packageFolder + ZipFileName under filesFolder, each through a temporary file of a
  // unique name that replaces the target only when whole. An entry is written only after it decoded whole with
  // the right size and CRC-32, and only when its name is a plain relative path inside filesFolder that no link
  // leads out of; a missing archive writes nothing, and an archive whose entries overlap or add up to more
  // than the unpack limit writes nothing either. The files go on the disk in batches (platform::SyncBatch), the
  // last one before it returns; a batch that cannot be synced is listed in errors() under the archive's name, and
  // its files may be lost at a power cut. Returns true always (as callers expect); every entry that was not
  // written, or the archive itself, is listed in errors() with the reason.
  bool unpack();

  // Reads the package's files from filesFolder, writes the archive (encrypted with the empty password) to
  // packageFolder + ZipFileName and stores its size in ZipSize and the MD5 of the files' concatenated contents
  // in MD5. Returns false (no archive written, ZipSize and MD5 unchanged, the cause in errors()) when any listed
  // file cannot be read or has a name that is not a plain relative path, when there is no file at all,
  // ZipFileName is not a plain file name, or the archive could not be written.
  bool pack();

  // Returns the problems met by the last unpack or pack; owned by the builder.
  const std::vector<PackageError>& errors() const { return errors_; }

  // Bounds the bytes one unpack may write in all (default_unpack_limit unless set).
  void setUnpackLimit(uint64_t bytes) { unpackLimit_ = bytes; }

  // Far beyond any package of a real update (which are tens of megabytes); keeps a hostile archive from
  // filling the disk.
  static constexpr uint64_t default_unpack_limit = uint64_t(2) << 30;

 private:
  void collectFiles(PackageNode& node);
  void note(const std::string& name, ZipErrorCode code, int zlib = 0, int system = 0);

  PackageNode& node_;
  std::string packageFolder_;
  std::string filesFolder_;
  std::vector<std::unique_ptr<PackageFile>> files_;
  ZipArchive archive_{""};
  Md5 md5_;
  std::vector<PackageError> errors_;
  uint64_t unpackLimit_ = default_unpack_limit;
};

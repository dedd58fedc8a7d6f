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

namespace zov::package {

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

    // Writes every entry of packageFolder + ZipFileName under filesFolder. An entry is written only after it
    // decoded whole with the right size and CRC-32, and only when its name stays inside filesFolder; a missing
    // archive writes nothing. Returns true always (as callers expect); what was skipped is listed in errors().
    bool unpack();

    // Reads the package's files from filesFolder, writes the archive (encrypted with the empty password) to
    // packageFolder + ZipFileName and stores its size in ZipSize and the MD5 of the files' concatenated contents
    // in MD5. Returns false (ZipSize and MD5 unchanged) when no file could be loaded, ZipFileName is not a plain
    // file name, or the archive could not be written.
    bool pack();

    // Returns the problems met by the last unpack or pack; owned by the builder.
    const std::vector<PackageError>& errors() const { return errors_; }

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
};

}  // namespace zov::package

// PackageBuilder: one package's files to its archive and back, refusing names that would leave the files folder.
#include "updater/package/package_builder.h"

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "updater/package/entry_path.h"
#include "updater/util/file_utils.h"
#include "updater/util/plain_name.h"

namespace zov::package {

namespace {

std::string with_final_slash(const std::string& folder) {
    if (folder.empty()) throw std::out_of_range("PackageBuilder: empty folder text");
    const char last = folder.back();
    return last == '/' || last == '\\' ? folder : folder + "/";
}

// True when no folder on the way from root to root + relative is a symbolic link, so a link left in the target
// folder cannot carry an unpacked file somewhere else.
bool no_links_on_the_way(const std::string& root, const std::string& relative) {
    namespace fs = std::filesystem;
    fs::path at(root);
    const fs::path rel(relative);
    const fs::path parent = rel.parent_path();
    for (const fs::path& part : parent) {
        at /= part;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(at, ec);
        if (ec) return true;  // nothing there yet: it will be created as a plain folder
        if (fs::is_symlink(status)) return false;
    }
    return true;
}

}  // namespace

PackageBuilder::PackageBuilder(PackageNode& node, const std::string& packageFolder, const std::string& filesFolder)
    : node_(node), packageFolder_(with_final_slash(packageFolder)), filesFolder_(with_final_slash(filesFolder)) {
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
    if (!is_plain_name(node_.ZipFileName)) {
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
    for (int index = 0; index < archive_.entryCount(); ++index) {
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
        if (!file->writeTo(filesFolder_, block.get(), entry->uncompressedSize)) note(raw, ZipErrorCode::write_failed);
    }
    return true;
}

bool PackageBuilder::pack() {
    errors_.clear();
    if (!is_plain_name(node_.ZipFileName)) {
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
        if (!file->load(filesFolder_)) continue;  // a file that is not there is left out of the package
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
    if (added == 0) return false;
    const std::string path = packageFolder_ + node_.ZipFileName;
    if (!archive_.writeFile(path.c_str())) {
        const ZipError& error = archive_.lastError();
        note(node_.ZipFileName, error.code, error.zlib, error.system);
        return false;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > static_cast<uintmax_t>(INT32_MAX)) {
        note(node_.ZipFileName, ZipErrorCode::write_failed, 0, ec.value());
        return false;
    }
    node_.ZipSize = static_cast<int32_t>(size);
    node_.MD5 = md5_.hexdigest();
    return true;
}

}  // namespace zov::package

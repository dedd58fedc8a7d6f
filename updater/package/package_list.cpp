// PackageList's tree: package look-ups, scanned entries, freeing, and packing/unpacking every package.
#include "updater/package/package_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "updater/package/package_builder.h"

namespace zov::package {

namespace {

int32_t count_nodes(const PackageNode& node) {
    int32_t count = 1;
    for (const auto& child : node.children) count += count_nodes(*child);
    return count;
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Matches "*" and "?" wildcards ignoring ASCII case, as directory searches on the original platform did;
// "*.*" matches every name, with or without a dot.
bool wildcard_match(const std::string& pattern, const std::string& name) {
    if (pattern == "*.*" || pattern == "*") return true;
    size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

struct FolderItem {
    std::string name;
    bool folder = false;
};

}  // namespace

PackageNode& PackageList::findOrAddPackage(const std::string& name) {
    for (const auto& package : packages_) {
        if (package->ZipFileName == name) return *package;
    }
    packages_.push_back(std::make_unique<PackageNode>());
    packages_.back()->ZipFileName = name;
    return *packages_.back();
}

PackageNode* PackageList::childByFullName(const PackageNode& node, const std::string& fullName) {
    for (const auto& child : node.children) {
        if (child->FullName == fullName) return child.get();
    }
    return nullptr;
}

PackageNode* PackageList::packageForPath(const std::string& path, bool create) {
    for (const auto& package : packages_) {
        if (childByFullName(*package, path) != nullptr) return package.get();
    }
    if (!create) return nullptr;
    std::string name = path;
    packageFileName(name);
    packages_.push_back(std::make_unique<PackageNode>());
    packages_.back()->ZipFileName = name;
    return packages_.back().get();
}

void PackageList::packageFileName(std::string& path) {
    if (path.empty()) return;
    if (path.back() == '/') path.pop_back();
    path += ".uppkg";
}

PackageNode& PackageList::addPathEntry(PackageNode* parent, const std::string& name, bool isFolder) {
    const std::string suffix = isFolder ? "/" : "";
    if (parent == nullptr) parent = packageForPath(name + suffix, true);
    const std::string full = parent->FullName + name + suffix;
    if (PackageNode* existing = childByFullName(*parent, full)) return *existing;
    if (PackageNode* other = packageForPath(full, false)) return *childByFullName(*other, full);
    auto node = std::make_unique<PackageNode>();
    node->FullName = full;
    node->parent = parent;
    parent->children.push_back(std::move(node));
    return *parent->children.back();
}

bool PackageList::scanFolder(const std::string& folder, const std::string& pattern, bool recursive,
                             PackageNode* parent) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    std::vector<FolderItem> items;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        std::error_code status_error;
        const fs::file_status own = entry.symlink_status(status_error);
        if (status_error) continue;
        // A link to a folder is neither entered (it could loop) nor packed as a file.
        if (fs::is_symlink(own) && fs::is_directory(entry.status(status_error))) continue;
        items.push_back(FolderItem{entry.path().filename().string(), fs::is_directory(own)});
    }
    // Listing order is up to the file system; sorted names give the same lists on every machine.
    std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
    const std::string prefix = (!folder.empty() && folder.back() != '/') ? folder + "/" : folder;
    for (const FolderItem& item : items) {
        if (item.name.empty() || item.name[0] == '.' || !wildcard_match(pattern, item.name)) continue;
        PackageNode& node = addPathEntry(parent, item.name, item.folder);
        if (item.folder && recursive) scanFolder(prefix + item.name, pattern, recursive, &node);
    }
    return true;
}

bool PackageList::scan(const std::string& folder) {
    scanFolder(folder, "*.*", true, nullptr);
    return true;
}

void PackageList::packAll(const std::string& filesFolder, const std::string& packageFolder) {
    if (filesFolder.empty() || packageFolder.empty()) return;
    for (const auto& package : packages_) {
        PackageBuilder builder(*package, packageFolder, filesFolder);
        builder.pack();
    }
}

int PackageList::unpackMarked(const std::string& packageFolder, const std::string& filesFolder) {
    if (filesFolder.empty() || packageFolder.empty()) return 0;
    int failures = 0;
    for (const auto& package : packages_) {
        if (!package->marked) continue;
        PackageBuilder builder(*package, packageFolder, filesFolder);
        builder.unpack();
        failures += static_cast<int>(builder.errors().size());
        package->unpacked = true;
    }
    return failures;
}

int32_t PackageList::freeNodes() {
    int32_t freed = 0;
    for (const auto& package : packages_) freed += count_nodes(*package);
    packages_.clear();
    return freed;
}

int32_t PackageList::freeTree(PackageNode* node) {
    if (node == nullptr) return 0;
    const int32_t freed = count_nodes(*node);
    auto& owners = node->parent != nullptr ? node->parent->children : packages_;
    auto found = std::find_if(owners.begin(), owners.end(), [&](const auto& owned) { return owned.get() == node; });
    if (found == owners.end()) return 0;
    owners.erase(found);
    return freed;
}

}  // namespace zov::package

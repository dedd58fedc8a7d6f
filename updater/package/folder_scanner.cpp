// FolderScanner: config.xml in, scan, pack, and the two package lists out.
#include "updater/package/folder_scanner.h"

#include "install/file_utils.h"
#include "updater/util/file_misc.h"

FolderScanner::FolderScanner(const std::string& configFolder, const std::string& outputFolder)
    : config_folder_(configFolder), output_folder_(outputFolder) {}

FolderScanner::~FolderScanner() = default;

void FolderScanner::ensureTrailingSlash(std::string& folder) { folder = with_final_separator(folder); }

// The list is dropped first, so a folder without config.xml leaves list_ null and the next scan()
// goes to scanIfNoConfig instead of reusing an old list.
bool FolderScanner::loadConfig() {
  list_.reset();
  ensureTrailingSlash(config_folder_);
  const std::string file = config_folder_ + "config.xml";
  // A missing config.xml is not a failure: the call still returns true, and only the null list
  // tells scan() what to do.
  if (!path_exists(file.c_str())) return true;
  list_ = std::make_unique<PackageList>();
  list_->load(file);
  return true;
}

bool FolderScanner::scan(const std::string& folder) {
  // The no-config path creates a list but never sets scanned_folder_, so a packAll after it
  // creates the package folder and packs nothing.
  if (!list_) return scanIfNoConfig(folder);
  list_->scan(folder);
  scanned_folder_ = folder;
  writeScanResult();
  writeUpdateXml();
  return true;
}

bool FolderScanner::scanIfNoConfig(const std::string& folder) {
  ensureTrailingSlash(config_folder_);
  const std::string file = config_folder_ + "config.xml";
  // An existing config.xml that loadConfig did not read leaves the list null here, and nothing is
  // scanned or written.
  if (path_exists(file.c_str())) return true;
  list_ = std::make_unique<PackageList>();
  list_->scan(folder);
  list_->save(file);
  return true;
}

bool FolderScanner::packAll(const std::string& packageFolder) {
  if (!folder_exists(packageFolder.c_str())) {
    std::string folder = packageFolder;
    ensureTrailingSlash(folder);  // make_folders creates only names followed by a separator
    make_folders(folder.c_str());
  }
  // Packing needs the folder that scan() recorded with a list; scanIfNoConfig leaves
  // scanned_folder_ empty.
  if (!list_ || scanned_folder_.empty()) return true;
  list_->packAll(scanned_folder_, packageFolder);
  // Both lists are written again because packing stores each package's ZipSize and MD5 in its
  // node.
  writeScanResult();
  writeUpdateXml();
  return true;
}

bool FolderScanner::writeScanResult() {
  if (!list_) return true;
  // ensureTrailingSlash changes the member itself, so the appended name lands inside the folder,
  // e.g. "out" becomes "out/scan_result.xml".
  ensureTrailingSlash(output_folder_);
  list_->save(output_folder_ + "scan_result.xml");
  return true;
}

bool FolderScanner::writeUpdateXml() {
  if (!list_) return true;
  ensureTrailingSlash(output_folder_);
  list_->saveUpdateXml(output_folder_ + "update.xml");
  return true;
}

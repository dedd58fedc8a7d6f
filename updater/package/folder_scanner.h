// FolderScanner: turns an installation folder into package lists and package archives.
#pragma once

#include <memory>
#include <string>

#include "updater/package/package_list.h"

// Reads "config.xml" (which groups top-level items into packages), scans a folder into a PackageList, packs every
// package and writes "scan_result.xml" and "update.xml" into the output folder. Non-copyable.
class FolderScanner {
 public:
  FolderScanner(const std::string& configFolder, const std::string& outputFolder);
  ~FolderScanner();
  FolderScanner(const FolderScanner&) = delete;
  FolderScanner& operator=(const FolderScanner&) = delete;

  // Drops the current list and reads config_folder + "config.xml" into a new one when that file exists.
  // Returns true.
  bool loadConfig();

  // With a list: adds folder's items to it, remembers the folder and writes both lists. Without one:
  // scanIfNoConfig(folder). Returns true.
  bool scan(const std::string& folder);

  // When config_folder has no "config.xml": scans folder into a new list and saves it as that file, so the
  // next run finds every top-level item in a package of its own. Returns true.
  bool scanIfNoConfig(const std::string& folder);

  // Creates packageFolder when missing; with a list and a scanned folder, packs every package into it and
  // writes both lists again with sizes and MD5 texts. Returns true.
  bool packAll(const std::string& packageFolder);

  // Writes output_folder + "scan_result.xml" (the full tree) when there is a list. Returns true.
  bool writeScanResult();

  // Writes output_folder + "update.xml" (the flat package list) when there is a list. Returns true.
  bool writeUpdateXml();

  // Returns the list being built; null before one was read or scanned. Owned by the scanner.
  PackageList* list() const { return list_.get(); }

  // Appends "/" to a non-empty text whose last character is neither "/" nor "\" (with_final_separator).
  static void ensureTrailingSlash(std::string& folder);

 private:
  std::unique_ptr<PackageList> list_;
  std::string scanned_folder_;
  std::string config_folder_;
  std::string output_folder_;
};

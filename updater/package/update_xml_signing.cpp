// The publisher's side of signed updates: "update.xml" and the signed release description beside it.
#include "updater/package/update_xml_signing.h"

#include <cstdio>
#include <filesystem>

#include "platform/files/path_text.h"
#include "updater/signing/release_manifest.h"

bool save_signed_release(PackageList& list, const std::string& folder, const std::string& version,
                         const std::string& setup_path, const std::string& private_key_pem) {
  namespace signing = updater_signing;
  const std::string base = platform::with_final_separator(folder);
  const std::string release_path = base + signing::kReleaseFileName;
  // Any earlier signature is removed first, so a failure in any later step leaves no signature
  // beside the new files; the result of std::remove is ignored because there may be no signature
  // to remove.
  std::remove((release_path + ".sig").c_str());
  // update.xml is written before it is described, because its size and hash come from the file on
  // disk.
  if (!list.saveUpdateXml(base + "update.xml")) return false;
  signing::ReleaseManifest release;
  release.version = version;
  // One ReleaseFile is reused: each describe call fills it, and then push_back copies it into the
  // list.
  signing::ReleaseFile file;
  if (!signing::describe_release_file(base + "update.xml", signing::FileRole::list, "update.xml", file)) return false;
  release.files.push_back(file);
  for (const auto& package : list.packages()) {
    if (!signing::describe_release_file(base + package->ZipFileName, signing::FileRole::package, package->ZipFileName,
                                        file)) {
      return false;
    }
    release.files.push_back(file);
  }
  if (!setup_path.empty()) {
    // The setup may lie outside folder, so only its file name goes into the description.
    const std::string name = std::filesystem::path(setup_path).filename().string();
    if (!signing::describe_release_file(setup_path, signing::FileRole::setup, name, file)) return false;
    release.files.push_back(file);
  }
  return signing::write_signed_release(release, release_path, private_key_pem);
}

// Shared pieces of the update engine tests: a release published by our own builder and signed with a test key,
// an installation of the old version, and a configuration that points the engine at both.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install/update_config.h"
#include "updater/net/tests/net_test_support.h"

namespace enginetest {

// Files of one version of the application: relative path -> content.
using FileSet = std::map<std::string, std::string>;

// Writes every file under `folder` (its sub-folders created).
void write_files(const std::filesystem::path& folder, const FileSet& files);

// Makes an Ed25519 private key with the publisher's documented openssl command; returns false when openssl fails.
bool make_private_key(const std::string& pem_path);

// Scans `files_folder` with the package list's scanner (one package per top-level item, named "<item>.uppkg"),
// packs every package into `package_folder` and writes the flat "update.xml" there; with a key, also the signed
// release description of version `version` naming the list, the packages and the setup at `setup` (when not
// empty), as the publisher makes it. Returns false when a package could not be built or the release not signed.
bool publish(const std::filesystem::path& files_folder, const std::filesystem::path& package_folder,
             const std::string& private_key_pem, const std::string& version = "2.0",
             const std::filesystem::path& setup = {});

// Returns `size` bytes that do not compress, the same for the same seed.
std::string noise(std::size_t size, unsigned seed);

// Returns the file's content; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// Lays out, under the test's temporary folder: "app/" (the installed old version with its "update.xml"),
// "release/" (the new version's files), "publish/" (its packages, list and signatures, as the service serves
// them), "work/" (the updater's working folder with "update_config.xml") and the publisher's keys.
class EngineTest : public nettest::ServiceTest {
 protected:
  void SetUp() override;

  // Publishes `release` files as the new version and installs `installed` files as the old one.
  void prepareRelease(const FileSet& installed, const FileSet& release);
  // Writes a setup program (a script recording its arguments into setupArguments()) into publish/ and publishes
  // the release again with it, so the signed release names it.
  void prepareSetup();
  // Scripts the service: every file in `from` (publish/ when empty) is served under "rel/" + its name;
  // `overrides` replaces the answers of chosen names (JSON lists of answers).
  void serve(const std::map<std::string, std::string>& overrides = {}, const std::filesystem::path& from = {});
  // The JSON answer list serving the file at `path` whole.
  static std::string fileAnswer(const std::filesystem::path& path);

  // The configuration as the dialog holds it after a check: working folder, pending version "2.0", the service's
  // addresses and the publisher's public key; saved to work/update_config.xml.
  void makeConfig();

  // Signs the "update.xml" lying in the download folder as its publisher would: a release description of the
  // pending version naming it, with its signature, beside it. Returns false when that fails.
  bool signDownloadedList();

  std::string downloadFolder() const { return config->downloadFolder(); }
  std::filesystem::path setupArguments() const { return folder / "setup_arguments.txt"; }

  std::filesystem::path app, release, publish, work, key_pem, other_key_pem;
  std::unique_ptr<UpdateConfig> config;
};

}  // namespace enginetest

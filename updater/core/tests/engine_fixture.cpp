// Shared pieces of the update engine tests: a signed release built by our own builder, an old installation and a
// configuration pointing at both.
#include "updater/core/tests/engine_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "updater/package/package_list.h"
#include "updater/package/update_xml_signing.h"
#include "updater/signing/release_manifest.h"
#include "updater/signing/signature.h"

namespace enginetest {

namespace fs = std::filesystem;

// Existing files are truncated and rewritten; files already in the folder but not named in `files`
// are left as they are.
void write_files(const fs::path& folder, const FileSet& files) {
  for (const auto& [name, content] : files) {
    const fs::path path = folder / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
}

// Success is the shell's exit status 0; error output is discarded, so only the return value
// reports a failure.
bool make_private_key(const std::string& pem_path) {
  const std::string command = "openssl genpkey -algorithm ed25519 -out '" + pem_path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

bool publish(const fs::path& files_folder, const fs::path& package_folder, const std::string& private_key_pem,
             const std::string& version, const fs::path& setup) {
  PackageList list;
  // A scan failure ends the publication before any folder is created.
  if (!list.scan(files_folder.string())) return false;
  fs::create_directories(package_folder);
  list.packAll(files_folder.string() + "/", package_folder.string() + "/");
  for (const auto& package : list.packages()) {
    // A package of size 0 counts as a build that failed.
    if (package->ZipSize == 0) return false;
  }
  // Without a key only the plain list is written; prepareRelease uses this to build the installed
  // list.
  if (private_key_pem.empty()) return list.saveUpdateXml((package_folder / "update.xml").string());
  return save_signed_release(list, package_folder.string(), version, setup.string(), private_key_pem);
}

// Each byte is the low 8 bits of one std::mt19937 draw; the standard fixes that generator's
// sequence, so a seed gives the same bytes on every run.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The service fixture's SetUp runs first because `folder` comes from it. Two keys are made so
// tests can sign with one the configuration does not trust.
void EngineTest::SetUp() {
  nettest::ServiceTest::SetUp();
  app = folder / "app";
  release = folder / "release";
  publish = folder / "publish";
  work = folder / "work";
  key_pem = folder / "publisher.pem";
  other_key_pem = folder / "stranger.pem";
  for (const fs::path& each : {app, release, publish, work}) fs::create_directories(each);
  ASSERT_TRUE(make_private_key(key_pem.string()));
  ASSERT_TRUE(make_private_key(other_key_pem.string()));
}

void EngineTest::prepareRelease(const FileSet& installed, const FileSet& release_files) {
  // The installed list comes from packing the old files with the same builder; its packages are thrown away.
  write_files(app, installed);
  // An empty key writes only the list, with no signed release.
  ASSERT_TRUE(enginetest::publish(app, folder / "old_packages", ""));
  fs::copy_file(folder / "old_packages" / "update.xml", app / "update.xml");
  fs::remove_all(folder / "old_packages");
  write_files(release, release_files);
  ASSERT_TRUE(enginetest::publish(release, publish, key_pem.string()));
}

// A shell script under a .exe name: it writes each argument it gets on its own line into
// setupArguments(), so tests can check the parameters the setup was started with.
void EngineTest::prepareSetup() {
  const fs::path setup = publish / "Zov_setup.exe";
  std::ofstream(setup, std::ios::binary | std::ios::trunc)
      << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << setupArguments().string() << "'\n";
  // Published again into the same folder so the signed release now names the setup beside the list
  // and packages.
  ASSERT_TRUE(enginetest::publish(release, publish, key_pem.string(), "2.0", setup));
}

std::string EngineTest::fileAnswer(const fs::path& path) {
  return "[{\"file\": " + zovtest::json_string(path.string()) + "}]";
}

// Starts from one answer per file in the folder; overrides then replace or add entries by name.
// std::map orders the routes by name, and they are joined with ", " into one JSON object keyed
// "/rel/<name>".
void EngineTest::serve(const std::map<std::string, std::string>& overrides, const fs::path& from) {
  std::string routes;
  std::map<std::string, std::string> answers;
  for (const auto& entry : fs::directory_iterator(from.empty() ? publish : from)) {
    answers[entry.path().filename().string()] = fileAnswer(entry.path());
  }
  for (const auto& [name, answer] : overrides) answers[name] = answer;
  for (const auto& [name, answer] : answers) {
    routes += (routes.empty() ? "" : ", ") + zovtest::json_string("/rel/" + name) + ": " + answer;
  }
  ASSERT_TRUE(service.script("{" + routes + "}"));
}

void EngineTest::makeConfig() {
  const std::string config_path = (work / "update_config.xml").string();
  // A minimal skeleton so load succeeds; the fields below are then filled in and saved.
  std::ofstream(config_path) << "<?xml version=\"1.0\" ?>\n<run_config>\n  <current_run_config />\n</run_config>\n";
  config = std::make_unique<UpdateConfig>(config_path);
  ASSERT_TRUE(config->load());
  config->app_path = app.string() + "/";
  config->update_temp_path = work.string() + "/";
  config->product_name = "Zov";
  config->current_version = "1.0";
  config->pending_version = "2.0";
  config->inc_file_suffix = "uppkg";  // the builder names packages "<item>.uppkg"
  config->app_transfer_name = "ZovCopy";
  config->generate_log = false;
  // The public half of key_pem, so releases signed with other_key_pem fail verification.
  config->update_public_key = updater_signing::public_key_base64(key_pem.string());
  config->base_url = service.url("rel/");
  config->download_url = service.url("rel/Zov_setup.exe");
  // An empty key would make the engine refuse every download, so the fixture stops here instead.
  ASSERT_FALSE(config->update_public_key.empty());
  ASSERT_TRUE(config->save());
  // The engine writes downloads into this folder, so it has to exist before the first test uses
  // it.
  fs::create_directories(config->downloadFolder());
}

// The release names only the list, with no packages or setup, which is all a decision needs to
// trust the list.
bool EngineTest::signDownloadedList() {
  namespace signing = updater_signing;
  signing::ReleaseManifest release;
  release.version = config->pending_version;
  release.files.emplace_back();
  // Size and digest are taken from the list as it lies now, so any later edit to the file breaks
  // the match.
  if (!signing::describe_release_file(downloadFolder() + "update.xml", signing::FileRole::list, "update.xml",
                                      release.files.back())) {
    return false;
  }
  return signing::write_signed_release(release, downloadFolder() + signing::kReleaseFileName, key_pem.string());
}

}  // namespace enginetest

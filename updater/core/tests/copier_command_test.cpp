// The hand-over to the real ZovCopy from working folders whose names hold blanks, tabs, quotes, commas and
// non-ASCII bytes: the configuration path reaches the copier exactly, and the copier installs the update.
#include "updater/core/copier_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "install/update_config.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary mode so bytes come back unchanged; a file that cannot be opened yields an empty
// string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(CopierCommand, TheConfigurationPathReachesTheCopierExactly) {
  // mkdtemp fills in the XXXXXX in place, so `pattern` then names the folder it created.
  std::string pattern = (fs::temp_directory_path() / "zov_copier_command_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  // The copier's moves for the next start stay in this test's folder.
  const std::string system = (root / "system").string() + "/";
  fs::create_directories(system);
  // The last argument 1 overwrites any value already set; it is unset after the loop so later
  // tests run without it.
  ASSERT_EQ(::setenv("ZOV_SYSTEM_DIR", system.c_str(), 1), 0);

  // Each name gets its own working folder with a fresh log, installed file and unpacked new file.
  for (const char* name : {"a  b", "a\tb", "a\"b", "\xC3\xA4,x", "a\\\" b\\"}) {
    SCOPED_TRACE(name);
    const fs::path work = root / name;
    const std::string config_path = (work / "update_config.xml").string();
    write_text(work / "updateLog/update.log", "");
    write_text(work / "app/a.dll", "old a");
    write_text(work / "unzipTemp/a.dll", "new a");
    {
      UpdateConfig config(config_path);
      config.app_path = (work / "app").string() + "/";
      config.update_temp_path = work.string() + "/";
      config.generate_log = true;
      config.app_transfer_name = fs::path(ZOV_COPY).filename().string();
      config.file_names = {"a.dll"};
      ASSERT_TRUE(config.save());
    }
    // Loaded again from disk so the command is built from what the copier will read, not from the
    // object saved above.
    UpdateConfig config(config_path);
    ASSERT_TRUE(config.load());
    ASSERT_EQ(config.config_path, config_path);

    const CopierCommand command = copier_command(config, fs::path(ZOV_COPY).parent_path().string() + "/");
    // The full path followed by ",true"; a comma inside the folder name must not split the path.
    EXPECT_EQ(command.parameter, config_path + ",true");
    EXPECT_TRUE(run_copier(command));
    EXPECT_EQ(read_text(work / "app/a.dll"), "new a");
    // The replaced file moves to app/updateTemp, so finding the old content there shows the copier
    // swapped the file instead of just overwriting it.
    EXPECT_EQ(read_text(work / "app/updateTemp/a.dll"), "old a");
    // The copier's own log records the parameter it received, which must hold the path byte for
    // byte.
    EXPECT_NE(read_text(work / "updateLog/update.log").find("Run param is: " + config_path + "\n"), std::string::npos)
        << read_text(work / "updateLog/update.log");
  }
  ::unsetenv("ZOV_SYSTEM_DIR");
  // Everything the loop made, including the system folder, lives under root.
  fs::remove_all(root);
}

}  // namespace

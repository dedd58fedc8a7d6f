// Tests of the start-up path rules: working folder, configuration file and whether the command line was used.
#include "updater/gui/startup_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testkit/support/test_folder.h"

namespace {

TEST(StartupPaths, CommandLineRules) {
  testing_util::TestFolder root;
  const std::string existing = root / "update_config.xml";
  // Only this path exists on disk; the row that passes it is the only one that expects fromCommand
  // true and the given file as the configuration.
  std::ofstream(existing) << "<run_config/>";
  const std::string missing = root / "x/update_config.xml";
  const std::string mixed = root.path() + "\\sub/update_config.xml";  // later separator wins
  // A forward slash comes first and backslashes follow, so the working folder is cut after the
  // last backslash: root + "/a\\b\\".
  const std::string backslashLast = root.path() + "/a\\b\\update_config.xml";
  const std::string defaultFolder = "/home/u/Documents/Sornet9/Temp/";
  struct Row {
    std::vector<const char*> argv;
    std::string working, config;
    bool fromCommand, hasArgument;
  } rows[] = {
      {{"ZovUpdate"}, defaultFolder, defaultFolder + "updateTemp/update_config.xml", false, false},
      {{"ZovUpdate", ""}, defaultFolder, defaultFolder + "updateTemp/update_config.xml", false, true},
      {{"ZovUpdate", existing.c_str()}, root.path() + "/", existing, true, true},
      {{"ZovUpdate", missing.c_str()}, root.path() + "/x/", root.path() + "/x/updateTemp/update_config.xml", false,
       true},
      {{"ZovUpdate", mixed.c_str()}, root.path() + "\\sub/", root.path() + "\\sub/updateTemp/update_config.xml",
       false, true},
      {{"ZovUpdate", backslashLast.c_str()}, root.path() + "/a\\b\\",
       root.path() + "/a\\b\\updateTemp/update_config.xml", false, true},
      // No separator: the per-user folder, but a file of that name in the current folder would still be read.
      {{"ZovUpdate", "update_config_nowhere.xml"}, defaultFolder, defaultFolder + "updateTemp/update_config.xml",
       false, true},
  };
  for (const Row& row : rows) {
    // Tags any failure with the row's argument, or "(none)" when argv has only the program name.
    SCOPED_TRACE(row.argv.size() > 1 ? row.argv[1] : "(none)");
    int asked = 0;
    // The lambda counts how often the resolver asks for the default folder.
    const StartupPaths paths = resolve_startup_paths(static_cast<int>(row.argv.size()), row.argv.data(), [&] {
      ++asked;
      return defaultFolder;
    });
    EXPECT_EQ(paths.workingFolder, row.working);
    EXPECT_EQ(paths.configPath, row.config);
    EXPECT_EQ(paths.fromCommand, row.fromCommand);
    EXPECT_EQ(paths.hasArgument, row.hasArgument);
    // The default folder is asked for exactly once when the result falls back to it, and never
    // when the argument supplies the folder. For example, the "existing" row yields root + "/"
    // with asked 0.
    EXPECT_EQ(asked, row.working == defaultFolder ? 1 : 0);
  }
}

}  // namespace

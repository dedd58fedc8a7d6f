// Tests of UpdateConfig on real files: a round trip checked by an independent XML parser (Python's), defaults
// and absent attributes, the file_names list, the allow_test echo, the user-experience record, the package
// list's max_size, the folder listing, and saves that fail half-way or meet a damaged file.
#include "install/update_config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/file_claim.h"
#include "shared/log/log.h"
#include "testkit/support/command_output.h"
#include "testkit/support/peak_memory.h"
#include "install/xml_loader.h"
#include "testkit/support/test_folder.h"

namespace fs = std::filesystem;
using testing_util::read_text;
using testing_util::TestFolder;
using testing_util::write_text;

namespace {

using Items = std::vector<std::string>;

// Prints the document as Python's minidom sees it: comments, elements and their attributes in order.
constexpr const char* kDumpScript = R"PY(
import sys
from xml.dom import minidom
def walk(node, depth):
    for child in node.childNodes:
        if child.nodeType == child.COMMENT_NODE:
            print("  " * depth + "#" + child.data.strip())
        elif child.nodeType == child.ELEMENT_NODE:
            attrs = " ".join('%s="%s"' % (k, v) for k, v in child.attributes.items())
            print("  " * depth + child.tagName + (" " + attrs if attrs else ""))
            walk(child, depth + 1)
walk(minidom.parse(sys.argv[1]), 0)
)PY";

std::string python_dump(const TestFolder& root, const std::string& xml_path) {
  write_text(root / "dump.py", kDumpScript);
  const std::string command = "python3 '" + root / "dump.py" + "' '" + xml_path + "' 2>&1";
  return testing_support::command_output(command);
}

bool has_temporary_files(const TestFolder& root) {
  for (const auto& entry : fs::directory_iterator(root.path()))
    if (entry.path().filename().string().rfind(".zov-", 0) == 0) return true;
  return false;
}

TEST(UpdateConfig, RoundTripKeepsUnknownContentInOrder) {
  TestFolder root;
  const std::string path = root / "update_config.xml";
  write_text(path,
             "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
             "<!-- written by the installer -->\n"
             "<run_config version=\"3\">\n"
             "  <vendor_settings theme=\"dark\" />\n"
             "  <current_run_config app_path=\"/opt/app/\" extra=\"keep &amp; me\" app_name=\"App\"\n"
             "      auto_check=\"false\" current_version=\"1.0.0\" service_url=\"https://updates.example/\" />\n"
             "  <!-- last run -->\n"
             "  <last_run_config current_version=\"1.1.0\" skip_version=\"true\" />\n"
             "  <copy_config file_names=\"a.dll;b/;\" />\n"
             "  <user_experience get_newversion=\"true\" update_type=\"1\" />\n"
             "  <trailer note=\"x\" />\n"
             "</run_config>\n");
  UpdateConfig config(path);
  ASSERT_TRUE(config.load());
  EXPECT_EQ(config.service_url, "https://updates.example/");
  EXPECT_EQ(config.update_public_key, "");
  config.current_version = "2.0";
  config.update_public_key = "MCowBQYDK2VwAyEA";
  config.file_names.push_back("c.txt");
  ASSERT_TRUE(config.save());

  EXPECT_EQ(python_dump(root, path),
            "#written by the installer\n"
            "run_config version=\"3\"\n"
            "  vendor_settings theme=\"dark\"\n"
            "  current_run_config app_path=\"/opt/app/\" extra=\"keep & me\" app_name=\"App\" auto_check=\"false\""
            " current_version=\"2.0\" service_url=\"https://updates.example/\" client_type=\"\" product_name=\"\""
            " down_url=\"\" faq_link=\"\" update_temp_path=\"\" current_version_type=\"\" language_name=\"\""
            " qm_file=\"\" allow_beta=\"false\" force_newsetup=\"false\" app_modulename=\"\""
            " generate_log=\"false\" app_transfer_name=\"\" inc_file_suffix=\"\""
            " update_public_key=\"MCowBQYDK2VwAyEA\"\n"
            "  #last run\n"
            "  last_run_config current_version=\"1.1.0\" skip_version=\"true\" current_version_type=\"\""
            " continue_update=\"false\"\n"
            "  copy_config file_names=\"a.dll;b/;c.txt;\"\n"
            "  user_experience get_newversion=\"true\" update_type=\"1\"\n"
            "  trailer note=\"x\"\n"
            "  internal_test allow_test=\"false\"\n");

  UpdateConfig again(path);
  ASSERT_TRUE(again.load());
  EXPECT_EQ(again.update_public_key, "MCowBQYDK2VwAyEA");
  EXPECT_EQ(again.file_names, (Items{"a.dll", "b/", "c.txt"}));
  EXPECT_FALSE(has_temporary_files(root));
}

TEST(UpdateConfig, DefaultsAndAbsentAttributes) {
  TestFolder root;
  const std::string path = root / "update_config.xml";
  UpdateConfig missing(path);
  EXPECT_FALSE(missing.load());
  EXPECT_FALSE(missing.isLoaded());
  EXPECT_TRUE(missing.allow_beta && missing.auto_check && missing.generate_log);
  EXPECT_EQ(missing.update_type, 2);
  EXPECT_EQ(missing.nv_selection, 4);
  EXPECT_EQ(missing.ad_selection, 2);

  write_text(path, "<run_config><last_run_config skip_version=\"true\"/></run_config>");
  UpdateConfig without_current(path);
  without_current.app_path = "kept/";
  ASSERT_TRUE(without_current.load());
  EXPECT_TRUE(without_current.auto_check);  // no current_run_config: the default stays
  EXPECT_EQ(without_current.app_path, "kept/");
  EXPECT_TRUE(without_current.skip_version);

  write_text(path, "<run_config><current_run_config app_name=\"A\"/></run_config>");
  UpdateConfig without_attribute(path);
  without_attribute.app_path = "replaced/";
  ASSERT_TRUE(without_attribute.load());
  EXPECT_FALSE(without_attribute.auto_check);  // the element is there, the attribute not: false
  EXPECT_FALSE(without_attribute.allow_beta);
  EXPECT_EQ(without_attribute.app_path, "");

  write_text(path, "<other/>");
  EXPECT_TRUE(UpdateConfig(path).load());
  write_text(path, "<run_config><current_run_config app_name=\"A\"</run_config>");
  UpdateConfig damaged(path);
  EXPECT_FALSE(damaged.load());
  EXPECT_TRUE(damaged.auto_check);
}

TEST(UpdateConfig, FileNamesSplitting) {
  const struct {
    const char* text;
    Items items;
  } cases[] = {
      {"a;b/;c.txt;", {"a", "b/", "c.txt"}},
      {"a;;b;", {"a", "b"}},
      {"first;second", {"first"}},
      {"", {}},
      {"no_separator", {}},
      {";;;", {}},
  };
  TestFolder root;
  const std::string path = root / "update_config.xml";
  for (const auto& row : cases) {
    write_text(path, std::string("<run_config><copy_config file_names=\"") + row.text + "\"/></run_config>");
    UpdateConfig config(path);
    ASSERT_TRUE(config.load());
    EXPECT_EQ(config.file_names, row.items) << row.text;
  }
  write_text(path, "<run_config><copy_config file_names=\"x;y;\"/></run_config>");
  UpdateConfig twice(path);
  twice.load();
  twice.load();
  EXPECT_EQ(twice.file_names, (Items{"x", "y", "x", "y"}));
}

// The file list makes a string object per name, 32 bytes for a name of one letter and its ";": such lists count
// against the text's item bound like the document's own items. A settings file as large as one may be, of nothing
// but the shortest names, is refused whole (the members keep what they held); one of names a letter longer loads,
// within the memory the bound promises (16 times the file's size and the allowance, measured in a process of its
// own as the copier loads it).
TEST(UpdateConfig, AFileListOfShortNamesCostsNoMoreThanTheBoundAllows) {
  struct Row {
    const char* name;  // repeated, with its ";", to fill the file
    bool loads;
  };
  const Row rows[] = {{"a", false}, {"ab", true}};
  TestFolder root;
  const std::string path = root / "update_config.xml";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string head = "<run_config><current_run_config app_path=\"/opt/app/\"/><copy_config file_names=\"";
    const std::string tail = "\"/></run_config>";
    std::string text = head;
    const std::string unit = std::string(row.name) + ";";
    while (text.size() + unit.size() + tail.size() <= kSettingsXmlLimits.max_bytes) text += unit;
    write_text(path, text + tail);
    UpdateConfig config(path);
    config.file_names = {"kept"};
    EXPECT_EQ(config.load(), row.loads);
    EXPECT_EQ(config.app_path, row.loads ? "/opt/app/" : "");
    EXPECT_EQ(config.file_names.size(), row.loads ? 1 + (text.size() - head.size()) / unit.size() : 1);
    if (!testing_support::memory_is_measurable()) continue;  // a sanitizer's allocator measures otherwise
    const auto probe = testing_support::run_memory_probe(ZOV_SETTINGS_LOAD_PROBE, path);
    ASSERT_TRUE(probe.has_value()) << "the probe did not answer";
    EXPECT_EQ(probe->done, row.loads);
    EXPECT_LE(probe->growth, 16 * (text.size() + tail.size()) + kFreeXmlItemBytes);
  }
}

std::vector<std::string>* captured_lines = nullptr;
int capture_line(const char* line) {
  captured_lines->push_back(line);
  return 0;
}

TEST(UpdateConfig, AllowTestEchoesEveryAttributeRead) {
  TestFolder root;
  const std::string path = root / "update_config.xml";
  write_text(path,
             "<run_config><internal_test allow_test=\"true\"/>"
             "<current_run_config qm_file=\"de.qm\" app_path=\"/x/\"/>"
             "<last_run_config skip_version=\"false\"/></run_config>");
  std::vector<std::string> lines;
  captured_lines = &lines;
  set_log_level(1);
  set_log_callback(capture_line);
  UpdateConfig config(path);
  config.load();  // the switch was off: the allow_test attribute itself is not echoed
  const std::vector<std::string> first = lines;
  lines.clear();
  config.load();  // now on from the start
  set_log_level(0);
  captured_lines = nullptr;
  EXPECT_EQ(first, (std::vector<std::string>{"app_path : /x/\n", "qm_file : de.qm\n", "skip_version : false\n"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"allow_test : true\n", "app_path : /x/\n", "qm_file : de.qm\n",
                                             "skip_version : false\n"}));
}

TEST(UpdateConfig, UserExperienceRecord) {
  TestFolder root;
  const std::string path = root / "update_config.xml";
  write_text(path, "<run_config><current_run_config app_path=\"/a/\" mine=\"1\"/></run_config>");
  UpdateConfig writer(path);
  ASSERT_TRUE(writer.load());
  writer.get_newversion = true;
  writer.update_type = 0;
  writer.nv_selection = 2;
  writer.ad_selection = 1;
  EXPECT_TRUE(writer.saveUserExperience(kUserExperienceSection));
  EXPECT_FALSE(writer.saveUserExperience(3));

  UpdateConfig reader(path);
  EXPECT_TRUE(reader.loadUserExperience(kUserExperienceSection));
  EXPECT_TRUE(reader.get_newversion);
  EXPECT_FALSE(reader.auto_check);  // written from the loaded member (absent attribute: false)
  EXPECT_EQ(reader.update_type, 0);
  EXPECT_EQ(reader.nv_selection, 2);
  EXPECT_EQ(reader.ad_selection, 1);
  EXPECT_FALSE(reader.loadUserExperience(3));
  EXPECT_NE(read_text(path).find("mine=\"1\""), std::string::npos);

  // save() leaves the record as it is; removeUserExperience takes it out.
  ASSERT_TRUE(writer.save());
  EXPECT_TRUE(UpdateConfig(path).loadUserExperience(kUserExperienceSection));
  writer.removeUserExperience(kUserExperienceSection);
  EXPECT_FALSE(UpdateConfig(path).loadUserExperience(kUserExperienceSection));
  EXPECT_NE(read_text(path).find("mine=\"1\""), std::string::npos);
}

TEST(UpdateConfig, ReadMaxSizeAndFolders) {
  TestFolder root;
  const std::string list = root / "update.xml";
  UpdateConfig config(root / "update_config.xml");
  config.max_size = 17;
  EXPECT_FALSE(config.readMaxSize(""));
  EXPECT_FALSE(config.readMaxSize(list));
  write_text(list, "<Config version=\"1\"><run_config max_size=\"0\"/><ZipNode/></Config>");
  EXPECT_TRUE(config.readMaxSize(list));
  EXPECT_EQ(config.max_size, 0);
  write_text(list, "<Config version=\"1\"><run_config/></Config>");
  config.max_size = 17;
  EXPECT_FALSE(config.readMaxSize(list));
  EXPECT_EQ(config.max_size, 17);

  config.update_temp_path = "/w/";
  EXPECT_EQ(config.downloadFolder(), "/w/downloadTemp_/");
  config.pending_version = "2.1";
  EXPECT_EQ(config.downloadFolder(), "/w/downloadTemp_2.1/");
  EXPECT_EQ(config.unzipFolder(), "/w/unzipTemp/");

  config.current_version = "1.0";
  config.pending_version = "";
  config.pending_version_type = "beta";
  config.skip_version = config.continue_update = true;
  config.file_names = {"x"};
  config.commitPendingVersion();
  EXPECT_EQ(config.current_version, "1.0");
  EXPECT_EQ(config.current_version_type, "beta");
  EXPECT_EQ(config.pending_version_type, "");
  EXPECT_FALSE(config.skip_version || config.continue_update);
  EXPECT_TRUE(config.file_names.empty());
}

TEST(UpdateConfig, ListUnzippedFiles) {
  TestFolder root;
  const std::string unzip = root / "unzipTemp";
  fs::create_directories(unzip + "/sub/deeper/deepest");
  fs::create_directories(unzip + "/sub/empty");
  fs::create_directories(unzip + "/.git");
  write_text(unzip + "/b.dll", "b");
  write_text(unzip + "/a.exe", "a");
  write_text(unzip + "/.hidden", "h");
  write_text(unzip + "/sub/inner.txt", "i");
  write_text(unzip + "/sub/deeper/not_listed.txt", "n");
  fs::create_directory_symlink(root.path(), unzip + "/sub/link_up");
  UpdateConfig config(root / "update_config.xml");
  config.update_temp_path = root.path() + "/";
  config.file_names = {"old"};
  config.listUnzippedFiles();
  EXPECT_EQ(config.file_names, (Items{"a.exe", "b.dll", "sub/deeper/", "sub/empty/", "sub/inner.txt", "sub/link_up"}));
  std::vector<std::string> list;
  EXPECT_FALSE(config.listFolder(root / "missing", "*.*", true, list, "", 0));
}

TEST(UpdateConfig, SaveThatFailsHalfWayLeavesTheOldFileIntact) {
  TestFolder root;
  const std::string path = root / "update_config.xml";
  const std::string original = "<run_config><current_run_config app_path=\"/old/\"/></run_config>\n";
  write_text(path, original);

  // The child may write at most 64 bytes per file, as on a nearly full disk; the save must fail cleanly.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    UpdateConfig config(path);
    config.load();
    config.app_path = std::string(4000, 'n');
    ::_exit(config.save() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(read_text(path), original);
  EXPECT_FALSE(has_temporary_files(root));

  EXPECT_FALSE(UpdateConfig(root / "no/folder/update_config.xml").save());  // a failed write is reported
}

// Two processes writing the file at once, each its own setting, each checking after every save that the file
// holds its latest value: a read-modify-write that another writer overtakes would take that value back.
TEST(UpdateConfig, WritersInTwoProcessesKeepEachOthersChanges) {
  TestFolder root;
  const std::string path = root / "update_config.xml";
  write_text(path, "<run_config><current_run_config app_path=\"/a/\"/></run_config>");
  constexpr int kSaves = 150;
  // Each writer's step: set its value `round`, save it, and read back what the file now holds of it.
  const struct {
    const char* name;
    std::function<bool(UpdateConfig&, int round)> save;
    std::function<int(const std::string& path)> stored;
  } writers[] = {
      {"the dialog's user-experience record",
       [](UpdateConfig& config, int round) {
         config.nv_selection = round;
         return config.saveUserExperience(kUserExperienceSection);
       },
       [](const std::string& file) {
         UpdateConfig reader(file);
         return reader.loadUserExperience(kUserExperienceSection) ? reader.nv_selection : -1;
       }},
      {"the settings",
       [](UpdateConfig& config, int round) {
         config.app_name = "name " + std::to_string(round);
         return config.save();
       },
       [](const std::string& file) {
         UpdateConfig reader(file);
         if (!reader.load() || reader.app_name.rfind("name ", 0) != 0) return -1;
         return std::atoi(reader.app_name.c_str() + 5);
       }},
  };
  std::vector<pid_t> children;
  for (const auto& writer : writers) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      UpdateConfig config(path);
      if (!config.load()) ::_exit(2);
      for (int round = 1; round <= kSaves; ++round) {
        if (!writer.save(config, round)) ::_exit(3);
        if (writer.stored(path) != round) ::_exit(4);  // the other writer took this change back
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (std::size_t index = 0; index < children.size(); ++index) {
    SCOPED_TRACE(writers[index].name);
    int status = 0;
    ASSERT_EQ(::waitpid(children[index], &status, 0), children[index]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no load, 3: a save failed, 4: a change was lost";
    EXPECT_EQ(writers[index].stored(path), kSaves);
  }
}

// A writer that cannot get the lock within its wait writes nothing and says why.
TEST(UpdateConfig, AWriterThatCannotGetTheLockWritesNothing) {
  TestFolder root;
  const std::string path = root / "update_config.xml";
  const std::string original = "<run_config><current_run_config app_path=\"/a/\"/></run_config>\n";
  write_text(path, original);
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    platform::FileClaim claim;
    const char mark = claim.claim(path + ".lock", std::chrono::milliseconds(0)) == platform::ClaimResult::claimed
                          ? 'y'
                          : 'n';
    if (::write(ready[1], &mark, 1) != 1) ::_exit(1);
    char end = 0;
    ::read(done[0], &end, 1);  // holds the lock until the test lets go
    ::_exit(0);
  }
  char mark = 0;
  ASSERT_EQ(::read(ready[0], &mark, 1), 1);
  ASSERT_EQ(mark, 'y');

  std::vector<std::string> lines;
  captured_lines = &lines;
  set_log_level(1);
  set_log_callback(capture_line);
  UpdateConfig config(path);
  ASSERT_TRUE(config.load());
  config.save_lock_wait = std::chrono::milliseconds(300);
  config.app_path = "/b/";
  const bool saved = config.save();
  const bool experience_saved = config.saveUserExperience(kUserExperienceSection);
  config.removeUserExperience(kUserExperienceSection);
  set_log_level(0);
  captured_lines = nullptr;

  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(experience_saved);
  EXPECT_EQ(read_text(path), original);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Cannot write " + path + ": its lock is held by another process.\n");
  // Once the holder has gone, the same writer gets through.
  EXPECT_TRUE(config.save());
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(UpdateConfig, DamagedFileIsBackedUpBeforeItIsReplaced) {
  TestFolder root;
  const std::string path = root / "update_config.xml";
  const std::string damaged = "<run_config><current_run_config app_path=\"/a/\"";
  write_text(path, damaged);
  UpdateConfig config(path);
  EXPECT_FALSE(config.load());
  config.app_path = "/new/";
  ASSERT_TRUE(config.save());
  EXPECT_EQ(read_text(path + ".bak"), damaged);
  UpdateConfig reread(path);
  ASSERT_TRUE(reread.load());
  EXPECT_EQ(reread.app_path, "/new/");
  EXPECT_TRUE(reread.auto_check);
}

// Settings added to an element already near the loader's attribute bound would make a file that no longer loads,
// which the next writer would replace with an empty one: the save refuses, and the file keeps every setting.
TEST(UpdateConfig, ASaveWhoseResultWouldNotLoadWritesNothing) {
  TestFolder root;
  const std::string path = root / "update_config.xml";
  std::string wide = "<run_config><current_run_config app_path=\"/a/\"";
  for (int i = 0; i < 250; ++i) wide += " x" + std::to_string(i) + "=\"\"";
  wide += "/></run_config>";
  write_text(path, wide);
  UpdateConfig config(path);
  ASSERT_TRUE(config.load());
  config.app_path = "/b/";
  EXPECT_FALSE(config.save());
  EXPECT_EQ(read_text(path), wide);
  // The record goes into an element of its own, within every bound.
  EXPECT_TRUE(config.saveUserExperience(kUserExperienceSection));
  EXPECT_FALSE(fs::exists(path + ".bak"));
  UpdateConfig reread(path);
  ASSERT_TRUE(reread.load());
  EXPECT_EQ(reread.app_path, "/a/");
  EXPECT_TRUE(reread.loadUserExperience(kUserExperienceSection));
}

// Paths and files that can never be a configuration: every reader fails cleanly and changes nothing, whether the
// path names a folder or a pipe, or the file is empty, binary, nested 50,000 deep or ends inside a UTF-8
// character (TinyXML would step over the end of such a text).
TEST(UpdateConfig, WhatIsNoConfigurationFailsCleanly) {
  TestFolder root;
  std::string deep = "<?xml version=\"1.0\" ?><run_config>";
  for (int i = 0; i < 50000; ++i) deep += "<a>";
  for (int i = 0; i < 50000; ++i) deep += "</a>";
  deep += "</run_config>";
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37) & 0xFF);
  const struct {
    const char* what;
    std::function<void(const std::string& path)> make;
  } rows[] = {
      {"folder", [](const std::string& path) { fs::create_directories(path); }},
      {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"empty", [](const std::string& path) { write_text(path, ""); }},
      {"binary", [&](const std::string& path) { write_text(path, binary); }},
      {"50,000-deep nesting", [&](const std::string& path) { write_text(path, deep); }},
      {"ends inside a UTF-8 character",
       [](const std::string& path) {
         write_text(path, "<?xml version=\"1.0\" ?><run_config><current_run_config app_path=\"/x/\"/>\xF0");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = root / (std::string("case_") + std::to_string(&row - rows));
    row.make(path);
    UpdateConfig config(path);
    config.app_path = "/kept/";
    config.max_size = 17;
    EXPECT_FALSE(config.load());
    EXPECT_FALSE(config.isLoaded());
    EXPECT_EQ(config.app_path, "/kept/");
    EXPECT_FALSE(config.readMaxSize(path));
    EXPECT_EQ(config.max_size, 17);
    EXPECT_FALSE(config.loadUserExperience(kUserExperienceSection));
  }
}

}  // namespace

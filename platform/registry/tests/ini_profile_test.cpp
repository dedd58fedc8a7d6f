// INI profile reads with defaults, and single-key writes that leave the rest of the file byte for byte.
#include "platform/registry/ini_profile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

class IniProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place, so the pattern must be a writable array and not a
    // string literal. If it fails, the fatal assertion ends SetUp, and Google Test then skips the
    // test body.
    char pattern[] = "/tmp/zov-ini-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/list.ini";
  }
  // Removing the whole folder also removes any file a test created besides list.ini.
  void TearDown() override { fs::remove_all(folder_); }

  // The stream is opened in binary mode and truncates the file. Each case therefore starts from
  // exactly its own bytes, with "\r\n" and a missing final newline kept as given.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  // Returns the file's raw bytes, so comparisons see every CR and whether a final newline is
  // present.
  std::string read() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string folder_;
  std::string path_;
};

TEST_F(IniProfileTest, ReadsFollowTheProfileRules) {
  // The text mixes LF and CRLF line ends and puts a key before any section header. It also repeats
  // the section as "[ task ]", with spaces and other letter case, to test trimming and first-match
  // rules.
  write("top=ignored\n"
        "[Task]\r\n"
        "  Count = 3  \r\n"
        "Empty=\n"
        "Quoted=\"  spaced  \"\n"
        "Single='x'\n"
        "Half=\"open\n"
        "Signed= -17abc\n"
        "Words=abc\n"
        "Huge=99999999999\n"
        "Eq=a=b\n"
        "no equals sign\n"
        "; comment=1\n"
        "[ task ]\n"
        "Count=9\n"
        "Later=only in the second section\n"
        "[0]\n"
        "KeyPath=Software\\Zov\n");
  struct Case {
    const char* section;
    const char* key;
    const char* text;  // read_profile_string with default "__NULL_DATA__"
    int32_t number;    // read_profile_int with default 65553
  };
  // Expected results, read from the rows: names and values are trimmed; one matching pair of
  // quotes is stripped, keeping the inner spaces; an unmatched quote stays. The number reader
  // takes leading digits ("-17abc" gives -17) and caps overflow at 2147483647. It returns the
  // default for an empty value but 0 for non-numeric text. "Later" is unseen because only the
  // first "[Task]" is searched.
  const Case cases[] = {
      {"Task", "Count", "3", 3},
      {"TASK", "count", "3", 3},  // the first [Task] counts, letter case ignored
      {"Task", "Empty", "", 65553},
      {"Task", "Quoted", "  spaced  ", 0},
      {"Task", "Single", "x", 0},
      {"Task", "Half", "\"open", 0},
      {"Task", "Signed", "-17abc", -17},
      {"Task", "Words", "abc", 0},
      {"Task", "Huge", "99999999999", 2147483647},
      {"Task", "Eq", "a=b", 0},
      {"Task", "Later", "__NULL_DATA__", 65553},
      {"Task", "top", "__NULL_DATA__", 65553},
      {"Task", "no equals sign", "__NULL_DATA__", 65553},
      {"0", "KeyPath", "Software\\Zov", 0},
      {"Missing", "Count", "__NULL_DATA__", 65553},
  };
  // Both readers run on every row. The streamed section/key pair names the failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(read_profile_string(path_, c.section, c.key, "__NULL_DATA__"), c.text) << c.section << "/" << c.key;
    EXPECT_EQ(read_profile_int(path_, c.section, c.key, 65553), c.number) << c.section << "/" << c.key;
  }
  IniProfile profile;
  ASSERT_TRUE(profile.load(path_));
  // "[ task ]" adds no second name, so section names compare trimmed and without letter case.
  EXPECT_EQ(profile.section_names(), (std::vector<std::string>{"Task", "0"}));
  // For a file that does not exist, the string reader returns the default, while load reports
  // false.
  EXPECT_EQ(read_profile_string(folder_ + "/none.ini", "Task", "Count", "dflt"), "dflt");
  EXPECT_FALSE(profile.load(folder_ + "/none.ini"));
}

TEST_F(IniProfileTest, WritingOneKeyKeepsTheRestOfTheFile) {
  struct Case {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  };
  // Rows show the rewrite rules. The file's own key spelling and line ending are kept. A rewritten
  // line loses the spaces around its key and value. A new key goes after the section's last
  // non-blank line. A file without a final newline stays without one when the new key is its last
  // line. A missing section is appended, after first ending an unterminated last line.
  const Case cases[] = {
      {"replace, key spelling kept", "[Task]\nCount=2\n[0]\nOPType=0\n", "task", "COUNT", "0",
       "[Task]\nCount=0\n[0]\nOPType=0\n"},
      {"replace in CRLF file", "; list\r\n[Task]\r\n  count = 7 \r\n\r\n[0]\r\nA=1\r\n", "Task", "Count", "0",
       "; list\r\n[Task]\r\ncount=0\r\n\r\n[0]\r\nA=1\r\n"},
      {"add to section before blank lines", "[Task]\nOther=1\n\n[0]\nA=1\n", "Task", "Count", "0",
       "[Task]\nOther=1\nCount=0\n\n[0]\nA=1\n"},
      {"add to empty last section without newline", "[0]\nA=1\n[Task]", "Task", "Count", "0",
       "[0]\nA=1\n[Task]\nCount=0"},
      {"add section", "[0]\r\nA=1\r\n", "Task", "Count", "0", "[0]\r\nA=1\r\n[Task]\r\nCount=0\r\n"},
      {"add section after unterminated line", "[0]\nA=1", "Task", "Count", "0", "[0]\nA=1\n[Task]\nCount=0\n"},
      {"empty file", "", "Task", "Count", "0", "[Task]\nCount=0\n"},
      {"only the first section of a name", "[Task]\nX=1\n[Task]\nCount=5\n", "Task", "Count", "0",
       "[Task]\nX=1\nCount=0\n[Task]\nCount=5\n"},
  };
  // The same path is reused; write() truncates it, so rows do not affect one another.
  for (const Case& c : cases) {
    write(c.before);
    ASSERT_TRUE(write_profile_string(path_, c.section, c.key, c.value)) << c.what;
    EXPECT_EQ(read(), c.after) << c.what;
  }
}

TEST_F(IniProfileTest, WriteCreatesMissingFileAndRefusesLineBreakingInput) {
  // The fixture's folder is fresh, so this write also creates list.ini, using LF line ends.
  ASSERT_TRUE(write_profile_string(path_, "Task", "Count", "0"));
  EXPECT_EQ(read(), "[Task]\nCount=0\n");
  // This snapshot shows that none of the refused writes below touch the file.
  const std::string before = read();
  // A value holding a line break could add a section or key of its own, so the write is refused.
  EXPECT_FALSE(write_profile_string(path_, "Task", "Count", "1\n[Evil]\nx=1"));
  EXPECT_FALSE(write_profile_string(path_, "Task", "a=b", "1"));
  EXPECT_FALSE(write_profile_string(path_, "Ta]sk", "a", "1"));
  EXPECT_FALSE(write_profile_string(path_, "", "a", "1"));
  EXPECT_FALSE(write_profile_string(path_, "Task", " ", "1"));
  // An empty path, a path in a missing folder and a path naming a folder all fail, rather than
  // creating anything.
  EXPECT_FALSE(write_profile_string("", "Task", "Count", "1"));
  EXPECT_FALSE(write_profile_string(folder_ + "/missing-folder/x.ini", "Task", "Count", "1"));
  EXPECT_FALSE(write_profile_string(folder_, "Task", "Count", "1"));  // a folder is no INI file
  EXPECT_EQ(read(), before);
}

// Four processes each write 30 keys into their own section of one file. A write that reads and
// rewrites the whole file without exclusion could drop another writer's keys. The final load must
// find all 120 keys plus the original Keep/A.
TEST_F(IniProfileTest, ConcurrentWritersOfDifferentKeysLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kKeysEach = 30;
  write("[Keep]\nA=1\n");
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves only through _exit, so it never returns into the test. That keeps it from
    // running TearDown, which would remove the folder while others still write.
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kKeysEach; ++i) {
        // The write is put before "&& ok", so every write still runs after a failure; "ok &&"
        // first would skip the rest.
        ok = write_profile_string(path_, "S" + std::to_string(writer), "K" + std::to_string(i), std::to_string(i)) &&
             ok;
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Each child is reaped. WIFEXITED also fails the test when a child crashed instead of exiting.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  IniProfile profile;
  ASSERT_TRUE(profile.load(path_));
  EXPECT_EQ(profile.find("Keep", "A"), "1");
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kKeysEach; ++i) {
      EXPECT_EQ(profile.find("S" + std::to_string(writer), "K" + std::to_string(i)), std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace platform

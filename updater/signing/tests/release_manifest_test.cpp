// The signed release description: the publisher's documented shell commands and our writer agree byte for byte
// (SHA-256 against sha256sum, signatures against openssl), the reader is strict, and a published file is checked
// against its entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "updater/signing/release_manifest.h"
#include "updater/signing/signature.h"

namespace {

namespace fs = std::filesystem;
using namespace updater_signing;

// A well-formed lowercase digest for entries the parser only reads; no file in these tests has
// this digest.
const std::string kDigest(64, 'a');

// Reads the whole file as raw bytes for byte-for-byte comparisons. A missing file yields an empty
// string.
std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class ReleaseDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs that happen at the same time apart, and the remove_all clears a
    // folder left over from an earlier run with the same id.
    dir_ = fs::temp_directory_path() / ("zov-release-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    key_ = path("private.pem");
    // The key comes from the openssl tool, so the same key serves both the shell signing and
    // sign_file. public_key_base64 derives the updater's key setting from it.
    ASSERT_EQ(shell("openssl genpkey -algorithm ed25519 -out '" + key_ + "'"), 0);
    public_key_ = public_key_base64(key_);
    ASSERT_FALSE(public_key_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << content;
  }
  // Returns std::system's status, where 0 means the command succeeded. Error output is discarded.
  static int shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

  fs::path dir_;
  std::string key_, public_key_;
};

TEST_F(ReleaseDescription, PublisherCommandsAndOurWriterAgree) {
  std::string big(300000, '\0');
  // The 300000 bytes take more than four 64 KiB blocks (300000 / 65536 is about 4.6), so the
  // streamed digest crosses block edges and ends on a partial block.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  write("update.xml", "<?xml version=\"1.0\" ?>\n<Config version=\"2.0\"/>\n");
  write("bin.uppkg", big);
  write("data.txt.uppkg", "packed data\n");
  write("Kavrin_setup.exe", "#!/bin/sh\nexit 0\n");

  // The commands of docs/update-signing.md, run in the release's folder.
  fs::create_directories(dir_ / "shell");
  // Each entry prints role, size (stat), digest (the first 64 characters of sha256sum's output)
  // and name. The entries come in the order list, packages as the glob lists them, then setup,
  // which is the same order as files[] below, since the comparison is byte for byte.
  const std::string commands =
      "cd '" + dir_.string() + "' && version=2.0 && "
      "entry() { printf '%s %s %s %s\\n' \"$1\" \"$(stat -c %s \"$2\")\" \"$(sha256sum < \"$2\" | cut -c1-64)\" "
      "\"$2\"; } && { echo \"zov-release 1\"; echo \"version $version\"; entry list update.xml; "
      "for f in *.uppkg; do entry package \"$f\"; done; entry setup Kavrin_setup.exe; } > shell/update.release && "
      "openssl pkeyutl -sign -inkey '" + key_ + "' -rawin -in shell/update.release -out shell/update.release.sig";
  ASSERT_EQ(shell(commands), 0);

  ReleaseManifest ours;
  ours.version = "2.0";
  const struct {
    FileRole role;
    const char* name;
  } files[] = {{FileRole::list, "update.xml"},
               {FileRole::package, "bin.uppkg"},
               {FileRole::package, "data.txt.uppkg"},
               {FileRole::setup, "Kavrin_setup.exe"}};
  for (const auto& file : files) {
    // Adds an empty entry first and has describe_release_file fill it in place.
    ours.files.emplace_back();
    ASSERT_TRUE(describe_release_file(path(file.name), file.role, file.name, ours.files.back())) << file.name;
  }
  ASSERT_TRUE(write_signed_release(ours, path("update.release"), key_));
  // Our writer has to produce exactly the shell's bytes, not just an equivalent text.
  EXPECT_EQ(read_text(path("update.release")), read_text(dir_ / "shell/update.release"));
  // The size read through std::filesystem equals the 300000 bytes written.
  EXPECT_EQ(ours.files[1].size, big.size());

  // Each signature verifies with the other side's tool.
  ASSERT_EQ(shell("openssl pkey -in '" + key_ + "' -pubout -out '" + path("public.pem") + "'"), 0);
  // openssl has to accept the signature that sign_file wrote.
  EXPECT_EQ(shell("openssl pkeyutl -verify -pubin -inkey '" + path("public.pem") + "' -rawin -in '" +
                  path("update.release") + "' -sigfile '" + path("update.release.sig") + "'"),
            0);
  ReleaseManifest read;
  std::string error;
  // Our reader loads the shell-made description and its openssl signature, so the check also runs
  // in the other direction.
  ASSERT_TRUE(load_signed_release((dir_ / "shell/update.release").string(), public_key_, read, error)) << error;
  // Comparing formatted texts compares version, roles, sizes, digests, names and their order all
  // at once.
  EXPECT_EQ(format_release(read), format_release(ours));
  for (const auto& file : files) {
    // Each real file matches its signed entry in size and digest under its own role.
    EXPECT_EQ(check_release_file(path(file.name), read, file.role, file.name), ReleaseFileCheck::ok) << file.name;
  }
}

TEST_F(ReleaseDescription, ReadingIsStrict) {
  const std::string head = "zov-release 1\nversion 2.0\n";
  // The size 10 is never checked against any file in this test.
  const std::string list = "list 10 " + kDigest + " update.xml\n";
  const struct {
    const char* what;
    std::string text;
    bool ok;
  } rows[] = {
      {"list only", head + list, true},
      {"setup, packages, a name with a space", head + list + "setup 99 " + kDigest + " Kavrin_setup.exe\npackage 1 " +
                                                   kDigest + " my data.uppkg\n", true},
      {"largest size", head + list + "package 999999999999999 " + kDigest + " a\n", true},
      {"no final line feed", head + "list 10 " + kDigest + " update.xml", false},
      {"carriage returns", "zov-release 1\r\nversion 2.0\r\nlist 10 " + kDigest + " update.xml\r\n", false},
      {"another header", "zov-release 2\nversion 2.0\n" + list, false},
      {"no version", "zov-release 1\n" + list, false},
      {"empty version", "zov-release 1\nversion \n" + list, false},
      {"version with a path", "zov-release 1\nversion ../2.0\n" + list, false},
      {"empty line", head + list + "\n", false},
      {"unknown role", head + list + "patch 10 " + kDigest + " a\n", false},
      {"size 0", head + list + "package 0 " + kDigest + " a\n", false},
      {"leading zero", head + list + "package 012 " + kDigest + " a\n", false},
      {"16 digits", head + list + "package 1000000000000000 " + kDigest + " a\n", false},
      {"negative size", head + list + "package -1 " + kDigest + " a\n", false},
      {"capital hex", head + list + "package 1 " + std::string(64, 'A') + " a\n", false},
      {"63 hex digits", head + list + "package 1 " + std::string(63, 'a') + " a\n", false},
      {"two spaces", head + list + "package  1 " + kDigest + " a\n", false},
      {"name with a slash", head + list + "package 1 " + kDigest + " bin/a\n", false},
      {"name twice", head + list + "package 1 " + kDigest + " a\npackage 2 " + kDigest + " a\n", false},
      // The description's own names: a file fetched under one of them would replace it in the download folder.
      {"package named as the description", head + list + "package 1 " + kDigest + " update.release\n", false},
      {"setup named as its signature", head + list + "setup 64 " + kDigest + " update.release.sig\n", false},
      {"names that only begin like them",
       head + list + "package 1 " + kDigest + " update.release.sig2\npackage 2 " + kDigest + " update.releases\n",
       true},
      {"no list", head + "package 1 " + kDigest + " a\n", false},
      {"list of another name", head + "list 10 " + kDigest + " other.xml\n", false},
      {"two setups", head + list + "setup 1 " + kDigest + " a\nsetup 1 " + kDigest + " b\n", false},
      {"too long", head + list + std::string(kReleaseMaxBytes, '#') + "\n", false},
      // Plain ASCII text: a byte of 0x80 or above anywhere is refused, also where a plain name may hold one.
      {"version in UTF-8", "zov-release 1\nversion 2.0-b\xC3\xA9ta\n" + list, false},
      {"version with a lone high byte", "zov-release 1\nversion 2.0\x80\n" + list, false},
      {"package name in UTF-8", head + list + "package 1 " + kDigest + " caf\xC3\xA9.uppkg\n", false},
      {"setup name ending in 0xFF", head + list + "setup 1 " + kDigest + " Kavrin_setup.exe\xFF\n", false},
      {"every byte below 0x80 in a name", head + list + "package 1 " + kDigest + " ~!#$%&'()*+,-.<=>?@[]^_`{|}\n",
       true},
  };
  // Accepted rows must format back to exactly their input text, and refused rows must give a
  // reason in `error`.
  for (const auto& row : rows) {
    ReleaseManifest read;
    std::string error;
    EXPECT_EQ(parse_release(row.text, read, error), row.ok) << row.what << ": " << error;
    if (row.ok) {
      EXPECT_EQ(format_release(read), row.text) << row.what;
    } else {
      EXPECT_FALSE(error.empty()) << row.what;
    }
  }
}

TEST_F(ReleaseDescription, OnlyTheSignedBytesAreTrusted) {
  ReleaseManifest release;
  release.version = "2.0";
  // Only the text matters here, so the size and digest need not match any file.
  release.files.push_back({FileRole::list, "update.xml", 10, kDigest});
  const std::string text = format_release(release);
  const std::string other_key = path("other.pem");
  ASSERT_EQ(shell("openssl genpkey -algorithm ed25519 -out '" + other_key + "'"), 0);
  const struct {
    const char* what;
    std::string described;  // the description's bytes as served
    std::string signed_with;
    std::string signature_tail;  // appended to the signature
    bool ok;
  } rows[] = {
      {"as signed", text, key_, "", true},
      {"another key", text, other_key, "", false},
      {"changed after signing", text + "package 1 " + kDigest + " a\n", key_, "", false},
      {"signature with a byte more", text, key_, "x", false},
      {"longer than the cap", text + std::string(kReleaseMaxBytes, '#'), key_, "", false},
  };
  for (const auto& row : rows) {
    // The signature is always made over `text`; the served bytes are written only afterwards. For
    // "changed after signing" the description therefore differs from what was signed.
    write("update.release", text);
    ASSERT_TRUE(sign_file(path("update.release"), row.signed_with)) << row.what;
    // Append mode puts the tail after the 64 signature bytes. With "x" the file is 65 bytes, above
    // the 64-byte cap of the signature read, and it is refused as a bad signature.
    std::ofstream(path("update.release.sig"), std::ios::binary | std::ios::app) << row.signature_tail;
    write("update.release", row.described);
    ReleaseManifest read;
    std::string error;
    // "another key" fails because the updater's key belongs to key_. "longer than the cap" is
    // refused by the size cap before any verification.
    EXPECT_EQ(load_signed_release(path("update.release"), public_key_, read, error), row.ok) << row.what;
  }
}

TEST_F(ReleaseDescription, AFileIsCheckedAgainstItsRoleSizeAndDigest) {
  write("update.xml", "<Config version=\"2.0\"/>\n");
  ReleaseManifest release;
  release.version = "2.0";
  release.files.emplace_back();
  // Builds the entry from the real file so the size and digest match `listed`.
  ASSERT_TRUE(describe_release_file(path("update.xml"), FileRole::list, "update.xml", release.files.back()));
  const std::string listed = read_text(path("update.xml"));
  std::string flipped = listed;
  // Flipping one bit keeps the length the same, so only the digest check can catch the change.
  flipped[3] ^= 0x01;
  const struct {
    const char* what;
    std::string content;  // "" for no file
    FileRole role;
    const char* name;
    ReleaseFileCheck expected;
  } rows[] = {
      {"as signed", listed, FileRole::list, "update.xml", ReleaseFileCheck::ok},
      {"the list taken as the setup", listed, FileRole::setup, "update.xml", ReleaseFileCheck::not_listed},
      {"another name", listed, FileRole::list, "other.xml", ReleaseFileCheck::not_listed},
      {"one byte longer", listed + " ", FileRole::list, "update.xml", ReleaseFileCheck::wrong_size},
      {"one bit changed", flipped, FileRole::list, "update.xml", ReleaseFileCheck::wrong_digest},
      {"missing", "", FileRole::list, "update.xml", ReleaseFileCheck::missing},
  };
  for (const auto& row : rows) {
    // The file is removed each time so a row with empty content leaves no file, which gives
    // missing.
    fs::remove(path("check"));
    if (!row.content.empty()) write("check", row.content);
    // Role and name are matched before the file is read: the list asked for as the setup is
    // not_listed, even though its bytes are correct.
    EXPECT_EQ(check_release_file(path("check"), release, row.role, row.name), row.expected) << row.what;
  }
}

}  // namespace

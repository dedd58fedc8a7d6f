// Signatures made and checked both by our code and by the openssl command-line tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "updater/signing/signature.h"

namespace {

using updater_signing::VerifyResult;

// Each test gets a fresh folder in the temporary directory, two newly generated Ed25519 private
// keys made by the openssl tool, and a small file to sign; TearDown removes the whole folder with
// everything the test wrote.
class Signature : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("zov-sign-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    key_ = path("private.pem");
    other_key_ = path("other.pem");
    // An assertion in SetUp stops the test when openssl is absent or fails, since every test needs
    // both keys.
    ASSERT_EQ(shell("openssl genpkey -algorithm ed25519 -out " + key_), 0);
    ASSERT_EQ(shell("openssl genpkey -algorithm ed25519 -out " + other_key_), 0);
    file_ = path("update.xml");
    std::ofstream(file_) << "<Config version=\"2.0\"/>\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Error output is discarded; std::system's status is 0 only when the command exited
  // successfully, which the tests compare against.
  static int shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

  std::filesystem::path dir_;
  std::string key_, other_key_, file_;
};

TEST_F(Signature, OurSignatureVerifiesWithOpensslAndTheirsWithOurs) {
  // sign_file writes the signature beside the file as file + ".sig", the name the openssl check
  // below reads.
  ASSERT_TRUE(updater_signing::sign_file(file_, key_));
  ASSERT_EQ(shell("openssl pkey -in " + key_ + " -pubout -out " + path("public.pem")), 0);
  // With -rawin the Ed25519 check runs over the raw file bytes; openssl exits with 0 only when the
  // signature matches.
  EXPECT_EQ(shell("openssl pkeyutl -verify -pubin -inkey " + path("public.pem") + " -rawin -in " + file_ +
                  " -sigfile " + file_ + ".sig"),
            0);

  ASSERT_EQ(shell("openssl pkeyutl -sign -inkey " + key_ + " -rawin -in " + file_ + " -out " + path("cli.sig")), 0);
  // The key text a publisher puts into the configuration, made with the documented command line.
  std::string key_text;
  {
    // An Ed25519 public key is 32 bytes and ends its DER encoding, so tail -c 32 takes the raw key
    // and base64 turns it into 44 characters.
    ASSERT_EQ(shell("openssl pkey -in " + key_ + " -pubout -outform DER | tail -c 32 | base64 > " + path("key.b64")), 0);
    // Extracting with >> stops at whitespace, so the line end that base64 writes is not part of
    // key_text.
    std::ifstream(path("key.b64")) >> key_text;
  }
  // public_key_base64 derives from the private key file exactly the text a publisher would produce
  // with the command line.
  EXPECT_EQ(key_text, updater_signing::public_key_base64(key_));
  EXPECT_EQ(updater_signing::verify_file(file_, path("cli.sig"), key_text), VerifyResult::valid);
}

TEST_F(Signature, AnythingThatDoesNotCheckOutIsRefused) {
  ASSERT_TRUE(updater_signing::sign_file(file_, key_));
  const std::string key = updater_signing::public_key_base64(key_);
  const std::string other = updater_signing::public_key_base64(other_key_);
  // changed.xml carries the original file's signature, so its content differs from what was
  // signed.
  std::ofstream(path("changed.xml")) << "<Config version=\"2.1\"/>\n";
  std::filesystem::copy_file(file_ + ".sig", path("changed.xml.sig"));
  // Three bytes cannot be a 64-byte Ed25519 signature.
  std::ofstream(path("short.sig")) << "abc";
  {
    std::ifstream intact(file_ + ".sig", std::ios::binary);
    // A valid signature followed by a line end; the expected bad_signature shows that verify_file
    // does not trim trailing line ends.
    std::ofstream(path("long.sig"), std::ios::binary) << intact.rdbuf() << "\n";
  }
  std::ofstream(path("empty.xml")) << "";
  // An empty file can be signed, and its signature verifies as valid.
  ASSERT_TRUE(updater_signing::sign_file(path("empty.xml"), key_));
  // A folder with a file's name has to be reported as unreadable, not as a bad signature.
  std::filesystem::create_directories(path("folder.xml"));
  struct Case {
    const char* what;
    std::string file, signature, key;
    VerifyResult expected;
  } cases[] = {
      {"intact", file_, file_ + ".sig", key, VerifyResult::valid},
      {"changed file", path("changed.xml"), path("changed.xml.sig"), key, VerifyResult::bad_signature},
      {"wrong key", file_, file_ + ".sig", other, VerifyResult::bad_signature},
      {"no key", file_, file_ + ".sig", "", VerifyResult::no_key},
      {"key not base64", file_, file_ + ".sig", "not a key!", VerifyResult::bad_key},
      {"key of wrong length", file_, file_ + ".sig", "AAAA", VerifyResult::bad_key},
      {"damaged signature", file_, path("short.sig"), key, VerifyResult::bad_signature},
      {"missing signature", file_, path("none.sig"), key, VerifyResult::unreadable},
      {"signature with a line end", file_, path("long.sig"), key, VerifyResult::bad_signature},
      {"empty file", path("empty.xml"), path("empty.xml.sig"), key, VerifyResult::valid},
      {"missing file", path("none.xml"), file_ + ".sig", key, VerifyResult::unreadable},
      {"folder instead of a file", path("folder.xml"), file_ + ".sig", key, VerifyResult::unreadable},
  };
  // Streaming c.what into the expectation labels any failing case with its name.
  for (const auto& c : cases)
    EXPECT_EQ(updater_signing::verify_file(c.file, c.signature, c.key), c.expected) << c.what;
  // A key file that does not exist makes sign_file return false.
  EXPECT_FALSE(updater_signing::sign_file(file_, path("missing.pem")));
}

}  // namespace

// Helpers for the package tests: temporary folders, files, deterministic bytes and external tool runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace package_test {

// A fresh folder under the system temp folder, removed with its content on destruction (also when a test fails).
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Returns path + "/" + relative, as text with a final "/" kept when relative has one.
  std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }
  // Returns the folder path with a final "/".
  std::string slash() const { return path_.string() + "/"; }

 private:
  std::filesystem::path path_;
};

// One file (or, with a name ending in "/" and no bytes, one folder) to put into an archive.
struct SourceFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Writes the sources as an archive with our writer into path (its folders created) (password null: unencrypted), all
// stamped 2020-06-15 12:34:56. Returns false when the writer failed.
bool write_archive(const std::string& path, const std::vector<SourceFile>& files, const char* password);

// Returns the files (not folders) of sources by name.
std::map<std::string, std::vector<uint8_t>> files_of(const std::vector<SourceFile>& sources);

// Returns count bytes from a fixed-seed generator: the same bytes on every run.
std::vector<uint8_t> pseudo_random_bytes(size_t count, uint32_t seed);

// `input` as our raw-deflate layer compresses it (the bytes a stored zip entry's data would hold).
std::vector<uint8_t> deflated(const std::vector<uint8_t>& input);

// Returns count bytes of compressible text.
std::vector<uint8_t> text_bytes(size_t count);

// Writes bytes to path, creating its folders.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_file(const std::string& path, const std::string& text);

// Returns the file's bytes; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);

// Runs a shell command; returns its exit status and stores standard output and error together in *output.
int run(const std::string& command, std::string* output = nullptr);

// Returns true when program is on the PATH.
bool have_tool(const std::string& program);

// Quotes a text for the shell.
std::string quoted(const std::string& text);

// Returns every regular file under root as relative path -> content ("/" separators).
std::map<std::string, std::vector<uint8_t>> tree_files(const std::filesystem::path& root);

// Returns every path (files and folders) below root, relative, folders with a final "/".
std::vector<std::string> tree_paths(const std::filesystem::path& root);

}  // namespace package_test

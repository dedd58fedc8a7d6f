// UpdateItem: one file to download, shared by the downloader, the update engine and the progress display.
#pragma once

#include <cstdint>
#include <string>

struct PackageNode;

// What the downloader appends to a final name while the transfer of that file runs.
constexpr const char* kPartialSuffix = "_temp";

struct UpdateItem {
  std::string name;       // file name in the folder; the partial file is folder + name + kPartialSuffix
  std::string folder;     // download folder, ending in "/"
  std::string full_name;  // FullName of the package entry; empty for "update.xml" and the setup program
  std::string url;        // source address
  double total = 0;          // expected size in bytes; 0 while unknown
  double done_bytes = 0;     // bytes present so far: resume offset + bytes of the running transfer
  double resume_offset = 0;  // size of the partial file when the transfer started
  bool done = false;          // the final file is present (found complete, or transferred and renamed)
  bool valid = false;         // the final file has the expected size
  bool size_unknown = false;  // total is taken from the transfer
  bool oversize = false;      // the last transfer ran past the size limit (its partial file is gone)
  // Most bytes accepted while the size is unknown (the transfer stops there); 0 for the cap of a file of unknown
  // size (transfer_caps.h). An item of known size is held to its total instead.
  std::int64_t size_cap = 0;
  PackageNode* package = nullptr;  // entry of the published package list; not owned
};

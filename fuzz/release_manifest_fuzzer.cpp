// The signed release description. A description the strict reader takes is one it could have written: formatting
// what it read gives the same bytes, every byte is ASCII, and every entry keeps the shape the reader promises.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "updater/signing/release_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  updater_signing::ReleaseManifest release;
  std::string error;
  if (!updater_signing::parse_release(text, release, error)) {
    fuzz::check(!error.empty(), "a refusal without a reason");
    return 0;
  }
  fuzz::check(text.size() <= updater_signing::kReleaseMaxBytes, "a description over the size bound was taken");
  for (const char byte : text) {
    fuzz::check(static_cast<unsigned char>(byte) < 0x80, "a description with a byte beyond ASCII was taken");
  }
  fuzz::check(updater_signing::format_release(release) == text, "a description read differs from its text");
  int lists = 0;
  for (const updater_signing::ReleaseFile& file : release.files) {
    if (file.role == updater_signing::FileRole::list) ++lists;
    fuzz::check(file.sha256.size() == 64, "a digest of another length");
    fuzz::check(release.find(file.role, file.name) != nullptr, "an entry that find() does not find");
  }
  fuzz::check(lists == 1, "a description without exactly one list");
  return 0;
}

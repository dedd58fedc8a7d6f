// The registry store's hive file. A hive the reader takes writes back as a text that reads to the same tree, and
// that text writes back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/registry/hive_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  platform::hive::Key root;
  std::string error;
  if (!platform::hive::parse_hive(text, &root, &error)) {
    fuzz::check(!error.empty(), "a refusal without a reason");
    return 0;
  }
  // A hive the reader takes is within the bounds, so it always writes.
  std::string written;
  fuzz::check(platform::hive::format_hive(root, &written), "a hive the reader took does not write");
  platform::hive::Key again;
  fuzz::check(platform::hive::parse_hive(written, &again, &error), "a hive written by the store does not read");
  std::string rewritten;
  fuzz::check(platform::hive::format_hive(again, &rewritten) && rewritten == written,
              "a hive read back writes differently");
  return 0;
}

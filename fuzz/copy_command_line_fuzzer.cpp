// The copier's command line, split into the configuration path, the logging switch and the log folder, and checked
// piece by piece against what each piece is: the text is the path, then (when it has a ",") a "," and a tail without
// one; logging is on without a tail or with the tail "true"; the log folder is the path up to and with its last "/"
// or "\", and no separator follows it in the path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/copier/copy_command_line.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const CopyCommandLine parsed = parse_copy_command_line(text);

  const std::string& path = parsed.config_path;
  fuzz::check(text.compare(0, path.size(), path) == 0, "the configuration path is not where the text starts");
  const std::string tail = text.substr(path.size());
  if (tail.empty()) {
    fuzz::check(parsed.logging, "logging off without a tail");
  } else {
    fuzz::check(tail[0] == ',' && tail.find(',', 1) == std::string::npos,
                "a tail that is not the text after the last ,");
    fuzz::check(parsed.logging == (tail == ",true"), "logging not as the tail says");
  }

  const std::string& folder = parsed.log_folder;
  fuzz::check(path.compare(0, folder.size(), folder) == 0, "a log folder that is not where the path starts");
  fuzz::check(folder.empty() || is_separator(folder.back()), "a log folder that does not end with a separator");
  for (std::size_t i = folder.size(); i < path.size(); ++i) {
    fuzz::check(!is_separator(path[i]), "a separator in the path after its log folder");
  }
  return 0;
}

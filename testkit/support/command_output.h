// The standard output of a shell command line, for tests and benchmarks that ask external tools (ffmpeg, ffprobe).
#pragma once

#include <cstdio>
#include <string>

namespace testing_support {

// Runs `command` through the shell and returns everything it wrote to standard output ("" when it cannot start).
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace testing_support

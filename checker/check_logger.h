// The checker's own logger: UTC time of day, level name and tag on every line, to standard output and a log file.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

namespace zov_check {

// First argument of every log call: the tag names the writing function (may be null), the level decides whether
// the line passes the threshold (0 "ERROR", 1 "info", 2 "debug").
struct LogTag {
  const char* tag;
  int level;
};

class CheckLogger {
 public:
  // Microseconds since 1970-01-01 00:00 UTC.
  using Clock = std::function<int64_t()>;

  static constexpr int kInitialThreshold = 2;
  static constexpr int kLineCapacity = 4096;  // characters of one line, its newline included

  CheckLogger();
  ~CheckLogger();
  CheckLogger(const CheckLogger&) = delete;
  CheckLogger& operator=(const CheckLogger&) = delete;

  // Builds one line and writes it to the log file (flushed at once) and to the console stream, unless `level` is
  // above the threshold. A message longer than the room behind the prefix is cut so the line, newline included,
  // has kLineCapacity characters.
  void Write(int level, const char* tag, const char* format, va_list arguments);

  // Closes an open log file and opens `path` for appending. Returns false when it cannot be opened; error() then
  // reads "cannot create log file: " + path and no file is open.
  bool OpenFile(const std::string& path);
  // Closes the log file when one is open.
  void CloseFile();
  bool HasFile() const { return file_ != nullptr; }
  const std::string& error() const { return error_; }

  int threshold() const { return threshold_; }
  void set_threshold(int level) { threshold_ = level; }

  // Replaces the clock (tests pin the time); an empty function restores the system clock.
  void set_clock(Clock clock);
  // Replaces the console stream (standard output by default); the stream must outlive its use here.
  void set_console(std::ostream* console);

 private:
  int threshold_ = kInitialThreshold;
  std::FILE* file_ = nullptr;
  std::string error_;
  Clock clock_;
  std::ostream* console_;
};

// The single logger of the process, created on first use.
CheckLogger& GetCheckLogger();

// printf-style entry point used by the whole checker; passes everything to GetCheckLogger().Write.
void CheckLog(LogTag tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Level names indexed by level; a level outside 0..2 prints "?".
const char* check_level_name(int level);

}  // namespace zov_check

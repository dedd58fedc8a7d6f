// Line building and sinks of the checker's logger.
#include "checker/check_logger.h"

#include <chrono>
#include <iostream>
#include <vector>

namespace zov_check {
namespace {

// Indexed by level; check_level_name checks the range 0..2 before it indexes, so no out-of-range
// read happens here.
constexpr const char* kLevelNames[] = {"ERROR", "info", "debug"};

int64_t system_utc_microseconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Each thread formats into its own buffer, allocated on its first line and reused afterwards.
std::vector<char>& thread_line_buffer() {
  // The vector is empty on a thread's first call, so the size test below fills it once with
  // kLineCapacity zeros; later lines reuse and overwrite the same bytes.
  thread_local std::vector<char> buffer;
  if (buffer.size() != static_cast<size_t>(CheckLogger::kLineCapacity)) buffer.assign(CheckLogger::kLineCapacity, 0);
  return buffer;
}

}  // namespace

const char* check_level_name(int level) {
  return level >= 0 && level <= 2 ? kLevelNames[level] : "?";
}

CheckLogger::CheckLogger() : clock_(system_utc_microseconds), console_(&std::cout) {}

CheckLogger::~CheckLogger() { CloseFile(); }

void CheckLogger::set_clock(Clock clock) { clock_ = clock ? std::move(clock) : Clock(system_utc_microseconds); }

void CheckLogger::set_console(std::ostream* console) { console_ = console; }

void CheckLogger::Write(int level, const char* tag, const char* format, va_list arguments) {
  // Lower levels are more important: with the initial threshold 2, levels 0, 1 and 2 are written
  // and level 3 is dropped before any formatting.
  if (level > threshold_) return;
  std::vector<char>& buffer = thread_line_buffer();
  const int room = kLineCapacity - 1;  // the last character is kept for the newline

  constexpr int64_t kMicrosPerDay = 86400LL * 1000000LL;
  // C++ `%` keeps the sign of a negative clock value, so the next line moves it into the day: -1
  // µs becomes 86399999999, printed as 23:59:59:999.
  int64_t micros = clock_() % kMicrosPerDay;
  if (micros < 0) micros += kMicrosPerDay;
  // Worked example: micros 45296789000 gives 12 hours, 754 minutes % 60 = 34, 45296 seconds % 60 =
  // 56 and 789 ms, so the line starts "12:34:56:789".
  const int hours = static_cast<int>(micros / 3600000000LL);
  const int minutes = static_cast<int>((micros / 60000000LL) % 60);
  const int seconds = static_cast<int>((micros / 1000000LL) % 60);
  const int milliseconds = static_cast<int>((micros % 1000000LL) / 1000);

  // snprintf returns the length it wanted, which can exceed what fit; the clamps below bring it
  // back to the characters actually in the buffer.
  int prefix = tag != nullptr
                   ? std::snprintf(buffer.data(), room, "%02i:%02i:%02i:%03i %s: %s: ", hours, minutes, seconds,
                                   milliseconds, check_level_name(level), tag)
                   : std::snprintf(buffer.data(), room, "%02i:%02i:%02i:%03i %s: ", hours, minutes, seconds,
                                   milliseconds, check_level_name(level));
  if (prefix < 0) prefix = 0;
  if (prefix > room - 1) prefix = room - 1;  // snprintf kept a NUL in the last of `room` bytes

  int length = prefix;
  va_list copy;
  // vsnprintf uses up the list it is given; working on a copy leaves `arguments` as the caller
  // passed it.
  va_copy(copy, arguments);
  // Room for room - prefix characters of message plus the NUL that vsnprintf always writes.
  const int written = std::vsnprintf(buffer.data() + prefix, static_cast<size_t>(room - prefix + 1), format, copy);
  va_end(copy);
  // Example: prefix 30 and a 5000-character message give 30 + 4065 = 4095 characters before the
  // newline. A formatting error (negative `written`) leaves only the prefix.
  if (written > 0) length += written < room - prefix ? written : room - prefix;
  // The newline replaces the NUL at `length`; the writes below use `length`, so no terminator is
  // needed.
  buffer[static_cast<size_t>(length)] = '\n';
  ++length;

  if (file_ != nullptr) {
    std::fwrite(buffer.data(), 1, static_cast<size_t>(length), file_);
    std::fflush(file_);
  }
  if (console_ != nullptr) {
    console_->write(buffer.data(), length);
    console_->flush();
  }
}

bool CheckLogger::OpenFile(const std::string& path) {
  // Any previously open file is closed first, so a failed open leaves no file open.
  CloseFile();
  error_.clear();
  // Append mode creates the file when it is missing and keeps earlier lines.
  file_ = std::fopen(path.c_str(), "ab");
  if (file_ == nullptr) {
    error_ = "cannot create log file: " + path;
    return false;
  }
  return true;
}

void CheckLogger::CloseFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

CheckLogger& GetCheckLogger() {
  // Built on the first call; C++ makes that first construction happen once even with several
  // threads.
  static CheckLogger logger;
  return logger;
}

void CheckLog(LogTag tag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  GetCheckLogger().Write(tag.level, tag.tag, format, arguments);
  va_end(arguments);
}

}  // namespace zov_check

// System utilities of the updater over the platform layer's program start and version record.
#include "updater/util/system_utils.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "install/file_utils.h"
#include "platform/files/file_system.h"
#include "platform/files/process_start.h"
#include "platform/files/windows_version.h"
#include "updater/util/string_utils.h"

namespace {

constexpr std::size_t kNameBuffer = 260;
constexpr std::size_t kCommandLineBuffer = 1040;

// Splits a parameter text the way the system's programs split their command line: blanks separate arguments
// outside double quotes; 2n backslashes before a quote give n backslashes and the quote opens or closes a
// group; 2n + 1 give n backslashes and a literal quote; other backslashes are plain characters.
std::vector<std::string> split_parameters(const char* text) {
  std::vector<std::string> arguments;
  if (!text) return arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (const char* p = text; *p;) {
    if (!quoted && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) {
      if (in_argument) arguments.push_back(current);
      current.clear();
      in_argument = false;
      ++p;
      continue;
    }
    in_argument = true;
    if (*p == '\\') {
      std::size_t slashes = 0;
      while (*p == '\\') {
        ++slashes;
        ++p;
      }
      if (*p == '"') {
        current.append(slashes / 2, '\\');
        if (slashes % 2) {
          current += '"';
          ++p;
        }
      } else {
        current.append(slashes, '\\');
      }
      continue;
    }
    if (*p == '"') {
      if (quoted && p[1] == '"') {  // "" inside a group is one literal quote
        current += '"';
        p += 2;
        continue;
      }
      quoted = !quoted;
      ++p;
      continue;
    }
    current += *p++;
  }
  if (in_argument) arguments.push_back(current);
  return arguments;
}

// The working folder of a start: the program's folder part, which must fit a path buffer.
bool working_folder_of(const char* program, std::string& folder) {
  char buffer[kMaxPath];
  const int32_t length = folder_part(program, buffer, sizeof buffer);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return false;
  folder = buffer;
  return true;
}

// A program that can be run directly; anything else (a document, a web address) goes to the desktop's handler.
bool is_runnable(const char* program) {
  std::string resolved;
  return std::strstr(program, "://") == nullptr && platform::find_executable(program, resolved);
}

// Hands a document or web address to the desktop's handler. A local path that names nothing fails, as starting a
// missing file does, rather than leaving it to the handler to complain.
bool open_by_desktop(const char* target) {
  std::string existing;
  if (std::strstr(target, "://") == nullptr && !platform::short_path_name(target, existing)) return false;
  return platform::open_with_desktop(target);
}

struct VersionRow {
  int32_t code;
  const char* name;
  uint32_t platform_id;
  uint32_t major_low, major_high;
  int minor;               // -1: any
  const char* csd_second;  // null: any; else the second service-pack character must be one of these
  int product_type;        // -1: any
};

// The version table, in the order it is searched: the more specific row of a version comes first.
constexpr VersionRow kVersionTable[] = {
    {1, "Win32s", 0, 0, 0xFFFFFFFFu, -1, nullptr, -1},
    {3, "Windows 95 OSR2", 1, 4, 4, 0, "CB", -1},
    {2, "Windows 95", 1, 4, 4, 0, nullptr, -1},
    {5, "Windows 98 SE", 1, 4, 4, 10, "A", -1},
    {4, "Windows 98", 1, 4, 4, 10, nullptr, -1},
    {6, "Windows ME", 1, 4, 4, 90, nullptr, -1},
    {7, "Windows NT", 2, 0, 4, -1, nullptr, -1},
    {8, "Windows 2000", 2, 5, 5, 0, nullptr, -1},
    {9, "Windows XP", 2, 5, 5, 1, nullptr, -1},
    {10, "Windows Server 2003", 2, 5, 5, 2, nullptr, -1},
    {11, "Windows XP 64-Bit", 2, 5, 5, -1, nullptr, -1},
    {12, "Windows Vista", 2, 6, 6, 0, nullptr, -1},
    {13, "Windows 7", 2, 6, 6, 1, nullptr, 1},
    {14, "Windows 8", 2, 6, 6, 2, nullptr, 1},
    {15, "Windows Server 2008 R2", 2, 6, 6, 1, nullptr, -1},
};

const VersionRow* find_version_row(const platform::WindowsVersion& version) {
  const char second = version.csd_version.size() > 1 ? version.csd_version[1] : '\0';
  for (const auto& row : kVersionTable) {
    if (row.platform_id != version.platform_id) continue;
    if (version.major < row.major_low || version.major > row.major_high) continue;
    if (row.minor >= 0 && static_cast<uint32_t>(row.minor) != version.minor) continue;
    if (row.csd_second && (second == '\0' || !std::strchr(row.csd_second, second))) continue;
    if (row.product_type >= 0 && row.product_type != version.product_type) continue;
    return &row;
  }
  return nullptr;
}

// The process-wide answers of the version questions, each filled on first use.
struct VersionCache {
  std::mutex lock;
  bool nt_known = false;
  bool nt = false;
  bool version6_known = false;
  bool version6 = false;
  int32_t os_code = 0;
  char os_name[kNameBuffer] = {};
};

VersionCache& version_cache() {
  static VersionCache cache;
  return cache;
}

}  // namespace

std::string quote_parameter(const std::string& text) {
  // The inverse of split_parameters: inside one group, backslashes are doubled only where a quote follows them.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

namespace {

// How a program named by the system utilities is started: its parameters split as the system splits them, in its
// own folder, with the caller's standard streams.
platform::SpawnOptions program_start(const char* program, const char* parameters, const std::string& folder) {
  platform::SpawnOptions options;
  options.program = program;
  options.arguments = split_parameters(parameters);
  options.working_folder = folder;
  return options;
}

}  // namespace

bool open_program(const char* program, const char* parameters, int /*show*/) {
  if (!program || !*program) return false;
  std::string folder;
  if (!working_folder_of(program, folder)) return false;
  if (!is_runnable(program)) return open_by_desktop(program);
  platform::ChildProcess child;  // not waited for: it keeps running and is collected in the background
  return child.start(program_start(program, parameters, folder));
}

bool start_program_wait(const char* program, const char* parameters, int /*show*/, uint32_t wait_ms,
                        uint32_t* exit_code) {
  if (!program || !*program) return false;
  std::string folder;
  if (!working_folder_of(program, folder)) return false;
  if (!is_runnable(program)) return open_by_desktop(program);
  platform::ChildProcess child;
  if (!child.start(program_start(program, parameters, folder))) return false;
  if (child.wait(wait_ms) == platform::ChildWait::exited) {
    if (exit_code) *exit_code = static_cast<uint32_t>(child.exit_code());
  } else {
    child.terminate();
  }
  return true;
}

bool run_command_to_file(const char* command, const char* arguments, const char* output_path, uint32_t wait_ms,
                         uint32_t* exit_code) {
  if (!command || !output_path || !*output_path) return false;
  const std::string line = std::string(command) + " " + (arguments ? arguments : "");
  if (line.size() >= kCommandLineBuffer) return false;  // a cut command line would run something else
  std::vector<std::string> words = split_parameters(line.c_str());
  if (words.empty()) return false;
  platform::SpawnOptions options;
  options.program = words.front();
  options.arguments.assign(words.begin() + 1, words.end());
  options.stdout_path = output_path;
  platform::ChildProcess child;
  if (!child.start(options)) return false;
  if (child.wait(wait_ms) != platform::ChildWait::exited) {
    child.terminate();
    return false;
  }
  if (exit_code) *exit_code = static_cast<uint32_t>(child.exit_code());
  return true;
}

bool is_windows_nt() {
  auto& cache = version_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (!cache.nt_known) {
    platform::WindowsVersion version;
    cache.nt = platform::query_windows_version(version, false) && version.platform_id == 2;
    cache.nt_known = true;
  }
  return cache.nt;
}

bool is_windows_version6() {
  auto& cache = version_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (!cache.version6_known) {
    platform::WindowsVersion version;
    cache.version6 = platform::query_windows_version(version, false) && version.major == 6;
    cache.version6_known = true;
  }
  return cache.version6;
}

int32_t windows_os_name(char* text, std::size_t size) {
  if (text && size > 0) text[0] = '\0';
  auto& cache = version_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (cache.os_code == 0) {
    platform::WindowsVersion version;
    if (!platform::query_windows_version(version, true) && !platform::query_windows_version(version, false)) return 0;
    const VersionRow* row = find_version_row(version);
    if (!row) return 0;
    cache.os_code = row->code;
    std::snprintf(cache.os_name, sizeof cache.os_name, "%s", row->name);
  }
  if (text && std::strlen(cache.os_name) < size) std::strcpy(text, cache.os_name);
  return cache.os_code;
}

void reset_windows_version_cache() {
  auto& cache = version_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.nt_known = cache.version6_known = false;
  cache.os_code = 0;
  cache.os_name[0] = '\0';
}

bool is_wow64() { return false; }

bool set_process_privilege(void*, const char*, bool) { return false; }
bool enable_shutdown_privilege() { return false; }
bool shutdown_windows(int) { return false; }

void sleep_ms(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

bool set_topmost(void*) { return false; }
void switch_to_window(void*) {}

void strip_newlines(char* text) {
  if (!text) return;
  char* out = text;
  for (const char* in = text; *in; ++in)
    if (*in != '\r' && *in != '\n') *out++ = *in;
  *out = '\0';
}

bool clipboard_text(char*, std::size_t) { return false; }
void suspend_screen_saver(int) {}
int32_t always_true() { return 1; }

uint64_t system_drive_free_bytes() {
  uint64_t free_bytes = 0;
  platform::disk_space("/", nullptr, &free_bytes, nullptr);
  return free_bytes;
}

bool file_version_text(const char*, char* buffer, std::size_t capacity) {
  if (buffer && capacity > 0) buffer[0] = '\0';
  return false;
}

int32_t http_proxy_setting(char* output, std::size_t size) {
  if (output && size > 0) output[0] = '\0';
  const char* proxy = std::getenv("http_proxy");
  if (!proxy || !*proxy) proxy = std::getenv("HTTP_PROXY");
  if (!proxy || !*proxy) return 0;
  if (output && std::strlen(proxy) < size) {
    std::strcpy(output, proxy);
    if (ascii_equal_ignore_case(output, "http://", 7)) erase_prefix(output, 7);
  }
  return 1;
}

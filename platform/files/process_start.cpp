// Linux implementation of program start: posix_spawn with chdir and redirection, pidfd waits, a reaper thread.
#include "platform/files/process_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

// The caller's environment, handed to the started program unchanged.
extern char** environ;

namespace platform {

namespace {

int status_to_exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by a signal gets 128 plus its number, so SIGKILL (9) gives 137; any other
  // status gives -1.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Holds posix_spawn file actions for the duration of one start.
class FileActions {
 public:
  // ok_ keeps whether init succeeded, so the destructor destroys only what was set up and start
  // refuses otherwise.
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Waits with a limit through a process file descriptor, or by polling where the kernel has none.
bool wait_readable(pid_t pid, uint32_t timeout_ms) {
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd entry{fd, POLLIN, 0};
    int result;
    do {
      // poll takes an int, so longer limits are lowered to 0x7FFFFFFF ms; the descriptor turns
      // readable once the process ends, so a positive result means it has ended.
      result = ::poll(&entry, 1, static_cast<int>(timeout_ms > 0x7FFFFFFFu ? 0x7FFFFFFF : timeout_ms));
    } while (result < 0 && errno == EINTR);
    ::close(fd);
    return result > 0;
  }
#endif
  // Without a process descriptor, waitid with WNOWAIT checks every 2 ms whether the child has
  // ended while leaving it uncollected for the waitpid that follows.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (output_fd_ >= 0) ::close(output_fd_);
  if (pid_ <= 0) return;
  if (kill_on_drop_) {
    terminate();
    return;
  }
  const pid_t pid = pid_;
  // The thread keeps its own copy of the pid, as the holder is gone, and collects the exit so that
  // no zombie remains.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool ChildProcess::start(const SpawnOptions& options) {
  // A holder runs one program at a time; once wait collects it, pid_ is -1 and start works again.
  if (pid_ > 0) return false;
  std::string program;
  if (!find_executable(options.program, program)) return false;

  FileActions actions;
  if (!actions.ok()) return false;
  int out_fd = -1;
  int pipe_fds[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {out_fd, pipe_fds[0], pipe_fds[1]})
      if (fd >= 0) ::close(fd);
  };
  if (!options.stdout_path.empty()) {
    // Opened here so that a failure stops the start before any program runs; close-on-exec leaves
    // the child only the copy that dup2 puts on descriptor 1.
    out_fd = ::open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) return false;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), out_fd, 1);
    ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  } else if (options.capture_stdout) {
    // Both pipe ends are close-on-exec, so the child keeps only the write end copied onto its
    // output, and the parent later closes its own write end.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    ::posix_spawn_file_actions_adddup2(actions.get(), pipe_fds[1], 1);
  }
  // File actions run in order, so with stdout_path set this open of descriptor 2 replaces the
  // /dev/null opened above.
  if (!options.stderr_path.empty())
    ::posix_spawn_file_actions_addopen(actions.get(), 2, options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
  if (!options.working_folder.empty())
    ::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_folder.c_str());

  // argv[0] is the name as given, not the resolved path; the pointers stay valid because options
  // outlives the spawn call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (error != 0) {
    close_all();
    return false;
  }
  // The parent must drop its write end, or read_line would never see the output end after the
  // program exits.
  if (out_fd >= 0) ::close(out_fd);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  output_fd_ = pipe_fds[0];
  output_buffer_.clear();
  pid_ = pid;
  exit_code_ = -1;
  kill_on_drop_ = options.kill_on_drop;
  return true;
}

std::string ChildProcess::read_line(uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto line_end = output_buffer_.find('\n');
    if (line_end != std::string::npos) {
      std::string line = output_buffer_.substr(0, line_end);
      output_buffer_.erase(0, line_end + 1);
      return line;
    }
    if (output_fd_ < 0) return "";
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd entry{output_fd_, POLLIN, 0};
    // Each poll waits only what is left until the one deadline, so repeated partial reads cannot
    // stretch the limit.
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char chunk[512];
    const ssize_t n = ::read(output_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";  // the program closed its output
    output_buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

ChildWait ChildProcess::wait(uint32_t timeout_ms) {
  if (pid_ <= 0) return ChildWait::failed;
  // A limited wait collects only after wait_readable saw the end, so the waitpid below does not
  // block; kWaitForever goes straight to a blocking waitpid.
  if (timeout_ms != kWaitForever && !wait_readable(pid_, timeout_ms)) return ChildWait::timed_out;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result != pid_) return ChildWait::failed;
  pid_ = -1;
  exit_code_ = status_to_exit_code(status);
  return ChildWait::exited;
}

bool ChildProcess::terminate() {
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGKILL);
  return wait(kWaitForever) == ChildWait::exited;
}

bool find_executable(const std::string& program, std::string& resolved) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) {
    if (!is_executable_file(program)) return false;
    // The child changes its folder before it runs the program, so a relative name is fixed to ours first.
    resolved = program;
    if (program[0] != '/') {
      char here[4096];
      if (!::getcwd(here, sizeof here)) return false;
      resolved = std::string(here) + "/" + program;
    }
    return true;
  }
  const char* path = std::getenv("PATH");
  const std::string search = (path && *path) ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t begin = 0;
  // The "<=" also visits the part after the last colon; empty parts mean the current folder, so
  // "/bin:" tries "/bin" and then ".".
  while (begin <= search.size()) {
    auto end = search.find(':', begin);
    if (end == std::string::npos) end = search.size();
    std::string folder = search.substr(begin, end - begin);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + program;
    if (is_executable_file(candidate)) {
      resolved = candidate;
      return true;
    }
    begin = end + 1;
  }
  return false;
}

bool open_with_desktop(const std::string& target) {
  if (target.empty()) return false;
  // The opener goes away as this returns; without kill_on_drop its destructor leaves xdg-open
  // running and collects it on a background thread.
  ChildProcess opener;
  SpawnOptions options;
  options.program = "xdg-open";
  options.arguments = {target};
  return opener.start(options);
}

}  // namespace platform

// Process start and pipe calls of the FIFO benchmark.
#include "bench/fifo/bench_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace fifo_bench {

// Forks, and the child replaces itself with this same program through /proc/self/exe, so argv[0]
// is that path and the role words follow it. A child whose exec fails exits with 127. The parent
// gets fork's result: the child's id, or -1.
int start_self(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  static char self[] = "/proc/self/exe";
  argv.push_back(self);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(self, argv.data());
    ::_exit(127);
  }
  return pid;
}

int wait_child(int pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal gives -1, as does a failed wait; an exec failure shows up as exit
  // code 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool make_pipe(Pipe* pipe) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  pipe->read_end = fds[0];
  pipe->write_end = fds[1];
  return true;
}

void close_end(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

bool write_all(int fd, const void* data, std::size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    // An interrupted call is retried; zero bytes moved, as at end of file, ends the loop with
    // false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t length) {
  char* p = static_cast<char*>(data);
  while (length > 0) {
    ssize_t n = ::read(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace fifo_bench

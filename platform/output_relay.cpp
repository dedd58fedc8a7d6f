// The relay of standard output and error through pipes of the program's own.
#include "platform/output_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace platform {
namespace {

// How often the relay looks at its deadline once stop() has set one, and how often before that (it normally learns
// of the stop at once, by the end of its queues).
constexpr int kWaitSliceMs = 50;
constexpr int kIdleSliceMs = 1000;

int64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

enum class stream_kind { other, pipe, socket };

stream_kind kind_of(int number) {
  struct stat given {};
  if (::fstat(number, &given) != 0) return stream_kind::other;
  if (S_ISFIFO(given.st_mode)) return stream_kind::pipe;
  return S_ISSOCK(given.st_mode) ? stream_kind::socket : stream_kind::other;
}

// A descriptor of stream `number` that is written without waiting (-1 when there is none). A pipe is opened anew
// through /proc, which gives a description of our own that may be non-blocking: the one the program was given is
// shared with its parent and must keep its flags. A socket is duplicated and sent to with MSG_DONTWAIT.
int open_without_waiting(int number, stream_kind kind) {
  if (kind == stream_kind::socket) return ::fcntl(number, F_DUPFD_CLOEXEC, 3);
  return ::open(("/proc/self/fd/" + std::to_string(number)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

// One write to `fd` that never waits; as write(2).
ssize_t write_once(int fd, bool socket, const char* bytes, std::size_t size) {
  return socket ? ::send(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, bytes, size);
}

}  // namespace

void open_missing_standard_streams() {
  for (int number = 0; number <= 2; ++number) {
    if (::fcntl(number, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one: every lower stream is open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != number) ::close(opened);
  }
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

bool write_without_waiting(int number, const std::string& text) {
  const stream_kind kind = kind_of(number);
  if (kind == stream_kind::other) return ::write(number, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int fd = open_without_waiting(number, kind);
  if (fd < 0) return false;
  const bool whole = write_once(fd, kind == stream_kind::socket, text.data(), text.size()) ==
                     static_cast<ssize_t>(text.size());
  close_fd(fd);
  return whole;
}

bool OutputRelay::relay(int number, relayed_stream& stream) {
  const stream_kind kind = kind_of(number);
  if (kind == stream_kind::other) return false;
  stream.socket = kind == stream_kind::socket;
  stream.target = open_without_waiting(number, kind);
  int queue[2] = {-1, -1};
  stream.original = ::fcntl(number, F_DUPFD_CLOEXEC, 3);
  if (stream.target < 0 || stream.original < 0 || ::pipe2(queue, O_CLOEXEC) != 0) {
    close_fd(stream.target);
    close_fd(stream.original);
    return false;
  }
  // The program's end never waits: a full queue refuses the write.
  if (::fcntl(queue[1], F_SETFL, O_NONBLOCK) != 0 || ::dup2(queue[1], number) < 0) {
    close_fd(queue[0]);
    close_fd(queue[1]);
    close_fd(stream.target);
    close_fd(stream.original);
    return false;
  }
  close_fd(queue[1]);  // the program's stream is now the only write end
  stream.queue = queue[0];
  stream.number = number;
  return true;
}

int OutputRelay::start() {
  if (thread_.joinable()) return 0;
  deadline_ms_.store(0);
  int relayed = 0;
  for (int i = 0; i < kStreams; ++i) relayed += relay(i + 1, streams_[i]) ? 1 : 0;
  if (relayed > 0) thread_ = std::thread(&OutputRelay::carry, this);
  return relayed;
}

void OutputRelay::stop(uint32_t grace_ms) {
  if (!thread_.joinable()) return;
  deadline_ms_.store(monotonic_ms() + grace_ms);
  // What the program's standard I/O still buffers goes out through the relay before the streams are put back.
  std::fflush(stdout);
  std::fflush(stderr);
  // Putting the program's stream back drops the last write end of the queue: the thread reads what is left, then
  // the end of it.
  for (relayed_stream& stream : streams_) {
    if (stream.number >= 0) ::dup2(stream.original, stream.number);
  }
  thread_.join();
  for (relayed_stream& stream : streams_) {
    close_fd(stream.original);
    close_fd(stream.target);
    close_fd(stream.queue);
    stream = relayed_stream{};
  }
}

bool OutputRelay::past_deadline() const {
  const int64_t deadline = deadline_ms_.load();
  return deadline != 0 && monotonic_ms() >= deadline;
}

void OutputRelay::push(relayed_stream& stream) {
  while (stream.held_from < stream.held_to) {
    const ssize_t written =
        write_once(stream.target, stream.socket, stream.held + stream.held_from, stream.held_to - stream.held_from);
    if (written > 0) {
      stream.held_from += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    // Its reader has not taken enough yet: the rest waits for room. Any other error: the reader has gone.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    stream.taking = false;
    break;
  }
  stream.held_from = stream.held_to = 0;
}

void OutputRelay::carry() {
  for (;;) {
    // A stream that holds bytes its reader has not taken waits for room in its target and reads nothing more from
    // its queue: the program's writes to it are then refused once the queue is full, and only its own. The other
    // stream goes on meanwhile.
    pollfd polled[kStreams];
    relayed_stream* stream_of[kStreams];
    int count = 0;
    for (relayed_stream& stream : streams_) {
      if (stream.held_from < stream.held_to) {
        polled[count] = pollfd{stream.target, POLLOUT, 0};
      } else if (stream.queue >= 0) {
        polled[count] = pollfd{stream.queue, POLLIN, 0};
      } else {
        continue;
      }
      stream_of[count++] = &stream;
    }
    if (count == 0) return;  // every queue has ended and all of it has gone out
    const int slice = deadline_ms_.load() == 0 ? kIdleSliceMs : kWaitSliceMs;
    if (::poll(polled, static_cast<nfds_t>(count), slice) < 0 && errno != EINTR) return;
    for (int n = 0; n < count; ++n) {
      if (polled[n].revents == 0) continue;
      relayed_stream& stream = *stream_of[n];
      if (stream.held_from < stream.held_to) {
        push(stream);
        continue;
      }
      const ssize_t got = ::read(stream.queue, stream.held, sizeof stream.held);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {  // every write end is closed: stop() has put the program's stream back
        close_fd(stream.queue);
        continue;
      }
      if (!stream.taking) continue;  // its reader has gone: what the program writes there is dropped
      stream.held_from = 0;
      stream.held_to = static_cast<std::size_t>(got);
      push(stream);
    }
    // After stop() what the readers have not taken by the deadline is dropped, and a queue that still has a write
    // end (a copy the program made) must not keep the thread.
    if (past_deadline()) return;
  }
}

}  // namespace platform

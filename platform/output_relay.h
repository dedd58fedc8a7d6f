// Keeps a program's standard output and error from ever holding it: writes to a pipe that nobody drains, or whose
// reader has gone, are dropped instead of blocking the writer or ending the program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace platform {

// Opens /dev/null as standard input, output or error where the program was started without it. Call it first, before
// any file is opened: a closed standard stream would otherwise be the number of the next file the program opens,
// and what the program writes to the stream would go into that file (a shared object of a channel).
void open_missing_standard_streams();

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE instead of ending the program (SIGPIPE is
// ignored from then on, for the whole process).
void ignore_broken_pipes();

// Writes `text` to standard stream `number` (1 or 2) without waiting: on a pipe or socket whose reader does not
// keep up, or has gone, what does not fit at once is dropped. Returns whether all of it was written.
bool write_without_waiting(int number, const std::string& text);

// While started, standard output and standard error, where they are pipes or sockets, are pipes of this program's
// own whose writes never wait: a write that finds one full is dropped (stdio counts it as an error). A thread
// carries what they receive on to the streams the program was given, as fast as their readers take it; only that
// thread ever waits for them, and it carries each stream on its own: a stream whose reader does not take what it
// is given fills and drops only its own writes, and what the program writes to the other still arrives. Streams
// that are files, terminals or closed are left as they are. Any thread may write at any time; start and stop are
// called from one thread, and nothing may fork in between. Non-copyable.
class OutputRelay {
 public:
  OutputRelay() = default;
  // stop() with its default grace.
  ~OutputRelay() { stop(); }
  OutputRelay(const OutputRelay&) = delete;
  OutputRelay& operator=(const OutputRelay&) = delete;

  // Puts the relay between the program and those of its standard streams that are pipes or sockets. Returns how
  // many it relays (0 when none is; a stream that cannot be relayed stays as it was).
  int start();
  // Flushes the standard I/O buffers, gives the program its own streams back, carries on what is still queued for
  // at most `grace_ms` (what the readers have not taken by then is dropped) and ends the thread. Nothing when not
  // started.
  void stop(uint32_t grace_ms = 1000);

 private:
  struct relayed_stream {
    int number = -1;    // 1 or 2; -1 when this slot relays nothing
    int original = -1;  // the stream as the program was given it, put back by stop()
    int target = -1;    // the same pipe or socket, written without waiting
    bool socket = false;
    int queue = -1;     // read end of the program's own pipe
    // What the thread has read from the queue and the target has not taken yet: held_from to held_to of held.
    char held[4096];
    std::size_t held_from = 0;
    std::size_t held_to = 0;
    bool taking = true;  // false once the target's reader has gone: what the program writes there is dropped
  };
  static constexpr int kStreams = 2;

  bool relay(int number, relayed_stream& stream);
  void carry();
  // Writes what the stream holds to its target, as much as its reader takes without waiting; what is left stays
  // held. Drops it all, and all that follows, once the reader has gone.
  void push(relayed_stream& stream);
  bool past_deadline() const;

  relayed_stream streams_[kStreams];
  std::atomic<int64_t> deadline_ms_{0};  // monotonic ms; 0 while the relay runs
  std::thread thread_;
};

}  // namespace platform

// Process and pipe helpers of the FIFO benchmark: the pipe is one of the references being measured.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fifo_bench {

// Starts this program again with `args` (argv[1] on). Returns the child's id, or -1.
int start_self(const std::vector<std::string>& args);
// Waits for the child to end. Returns its exit code, or -1 when it did not exit normally.
int wait_child(int pid);

// One direction of a pipe between two processes, inherited by children started after it.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
};
// Returns false when the pipe cannot be made. Its descriptors survive start_self.
bool make_pipe(Pipe* pipe);
void close_end(int* fd);
// Writes or reads exactly `length` bytes. Returns false on failure or end of file.
bool write_all(int fd, const void* data, std::size_t length);
bool read_all(int fd, void* data, std::size_t length);

}  // namespace fifo_bench

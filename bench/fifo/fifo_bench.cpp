// Two-process benchmark of the packet FIFO: throughput at several packet sizes and a request/reply round trip,
// measured in the same run as a pipe between two processes and single-thread memcpy.
//
//   fifo_bench [--quick]      runs everything and prints a table (--quick moves a tenth of the data)
// The other command lines are the child roles the benchmark starts itself in.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/fifo/bench_process.h"
#include "platform/wait_result.h"
#include "shared/fifo/fifo_stream.h"

namespace {

using libutilos::FifoStream;
using clock_type = std::chrono::steady_clock;

// The throughput runs' data FIFO holds 16 MiB, so at the 1 MiB size at most sixteen packets fit at
// once; the reader child sets up its side with the same name and these same sizes.
constexpr uint32_t kFifoSize = 16u << 20;
constexpr uint32_t kFifoEntries = 512;  // what the engine's FIFOs use
constexpr uint32_t kMessage = 64;       // round-trip request and reply size

struct Outcome {
  uint64_t count;
  uint64_t checksum;
  uint64_t errors;
};

// strtoull in base 10: text that is not a number gives 0.
uint64_t number(const char* text) { return std::strtoull(text, nullptr, 10); }

// The writer's fill: the sequence number, then its low byte repeated.
void fill_packet(uint8_t* p, uint32_t size, uint64_t sequence) {
  // The sequence fills the first 8 bytes in native byte order, so size must be at least 8; all
  // sizes used here are multiples of 8, from 64 B to 1 MiB.
  std::memcpy(p, &sequence, 8);
  std::memset(p + 8, static_cast<int>(sequence & 0xFF), size - 8);
}

// What the reader's word sum of such a packet must be.
uint64_t expected_sum(uint32_t size, uint64_t sequence) {
  // Word 0 is the sequence itself, and each of the other size/8 - 1 words holds the low byte eight
  // times, which is that byte times 0x0101010101010101. Example: size 64 and sequence 258 give low
  // byte 2, so the sum is 258 + 7 * 0x0202020202020202. Both sides wrap modulo 2^64 in the same
  // way, so large totals still match.
  return sequence + (size / 8 - 1) * ((sequence & 0xFF) * 0x0101010101010101ull);
}

// The reader's in-place check: the sum of the packet's 64-bit words.
uint64_t word_sum(const uint8_t* p, uint32_t size) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < size; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    sum += word;
  }
  return sum;
}

// A wrong first word counts as an error, but the sum is added either way; the parent then compares
// the total with the sum of expected_sum over all sequences, which also catches wrong fill bytes.
void check_packet(const uint8_t* p, uint32_t size, uint64_t sequence, Outcome* out) {
  uint64_t first;
  std::memcpy(&first, p, 8);
  if (first != sequence) ++out->errors;
  out->checksum += word_sum(p, size);
  ++out->count;
}

// Retries each 5000 ms timed wait until a block comes back, so it returns only a non-null pointer
// and waits as long as the other side takes.
uint8_t* acquire_write(FifoStream& fifo, uint32_t size) {
  uint8_t* p;
  while ((p = fifo.AcquireWriteBlockTimed(5000, static_cast<int32_t>(size))) == nullptr) {
  }
  return p;
}

// The same endless retry for reads. The key is passed to the FIFO: the ready handshakes read with
// 1 and every other read uses 0. The block's index comes back in *index for ReleaseReadBlock.
uint8_t* acquire_read(FifoStream& fifo, uint32_t key, uint32_t* index) {
  uint8_t* p;
  while ((p = fifo.AcquireReadBlockTimed(5000, index, key)) == nullptr) {
  }
  return p;
}

// ---- child roles ----

int fifo_reader(const std::string& name, uint64_t count, uint32_t size) {
  FifoStream data(name.c_str(), true);
  FifoStream result((name + "-result").c_str(), true);
  if (!data.CreateShared(kFifoSize, kFifoEntries) || !result.CreateShared(65536, 8)) return 2;
  // The ready signal is an 8-byte block committed with key 1, and its contents are never written
  // or read. The parent waits for it before starting its clock, so process start and FIFO setup
  // stay out of the timing.
  uint8_t* ready = acquire_write(result, 8);
  result.CommitWriteBlock(1);
  (void)ready;
  Outcome out{};
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t index;
    const uint8_t* p = acquire_read(data, 0, &index);
    check_packet(p, size, i, &out);
    // Released only after check_packet, because the check reads the packet in place in the shared
    // memory.
    data.ReleaseReadBlock(index);
  }
  // The result goes back as the raw bytes of Outcome with key 0; the parent copies them into its
  // own Outcome, which has the same layout because both sides are this one program.
  std::memcpy(acquire_write(result, sizeof out), &out, sizeof out);
  result.CommitWriteBlock(0);
  return 0;
}

// Echoes each 64-byte request back as a reply, committing the reply before it releases the
// request.
int fifo_echo(const std::string& name, uint64_t count) {
  FifoStream requests((name + "-req").c_str(), true);
  FifoStream replies((name + "-rep").c_str(), true);
  if (!requests.CreateShared(1 << 20, kFifoEntries) || !replies.CreateShared(1 << 20, kFifoEntries)) return 2;
  acquire_write(replies, kMessage);
  replies.CommitWriteBlock(1);  // ready
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t index;
    const uint8_t* request = acquire_read(requests, 0, &index);
    std::memcpy(acquire_write(replies, kMessage), request, kMessage);
    replies.CommitWriteBlock(0);
    requests.ReleaseReadBlock(index);
  }
  return 0;
}

// in and result are descriptor numbers inherited from the parent's pipes across the exec. The
// single ready byte stands in for the FIFO's key-1 block, and a short read returns 3.
int pipe_reader(int in, int result, uint64_t count, uint32_t size) {
  std::vector<uint8_t> buffer(size);
  const char ready = 1;
  fifo_bench::write_all(result, &ready, 1);
  Outcome out{};
  for (uint64_t i = 0; i < count; ++i) {
    if (!fifo_bench::read_all(in, buffer.data(), size)) return 3;
    check_packet(buffer.data(), size, i, &out);
  }
  return fifo_bench::write_all(result, &out, sizeof out) ? 0 : 3;
}

int pipe_echo(int in, int out, uint64_t count) {
  uint8_t message[kMessage];
  const char ready = 1;
  fifo_bench::write_all(out, &ready, 1);
  for (uint64_t i = 0; i < count; ++i) {
    if (!fifo_bench::read_all(in, message, kMessage) || !fifo_bench::write_all(out, message, kMessage)) return 3;
  }
  return 0;
}

// ---- measurements ----

struct Throughput {
  double seconds;
  bool ok;
};

// The shared names carry the process id and the packet size, so each size in a run gets its own
// FIFOs. The clock runs from the first write until the child's Outcome arrives, so the time also
// covers the reader finishing.
Throughput run_fifo(uint32_t size, uint64_t count) {
  const std::string name = "zovbench-" + std::to_string(::getpid()) + "-" + std::to_string(size);
  FifoStream data(name.c_str(), true);
  FifoStream result((name + "-result").c_str(), true);
  if (!data.CreateShared(kFifoSize, kFifoEntries) || !result.CreateShared(65536, 8)) return {0, false};
  const int child = fifo_bench::start_self({"fifo-reader", name, std::to_string(count), std::to_string(size)});
  uint32_t index;
  acquire_read(result, 1, &index);
  result.ReleaseReadBlock(index);

  const clock_type::time_point start = clock_type::now();
  uint64_t expected = 0;
  for (uint64_t i = 0; i < count; ++i) {
    fill_packet(acquire_write(data, size), size, i);
    data.CommitWriteBlock(0);
    expected += expected_sum(size, i);
  }
  Outcome out;
  std::memcpy(&out, acquire_read(result, 0, &index), sizeof out);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  result.ReleaseReadBlock(index);
  // The run counts only if the child exited with 0, saw every packet in order with the expected
  // checksum, and no bytes are left in use in the data FIFO.
  const bool ok = fifo_bench::wait_child(child) == 0 && out.count == count && out.errors == 0 &&
                  out.checksum == expected && data.GetUsedBytes() == 0;
  return {seconds, ok};
}

Throughput run_pipe(uint32_t size, uint64_t count) {
  fifo_bench::Pipe data, result;
  if (!fifo_bench::make_pipe(&data) || !fifo_bench::make_pipe(&result)) return {0, false};
  // The descriptor numbers travel as decimal text; the child inherits them because start_self
  // forks and execs after make_pipe.
  const int child = fifo_bench::start_self({"pipe-reader", std::to_string(data.read_end),
                                            std::to_string(result.write_end), std::to_string(count),
                                            std::to_string(size)});
  // The parent closes its copies of the child's ends. With result.write_end closed, a child that
  // dies without writing makes the read of the result hit end of file instead of blocking.
  fifo_bench::close_end(&data.read_end);
  fifo_bench::close_end(&result.write_end);
  char ready;
  fifo_bench::read_all(result.read_end, &ready, 1);

  std::vector<uint8_t> buffer(size);
  const clock_type::time_point start = clock_type::now();
  uint64_t expected = 0;
  for (uint64_t i = 0; i < count; ++i) {
    fill_packet(buffer.data(), size, i);
    fifo_bench::write_all(data.write_end, buffer.data(), size);
    expected += expected_sum(size, i);
  }
  Outcome out{};
  const bool got = fifo_bench::read_all(result.read_end, &out, sizeof out);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  fifo_bench::close_end(&data.write_end);
  fifo_bench::close_end(&result.read_end);
  const bool ok = fifo_bench::wait_child(child) == 0 && got && out.count == count && out.errors == 0 &&
                  out.checksum == expected;
  return {seconds, ok};
}

// Keeps one 64-byte request in flight: each loop waits for the reply before sending the next one,
// so seconds / count is the mean round trip.
Throughput run_fifo_round_trip(uint64_t count) {
  const std::string name = "zovbench-" + std::to_string(::getpid()) + "-rt";
  FifoStream requests((name + "-req").c_str(), true);
  FifoStream replies((name + "-rep").c_str(), true);
  if (!requests.CreateShared(1 << 20, kFifoEntries) || !replies.CreateShared(1 << 20, kFifoEntries)) {
    return {0, false};
  }
  const int child = fifo_bench::start_self({"fifo-echo", name, std::to_string(count)});
  uint32_t index;
  acquire_read(replies, 1, &index);
  replies.ReleaseReadBlock(index);
  bool ok = true;
  const clock_type::time_point start = clock_type::now();
  for (uint64_t i = 0; i < count; ++i) {
    fill_packet(acquire_write(requests, kMessage), kMessage, i);
    requests.CommitWriteBlock(0);
    const uint8_t* reply = acquire_read(replies, 0, &index);
    uint64_t sequence;
    std::memcpy(&sequence, reply, 8);
    // Reply i must carry request i's sequence, so a lost, duplicated or reordered reply fails the
    // run.
    ok = ok && sequence == i;
    replies.ReleaseReadBlock(index);
  }
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  ok = fifo_bench::wait_child(child) == 0 && ok;
  return {seconds, ok};
}

Throughput run_pipe_round_trip(uint64_t count) {
  fifo_bench::Pipe to_child, from_child;
  if (!fifo_bench::make_pipe(&to_child) || !fifo_bench::make_pipe(&from_child)) return {0, false};
  const int child = fifo_bench::start_self({"pipe-echo", std::to_string(to_child.read_end),
                                            std::to_string(from_child.write_end), std::to_string(count)});
  fifo_bench::close_end(&to_child.read_end);
  fifo_bench::close_end(&from_child.write_end);
  char ready;
  fifo_bench::read_all(from_child.read_end, &ready, 1);
  uint8_t message[kMessage];
  bool ok = true;
  const clock_type::time_point start = clock_type::now();
  for (uint64_t i = 0; i < count; ++i) {
    fill_packet(message, kMessage, i);
    ok = ok && fifo_bench::write_all(to_child.write_end, message, kMessage) &&
         fifo_bench::read_all(from_child.read_end, message, kMessage);
    uint64_t sequence;
    std::memcpy(&sequence, message, 8);
    ok = ok && sequence == i;
  }
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  fifo_bench::close_end(&to_child.write_end);
  fifo_bench::close_end(&from_child.read_end);
  ok = fifo_bench::wait_child(child) == 0 && ok;
  return {seconds, ok};
}

// Single-thread memcpy between two 64 MiB buffers (well beyond the caches), in bytes per second.
double memcpy_bandwidth(int rounds) {
  // Each buffer is 64 MiB, and both are filled with memset first so their pages are already
  // touched when the timed copies run.
  const size_t size = 64u << 20;
  std::unique_ptr<uint8_t[]> from(new uint8_t[size]);
  std::unique_ptr<uint8_t[]> to(new uint8_t[size]);
  std::memset(from.get(), 1, size);
  std::memset(to.get(), 2, size);
  double best = 0;
  for (int r = 0; r < rounds; ++r) {
    const clock_type::time_point start = clock_type::now();
    std::memcpy(to.get(), from.get(), size);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    // Keeps the fastest round in bytes per second. Example: 67,108,864 bytes in 10 ms give about
    // 6.7 GB/s.
    best = std::max(best, size / seconds);
    from[r % size] = to[(r * 7919) % size];  // keep the copies observable
  }
  return best;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

int run_all(bool quick) {
  const uint64_t scale = quick ? 10 : 1;
  struct SizeRow {
    uint32_t size;
    uint64_t count;
  };
  // Each size moves a lot of data: 64 B x 4,000,000 is 256 MB, 4 KiB x 500,000 is 2.05 GB, and
  // both 64 KiB x 32,768 and 1 MiB x 2,048 are 2 GiB. --quick divides every count by 10.
  const SizeRow rows[] = {{64, 4000000 / scale},
                          {4096, 500000 / scale},
                          {65536, 32768 / scale},
                          {1u << 20, 2048 / scale}};
  const double copy = memcpy_bandwidth(quick ? 8 : 24);
  std::printf("memcpy (single thread, 64 MiB buffers): %.2f GB/s\n\n", copy / 1e9);
  std::printf("| packet | FIFO packets/s | FIFO GB/s | pipe packets/s | pipe GB/s | FIFO / pipe |\n");
  std::printf("|---|---|---|---|---|---|\n");
  bool all_ok = true;
  double fifo_small_rate = 0, fifo_big_bw = 0, pipe_big_bw = 0;
  for (const SizeRow& row : rows) {
    const Throughput fifo = run_fifo(row.size, row.count);
    const Throughput pipe = run_pipe(row.size, row.count);
    all_ok = all_ok && fifo.ok && pipe.ok;
    const double fifo_rate = row.count / fifo.seconds;
    const double pipe_rate = row.count / pipe.seconds;
    std::printf("| %u B | %.0f | %.2f | %.0f | %.2f | %.2fx |%s\n", row.size, fifo_rate,
                fifo_rate * row.size / 1e9, pipe_rate, pipe_rate * row.size / 1e9, fifo_rate / pipe_rate,
                fifo.ok && pipe.ok ? "" : " (CHECK FAILED)");
    if (row.size == 64) fifo_small_rate = fifo_rate;
    if (row.size == 1u << 20) {
      fifo_big_bw = fifo_rate * row.size;
      pipe_big_bw = pipe_rate * row.size;
    }
  }
  const uint64_t trips = 200000 / scale;
  const Throughput fifo_rt = run_fifo_round_trip(trips);
  const Throughput pipe_rt = run_pipe_round_trip(trips);
  all_ok = all_ok && fifo_rt.ok && pipe_rt.ok;
  // Mean time per trip in microseconds. Example: 200,000 trips in 1.2 s give 6.00 us.
  const double fifo_us = fifo_rt.seconds / trips * 1e6;
  const double pipe_us = pipe_rt.seconds / trips * 1e6;
  std::printf("\nround trip (64 B request, 64 B reply): FIFO %.2f us, pipe %.2f us%s\n\n", fifo_us, pipe_us,
              fifo_rt.ok && pipe_rt.ok ? "" : " (CHECK FAILED)");
  std::printf("targets:\n");
  // Each target prints met or MISSED. Example: with memcpy at 12 GB/s, the 1 MiB FIFO needs 6
  // GB/s.
  std::printf("  1 MiB packets >= half of memcpy (%.2f >= %.2f GB/s): %s\n", fifo_big_bw / 1e9, copy / 2e9,
              verdict(fifo_big_bw >= copy / 2));
  std::printf("  1 MiB packets >= 3x pipe (%.2fx): %s\n", fifo_big_bw / pipe_big_bw,
              verdict(fifo_big_bw >= 3 * pipe_big_bw));
  std::printf("  64 B packets >= 1 million/s (%.2f M/s): %s\n", fifo_small_rate / 1e6,
              verdict(fifo_small_rate >= 1e6));
  std::printf("  round trip no slower than the pipe's: %s\n", verdict(fifo_us <= pipe_us));
  // The exit code reflects only the correctness checks, so a MISSED target still returns 0.
  return all_ok ? 0 : 1;
}

}  // namespace

// Child roles are matched by argv[1] together with the exact argument count that start_self
// passes; a role with the wrong count falls through to the usage message. Children exit with 2
// when FIFO setup fails and with 3 when a pipe transfer fails.
int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "fifo-reader" && argc == 5) {
    return fifo_reader(argv[2], number(argv[3]), static_cast<uint32_t>(number(argv[4])));
  }
  if (role == "fifo-echo" && argc == 4) return fifo_echo(argv[2], number(argv[3]));
  if (role == "pipe-reader" && argc == 6) {
    return pipe_reader(static_cast<int>(number(argv[2])), static_cast<int>(number(argv[3])), number(argv[4]),
                       static_cast<uint32_t>(number(argv[5])));
  }
  if (role == "pipe-echo" && argc == 5) {
    return pipe_echo(static_cast<int>(number(argv[2])), static_cast<int>(number(argv[3])), number(argv[4]));
  }
  if (role.empty() || role == "--quick") return run_all(role == "--quick");
  std::fprintf(stderr, "usage: fifo_bench [--quick]\n");
  return 2;
}

// A party of a shared FIFO, started by the multi-process tests: writes or reads checked packets, waits for one
// packet, or holds the FIFO's mutex until it is killed. Results go to standard output, one line each.
//
//   fifo_party writer NAME SIZE ENTRIES WRITER_ID KEYS PACKETS SEED   keys as "1,2,3"; prints "done <count per key>"
//   fifo_party reader NAME SIZE ENTRIES KEY SEED                      prints "packet <writer> <seq>"..., "end <n>"
//   fifo_party wait NAME SIZE ENTRIES KEY TIMEOUT_MS                  prints "waiting", then "got|none <ns>"
//   fifo_party lock NAME                                              prints "locked", then sleeps
//   fifo_party hold-read NAME SIZE ENTRIES KEY                        takes one packet, prints "holding", sleeps
//   fifo_party hold-write NAME SIZE ENTRIES BYTES                     acquires a write block, prints "holding", sleeps
//   fifo_party course NAME SIZE ENTRIES                               runs the course below, prints "done"
//
// The course passes every step of the FIFO's changes (shared/fifo/fifo_step.h) with checked packets of writer 7,
// so that ZOV_TEST_KILL_AT can end it at any of them. It prints "c <writer> <sequence>" once a commit has returned
// and "g <writer> <sequence>" once it has got a packet, so that a test knows which packets wait in the FIFO.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shared/fifo/fifo_stream.h"
#include "shared/fifo/tests/packet_check.h"
#include "shared/sys/kernel_objects.h"

namespace {

using libutilos::FifoStream;

uint64_t now_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

uint32_t number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

int run_writer(FifoStream& fifo, char** argv) {
  const uint32_t writer = number(argv[5]);
  std::vector<uint32_t> keys;
  for (const char* p = argv[6]; *p;) {
    char* end = nullptr;
    keys.push_back(static_cast<uint32_t>(std::strtoul(p, &end, 10)));
    p = *end ? end + 1 : end;
  }
  const uint32_t packets = number(argv[7]);
  std::mt19937 random(number(argv[8]));
  std::map<uint32_t, uint32_t> sequence;
  for (uint32_t i = 0; i < packets; ++i) {
    const uint32_t key = keys[random() % keys.size()];
    const uint32_t size = random() % 16 == 0 ? 16 + random() % 65536 : 16 + random() % 2048;
    uint8_t* payload = nullptr;
    while ((payload = fifo.AcquireWriteBlockTimed(1000, static_cast<int32_t>(size))) == nullptr) {
    }
    packet_check::fill(payload, size, writer, sequence[key]++, random());
    if (random() % 50 == 0) {  // a cancelled write leaves no trace
      fifo.CancelWriteBlock();
      --sequence[key];
      --i;
      continue;
    }
    fifo.CommitWriteBlock(key);
  }
  std::printf("done");
  for (uint32_t key : keys) std::printf(" %u", sequence[key]);
  std::printf("\n");
  std::fflush(stdout);
  return 0;
}

int run_reader(FifoStream& fifo, char** argv) {
  const uint32_t key = number(argv[5]);
  std::mt19937 random(number(argv[6]));
  std::map<uint32_t, int64_t> last;  // per writer: the last sequence number seen
  std::vector<uint32_t> held;        // packets kept a little, released out of order
  uint32_t count = 0;
  int status = 0;
  auto release_some = [&](size_t keep) {
    while (held.size() > keep) {
      size_t pick = random() % held.size();
      fifo.ReleaseReadBlock(held[pick]);
      held.erase(held.begin() + static_cast<long>(pick));
    }
  };
  for (;;) {
    uint32_t index = 0;
    uint8_t* payload = fifo.AcquireDataBlockTimed(200, &index, key);
    if (payload == nullptr) {
      release_some(0);
      if (!fifo.IsEndOfStream()) continue;
      payload = fifo.AcquireReadBlock(&index, key);
      if (payload == nullptr) break;
    }
    packet_check::header h;
    if (!packet_check::verify(payload, &h)) {
      std::printf("corrupt packet\n");
      status = 3;
    }
    if (last.count(h.writer) && static_cast<int64_t>(h.sequence) <= last[h.writer]) {
      std::printf("out of order %u %u\n", h.writer, h.sequence);
      status = 4;
    }
    last[h.writer] = h.sequence;
    std::printf("packet %u %u\n", h.writer, h.sequence);
    ++count;
    held.push_back(index);
    release_some(random() % 4);
  }
  release_some(0);
  std::printf("end %u\n", count);
  std::fflush(stdout);
  return status;
}

int run_wait(FifoStream& fifo, char** argv) {
  const uint32_t key = number(argv[5]);
  std::printf("waiting\n");
  std::fflush(stdout);
  uint32_t index = 0;
  uint8_t* payload = fifo.AcquireReadBlockTimed(number(argv[6]), &index, key);
  const uint64_t at = now_ns();
  std::printf("%s %llu\n", payload ? "got" : "none", static_cast<unsigned long long>(at));
  std::fflush(stdout);
  if (payload) fifo.ReleaseReadBlock(index);
  return 0;
}

// Takes a packet or a write block and keeps it until the process is killed: the leftover of a party that died in
// the middle of a read or a write.
int run_hold(FifoStream& fifo, bool read, uint32_t value) {
  uint32_t index = 0;
  const uint8_t* taken = nullptr;
  for (int attempt = 0; attempt < 50 && taken == nullptr; ++attempt) {
    taken = read ? fifo.AcquireReadBlockTimed(200, &index, value)
                 : fifo.AcquireWriteBlockTimed(200, static_cast<int32_t>(value));
  }
  if (taken == nullptr) return 3;
  std::printf("holding\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(10));
}

// Writes and reads never wait: another party may hold a packet or the one write, and the course goes on without.
int run_course(FifoStream& fifo) {
  uint32_t sequence = 0;
  auto write = [&](uint32_t key, uint32_t size) {
    uint8_t* payload = fifo.AcquireWriteBlock(static_cast<int32_t>(size));
    if (payload == nullptr) return false;
    packet_check::fill(payload, size, 7, sequence, sequence * 31 + 1);
    fifo.CommitWriteBlock(key);
    std::printf("c 7 %u\n", sequence++);
    std::fflush(stdout);
    return true;
  };
  auto read = [&](uint32_t key) -> int64_t {
    uint32_t index = 0;
    const uint8_t* payload = fifo.AcquireReadBlock(&index, key);
    if (payload == nullptr) return -1;
    packet_check::header h;
    packet_check::verify(payload, &h);
    std::printf("g %u %u\n", h.writer, h.sequence);
    std::fflush(stdout);
    return int64_t{index};
  };
  auto release = [&](int64_t index) {
    if (index >= 0) fifo.ReleaseReadBlock(static_cast<uint32_t>(index));
  };

  // Three packets side by side, split off one free block; the middle one released first (no free neighbour),
  // then the first (merges with the free block after it), then the last (merges on both sides). The read index
  // then passes all three and the ring is empty.
  write(1, 100);
  write(1, 200);
  write(1, 300);
  const int64_t first = read(1);
  const int64_t second = read(1);
  const int64_t third = read(1);
  release(second);
  release(first);
  release(third);
  // A cancelled write, and a packet requeued under another key.
  if (uint8_t* payload = fifo.AcquireWriteBlock(500)) {
    std::memset(payload, 0, 500);
    fifo.CancelWriteBlock();
  }
  write(1, 40);
  uint32_t requeued = 0;
  if (const uint8_t* payload = fifo.AcquireReadBlock(&requeued, 1)) {
    packet_check::header h;
    packet_check::verify(payload, &h);
    std::printf("g %u %u\n", h.writer, h.sequence);
    std::fflush(stdout);
    fifo.RequeueReadBlock(requeued, 2);
    std::printf("c %u %u\n", h.writer, h.sequence);  // waiting again, under key 2
    std::fflush(stdout);
  }
  release(read(2));
  // The ring filled with the read index past 0, so that it grows and entries move; then a write left pending
  // while every packet is released, so that the ring shrinks and the pending write moves to entry 0.
  const uint32_t entries = fifo.GetEntryCapacity();
  for (uint32_t n = 0; n < entries + 2; ++n) write(1, 64 + n * 56);
  uint8_t* pending = fifo.AcquireWriteBlock(80);
  if (pending != nullptr) packet_check::fill(pending, 80, 7, sequence, 5);
  for (int64_t index = read(1); index >= 0; index = read(1)) release(index);
  if (pending != nullptr) {
    fifo.CommitWriteBlock(3);
    std::printf("c 7 %u\n", sequence++);
    std::fflush(stdout);
  }
  release(read(3));
  // A block that takes the whole free space, without a split.
  const uint32_t free_bytes = fifo.GetMappedSize() - 64 - fifo.GetUsedBytes();
  if (free_bytes > 64) {
    write(1, free_bytes - 40);
    release(read(1));
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "lock") == 0) {
    libutilos::SysLock mutex;
    if (!mutex.Create(std::string(argv[2]) + "_Lock")) return 2;
    mutex.Wait(platform::kWaitInfinite);
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(10));
  }
  if (argc < 5) return 2;
  FifoStream fifo(argv[2], true);
  if (!fifo.CreateShared(number(argv[3]), number(argv[4]))) return 2;
  const std::string mode = argv[1];
  if (mode == "writer" && argc == 9) return run_writer(fifo, argv);
  if (mode == "reader" && argc == 7) return run_reader(fifo, argv);
  if (mode == "wait" && argc == 7) return run_wait(fifo, argv);
  if (mode == "hold-read" && argc == 6) return run_hold(fifo, true, number(argv[5]));
  if (mode == "hold-write" && argc == 6) return run_hold(fifo, false, number(argv[5]));
  if (mode == "course" && argc == 5) return run_course(fifo);
  return 2;
}

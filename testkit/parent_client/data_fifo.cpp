// Module data FIFOs on the parent's side, with file-backed packet sources and sinks.
#include "testkit/parent_client/data_fifo.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "engine/core/byte_order.h"
#include "engine/core/fifo_block.h"
#include "shared/fifo/fifo_stream.h"
#include "shared/sys/kernel_objects.h"

namespace zovtest {
namespace {

class chunk_source : public packet_source {
 public:
  chunk_source(std::ifstream file, std::size_t packet_size, bool length_prefix)
      : file_(std::move(file)), packet_size_(std::max<std::size_t>(packet_size, 1)), length_prefix_(length_prefix) {}

  bool next(std::vector<uint8_t>& packet) override {
    const std::size_t prefix = length_prefix_ ? 4 : 0;
    packet.assign(prefix + packet_size_, 0);
    file_.read(reinterpret_cast<char*>(packet.data() + prefix), static_cast<std::streamsize>(packet_size_));
    const std::size_t got = static_cast<std::size_t>(file_.gcount());
    if (file_.bad()) failed_ = true;
    if (got == 0) return false;
    packet.resize(prefix + got);
    if (length_prefix_) zovcore::store_u32_le(packet.data(), static_cast<uint32_t>(got));
    return true;
  }
  bool failed() const override { return failed_; }

 private:
  std::ifstream file_;
  std::size_t packet_size_;
  bool length_prefix_;
  bool failed_ = false;
};

// Packets are gathered in a large buffer and written out when it fills and at finish(): a write call per packet
// would cost the parent more than the packet's own work for small packets.
class file_sink : public packet_sink {
 public:
  file_sink(std::FILE* file, std::size_t skip_bytes) : file_(file), skip_bytes_(skip_bytes) {
    buffer_.reserve(buffer_bytes);
  }
  ~file_sink() override {
    finish();
    std::fclose(file_);
  }
  file_sink(const file_sink&) = delete;
  file_sink& operator=(const file_sink&) = delete;

  bool write(const uint8_t* packet, std::size_t size) override {
    if (failed_) return false;
    if (size <= skip_bytes_) return true;
    const uint8_t* data = packet + skip_bytes_;
    size -= skip_bytes_;
    if (buffer_.size() + size > buffer_bytes && !write_out()) return false;
    if (size >= buffer_bytes) return write_bytes(data, size);
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
  }
  bool finish() override {
    if (!failed_ && write_out() && std::fflush(file_) != 0) failed_ = true;
    return !failed_;
  }

 private:
  static constexpr std::size_t buffer_bytes = 1 << 20;

  bool write_bytes(const uint8_t* data, std::size_t size) {
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) failed_ = true;
    return !failed_;
  }
  bool write_out() {
    const bool ok = write_bytes(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

  std::FILE* file_;
  std::size_t skip_bytes_;
  std::vector<uint8_t> buffer_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<packet_source> open_chunk_source(const std::string& path, std::size_t packet_size, bool length_prefix) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  return std::make_unique<chunk_source>(std::move(file), packet_size, length_prefix);
}

std::unique_ptr<packet_sink> open_file_sink(const std::string& path, std::size_t skip_bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return nullptr;
  // The sink gathers its own large writes: the stream's buffer would only add a copy.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return std::make_unique<file_sink>(file, skip_bytes);
}

std::size_t length_prefixed_size(const std::vector<uint8_t>& block) {
  if (block.size() < 4) return 0;
  return std::min<std::size_t>(block.size(), 4 + static_cast<std::size_t>(zovcore::load_u32_le(block.data())));
}

data_fifo::data_fifo() = default;
data_fifo::~data_fifo() = default;

bool data_fifo::create(const std::string& name, int32_t size) {
  name_ = name;
  size_ = size;
  auto fifo = std::make_shared<libutilos::FifoStream>(name.c_str(), true);
  try {
    if (!fifo->CreateShared(static_cast<uint32_t>(size), entries)) return false;
  } catch (const std::exception&) {
    return false;
  }
  fifo_ = std::move(fifo);
  return true;
}

bool data_fifo::write_packet(const uint8_t* packet, std::size_t size, uint32_t timeout_ms) {
  if (fifo_ == nullptr) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint8_t* block = fifo_->AcquireWriteBlockTimed(100, static_cast<int32_t>(size));
    if (block != nullptr) {
      std::memcpy(block, packet, size);
      fifo_->CommitWriteBlock(0);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void data_fifo::mark_end() {
  if (fifo_ != nullptr) fifo_->SetEndOfStream(true);
}

bool data_fifo::at_end() const { return fifo_ != nullptr && fifo_->IsEndOfStream(); }

bool data_fifo::ended() const { return fifo_ != nullptr && fifo_->IsEndOfStream() && fifo_->GetUsedEntryCount() == 0; }

std::optional<std::vector<uint8_t>> data_fifo::read_packet(uint32_t timeout_ms) {
  if (fifo_ == nullptr) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint32_t index = 0;
    // The data read returns at once once the end is marked and nothing is left; one more try catches a packet
    // committed just before the mark.
    const uint8_t* block = fifo_->AcquireDataBlockTimed(100, &index, 0);
    if (block == nullptr && fifo_->IsEndOfStream()) block = fifo_->AcquireReadBlock(&index, 0);
    if (block != nullptr) {
      const std::size_t capacity = fifo_->GetBlockCapacity(block);
      std::vector<uint8_t> packet(block, block + capacity);
      fifo_->ReleaseReadBlock(index);
      return packet;
    }
    if (fifo_->IsEndOfStream() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

bool data_fifo::try_write(const uint8_t* packet, std::size_t size) {
  uint8_t* block = fifo_->AcquireWriteBlock(static_cast<int32_t>(size));
  if (block == nullptr) return false;
  std::memcpy(block, packet, size);
  fifo_->CommitWriteBlock(0);
  return true;
}

bool data_fifo::try_read(std::vector<uint8_t>& packet) {
  uint32_t index = 0;
  const uint8_t* block = fifo_->AcquireReadBlock(&index, 0);
  if (block == nullptr) return false;
  packet.assign(block, block + fifo_->GetBlockCapacity(block));
  fifo_->ReleaseReadBlock(index);
  return true;
}

// feed and drain move a stream, where no single packet is urgent: while the FIFO is full (or empty) they sleep a
// batch_wait and then move everything that fits (or is there). Waiting on the FIFO per packet instead would have the
// engine's worker wake this process for nearly every packet, and the FIFO's spin before each sleep would keep a
// core busy beside the worker: both cost the engine more than the packets' own hand-off.
bool data_fifo::feed(packet_source& source, bool mark_end_after, uint32_t timeout_ms) {
  if (fifo_ == nullptr) return false;
  std::vector<uint8_t> packet;
  while (source.next(packet)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!try_write(packet.data(), packet.size())) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(batch_wait);
    }
  }
  if (mark_end_after) mark_end();
  return !source.failed();
}

bool data_fifo::drain(packet_sink& sink, std::size_t (*length_of)(const std::vector<uint8_t>& block),
                      uint32_t timeout_ms) {
  if (fifo_ == nullptr) return false;
  std::vector<uint8_t> packet;  // one buffer for every packet: no allocation per packet
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The engine marks the end after its last commit: once the mark is seen, a failed read means nothing is left.
    const bool ended_before = fifo_->IsEndOfStream();
    if (try_read(packet)) {
      const std::size_t size = length_of != nullptr ? length_of(packet) : packet.size();
      if (!sink.write(packet.data(), size)) return false;
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
      continue;
    }
    if (ended_before) return ended() && sink.finish();
    if (std::chrono::steady_clock::now() >= deadline) return false;
    wait_for_end_or(batch_wait);
  }
}

// The pause of drain(), cut short by the end mark: SetEndOfStream sets the read event whoever waits, while commits
// set it only for a reader that asked to be woken (this one does not), so the end of a job costs no idle slice and
// the packets still come in batches.
void data_fifo::wait_for_end_or(std::chrono::milliseconds pause) {
  libutilos::SysEvent* event = fifo_->GetReadEvent();
  if (event == nullptr) {
    std::this_thread::sleep_for(pause);
    return;
  }
  // A set event that no end mark explains (left by another reader's wake-up) is cleared, or every later pause
  // would return at once. The mark is stored before the event is set, so the next look at it sees what was cleared.
  if (event->Wait(static_cast<uint32_t>(pause.count())) == platform::WaitResult::signaled && !fifo_->IsEndOfStream())
    event->Reset();
}

}  // namespace zovtest

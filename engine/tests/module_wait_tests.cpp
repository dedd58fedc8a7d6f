// In-process tests of the module base classes: wait times, connect, and the two FIFO waits with end of stream and
// abort, over real shared FIFOs in a private shared-memory folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/core/connect_text.h"
#include "engine/core/core_module.h"
#include "engine/modules/audio/audio_module_support.h"
#include "engine/modules/audio/audio_packet_header.h"
#include "engine/tests/engine_test_support.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"

namespace {

// A module whose hooks do nothing. It exposes the FIFOs that connect created and takes
// needs_output from its constructor, so connect and the waits can be tested without packet
// handling.
class probe_module : public zovcore::trans_core_module {
 public:
  probe_module(std::shared_ptr<zovcore::core_config> config, bool needs_output = false)
      : trans_core_module(zovtest_kind, std::move(config)), needs_output_(needs_output) {}
  void open(const mobile::message_object*, zovcore::reply_holder&) override {}
  void close() override {}
  bool needs_output() const override { return needs_output_; }
  void take_packet(input_packet&) override {}
  void end_of_input() override {}
  libutilos::FifoStream* input() const { return input_fifo.get(); }
  libutilos::FifoStream* output() const { return output_fifo.get(); }

  static constexpr int32_t zovtest_kind = 100;

 private:
  bool needs_output_;
};

// The payload is the connect text without a terminating zero. reply_key 5 lets the tests check
// that the reply copies it.
std::unique_ptr<mobile::message_object> connect_message(const std::string& text) {
  mobile::message_header header;
  header.kind = mobile::msg_connect_module;
  header.reply_key = 5;
  return std::make_unique<mobile::message_object>(&header, text.data(), static_cast<int32_t>(text.size()));
}

// Returns what() of any std::exception thrown by connect, or an empty string when connect
// succeeds, so each refusal can be compared as text.
std::string connect_error(probe_module& module, const mobile::message_object* request) {
  zovcore::reply_holder reply;
  try {
    module.connect(request, reply);
  } catch (const std::exception& error) {
    return error.what();
  }
  return std::string();
}

// A 50 ms short wait keeps the abort tests quick, since a sleeping wait only notices the abort
// between waits.
std::shared_ptr<zovcore::core_config> fast_config() {
  auto config = std::make_shared<zovcore::core_config>();
  config->short_wait_ms = 50;
  return config;
}

long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// The rows show mode 1 taking the short wait and modes 0 and 2 the long one. A chosen wait of zero
// or less becomes 10 ms, as in rows 4 to 6.
TEST(ModuleBase, WaitTimeIsFixedAtConstructionAndNeverZero) {
  struct row {
    int32_t mode, short_wait, long_wait, expected;
  } rows[] = {{1, 50, 1000, 50}, {2, 50, 1000, 1000}, {0, 50, 700, 700}, {1, 0, 1000, 10}, {1, -5, 1000, 10},
              {3, 50, 0, 10}};
  for (const auto& r : rows) {
    auto config = std::make_shared<zovcore::core_config>();
    config->mode = r.mode;
    config->short_wait_ms = r.short_wait;
    config->long_wait_ms = r.long_wait;
    probe_module module(config);
    EXPECT_EQ(module.wait_ms(), r.expected) << r.mode << " " << r.short_wait << " " << r.long_wait;
    // Changing the shared config after construction must not move the wait, so the module has to
    // keep its own value from construction.
    config->short_wait_ms = 3000;
    config->long_wait_ms = 3000;
    EXPECT_EQ(module.wait_ms(), r.expected) << "a later configuration does not change it";
  }
  // A null config falls back to a 10 ms wait and mode 1, so constructing without a config does not
  // throw.
  probe_module without_config(nullptr);
  EXPECT_EQ(without_config.wait_ms(), 10);
  EXPECT_EQ(without_config.mode(), 1);
}

TEST(ModuleBase, ConnectCreatesTheNamedFifos) {
  zovtest::shm_sandbox sandbox;
  probe_module both(fast_config());
  zovcore::reply_holder reply;
  // The connect text is a comma-separated list of "input:" and "output:" parts, each with a name
  // and a size field. Both FIFOs get 512 entries whatever their byte size.
  const auto request = connect_message("input:name pin1 |size 65536 ,output:name pout1 |size 131072 ");
  both.connect(request.get(), reply);
  ASSERT_NE(both.input(), nullptr);
  ASSERT_NE(both.output(), nullptr);
  EXPECT_EQ(both.input()->GetEntryCapacity(), 512u);
  EXPECT_EQ(both.output()->GetEntryCapacity(), 512u);
  EXPECT_EQ(both.input()->GetBufferSize(), 65536u);
  EXPECT_EQ(both.output()->GetBufferSize(), 131072u);
  ASSERT_NE(reply, nullptr);
  // The reply is 29 bytes in total and carries a single payload byte. Its reply key is copied from
  // the request's 5.
  EXPECT_EQ(reply->size(), 29u);
  EXPECT_EQ(reply->payload_size(), 1);
  EXPECT_EQ(reply->header().reply_key, 5);

  probe_module input_only(fast_config());
  // An output size of 0 means no output FIFO: none is attached and no shared object named pout2
  // appears.
  input_only.connect(connect_message("input:name pin2 |size 4096 ,output:name pout2 |size 0 ").get(), reply);
  EXPECT_NE(input_only.input(), nullptr);
  EXPECT_EQ(input_only.output(), nullptr);
  EXPECT_EQ(sandbox.objects_named("pout2"), 0);
}

TEST(ModuleBase, ConnectRefusals) {
  zovtest::shm_sandbox sandbox;
  probe_module module(fast_config());
  // The refusals are checked in order: null request, empty text, then a zero input size.
  EXPECT_EQ(connect_error(module, nullptr), "module_base msg is empty");
  mobile::message_object empty(nullptr, nullptr, 0);
  EXPECT_EQ(connect_error(module, &empty), "module_base format string is empty");
  EXPECT_EQ(connect_error(module, connect_message("input:name zin |size 0 ,output:name zout |size 4096 ").get()),
            "module_base input fifostream size is zero");
  // After the zero-size refusal, neither name exists and the input stays null. Both sizes are
  // therefore checked before any FIFO is created.
  EXPECT_EQ(sandbox.objects_named("zin"), 0);
  EXPECT_EQ(sandbox.objects_named("zout"), 0);
  EXPECT_EQ(module.input(), nullptr);

  // A module that needs an output, given only an input, is refused at connect. check_startable
  // refuses it as well.
  probe_module audio_like(fast_config(), true);
  EXPECT_EQ(connect_error(audio_like, connect_message("input:name ain |size 4096 ").get()),
            "module_base output fifostream is missing");
  EXPECT_THROW(audio_like.check_startable(), std::exception);
}

class ModuleWaits : public ::testing::Test {
 protected:
  // The module connects first and so creates win and wout. The parent ends then attach to the same
  // names with the same sizes and 512 entries.
  void SetUp() override {
    module = std::make_unique<probe_module>(config);
    zovcore::reply_holder reply;
    module->connect(connect_message("input:name win |size 8192 ,output:name wout |size 4096 ").get(), reply);
    parent_input = std::make_unique<libutilos::FifoStream>("win", true);
    ASSERT_TRUE(parent_input->CreateShared(8192, 512));
    parent_output = std::make_unique<libutilos::FifoStream>("wout", true);
    ASSERT_TRUE(parent_output->CreateShared(4096, 512));
  }

  // Writes one block of exactly the given bytes with key 0. The ASSERT only leaves this helper, so
  // a null block fails the test but the caller keeps running.
  void put(libutilos::FifoStream& fifo, const std::string& bytes) {
    uint8_t* block = fifo.AcquireWriteBlock(static_cast<int32_t>(bytes.size()));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, bytes.data(), bytes.size());
    fifo.CommitWriteBlock(0);
  }

  zovtest::shm_sandbox sandbox;
  std::shared_ptr<zovcore::core_config> config = fast_config();
  std::unique_ptr<probe_module> module;
  std::unique_ptr<libutilos::FifoStream> parent_input;
  std::unique_ptr<libutilos::FifoStream> parent_output;
};

// End of stream must not hide a packet already queued. Once that packet is released, the next read
// returns null at once instead of waiting.
TEST_F(ModuleWaits, ReadDeliversAPacketQueuedBeforeTheEnd) {
  put(*parent_input, "last packet");
  parent_input->SetEndOfStream(true);
  uint32_t index = 0;
  const uint8_t* packet = module->wait_read(*module->input(), index, 0);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(0, std::memcmp(packet, "last packet", 11));
  module->input()->ReleaseReadBlock(index);
  EXPECT_EQ(module->wait_read(*module->input(), index, 0), nullptr);
}

// The parent may close its side of a FIFO (which zeroes the shared size record) while the module still drains it:
// the packets left in it keep their sizes, and the output keeps its packet limit.
TEST_F(ModuleWaits, PacketsOutliveTheParentClosingItsSide) {
  // A packet of an audio header plus 100 payload bytes, whose header records size 100.
  std::string packet_bytes(mobile::audio_packet_header_size + 100, 'x');
  mobile::audio_packet_header header;
  header.size = 100;
  mobile::write_audio_header(reinterpret_cast<uint8_t*>(&packet_bytes[0]), header);
  put(*parent_input, std::string(4500, 'f'));  // the packet under test then lies beyond the first page
  put(*parent_input, packet_bytes);
  parent_input->SetEndOfStream(true);
  // The packet limit is read while the parent is still open, so the later read can show that
  // closing did not change it.
  const std::size_t largest = zovcore::trans_core_module::largest_packet(*module->output());
  ASSERT_GT(largest, 0u);
  parent_input->Close();
  parent_output->Close();
  ASSERT_EQ(module->input()->GetBufferSize(), 0u);

  uint32_t index = 0;
  // The first read returns the 4500-byte filler. Releasing it lets the second read reach the audio
  // packet, whose payload size still comes out as 100 although the buffer size now reads 0.
  ASSERT_NE(module->wait_read(*module->input(), index, 0), nullptr);
  module->input()->ReleaseReadBlock(index);
  const uint8_t* packet = module->wait_read(*module->input(), index, 0);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(zovcore::audio_input_payload_size(packet, *module->input()), 100);
  module->input()->ReleaseReadBlock(index);
  EXPECT_EQ(zovcore::trans_core_module::largest_packet(*module->output()), largest);
}

// Sets the abort flag once `fifo` has a waiter of the given side (the module went to sleep in its wait), and
// remembers when.
class aborter_when_waiting {
 public:
  // The thread starts with the object and polls until the FIFO shows a waiter on the given side.
  // It sets abort even if no waiter was ever seen, with armed_ false, so a test can never hang on
  // a wait that never began.
  aborter_when_waiting(zovcore::core_config& config, libutilos::FifoStream& fifo, bool reader)
      : thread_([this, &config, &fifo, reader] {
          armed_ = zovtest::eventually([&] { return zovtest::has_waiter(fifo, reader); });
          aborted_at_ = std::chrono::steady_clock::now();
          config.abort = true;
        }) {}
  // Joins when join() was not reached, for instance when an ASSERT ended the test early, since
  // destroying a joinable std::thread terminates the process.
  ~aborter_when_waiting() {
    if (thread_.joinable()) thread_.join();
  }
  // Joins; returns whether the module was seen waiting before the abort.
  bool join() {
    thread_.join();
    return armed_;
  }
  std::chrono::steady_clock::time_point aborted_at() const { return aborted_at_; }

 private:
  // Written by the thread and read only after the join, which orders the write before the read.
  bool armed_ = false;
  std::chrono::steady_clock::time_point aborted_at_;
  std::thread thread_;
};

// A waiting module leaves within about one wait (50 ms here) of the abort; the bound is generous for busy machines.
constexpr long left_after_abort_ms = 500;

// The input is empty and has no end, so the read only stops when the abort arrives, and wait_read
// throws "module_base 0" rather than returning.
TEST_F(ModuleWaits, ReadLeavesWithinOneWaitOfAnAbort) {
  aborter_when_waiting aborter(*config, *parent_input, true);
  uint32_t index = 0;
  try {
    module->wait_read(*module->input(), index, 0);
    ADD_FAILURE() << "wait_read returned instead of throwing";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "module_base 0");
  }
  // Taken right after the wait is left, so the difference from aborted_at measures how long the
  // module took to notice the abort.
  const auto left = std::chrono::steady_clock::now();
  ASSERT_TRUE(aborter.join()) << "the module never slept in its read wait";
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(left - aborter.aborted_at()).count(),
            left_after_abort_ms);
}

TEST_F(ModuleWaits, WriteWaitsOnAFullOutputUntilAbort) {
  // Fill the 4 KiB output until no further packet fits.
  int written = 0;
  // Writes straight to the module's output, without waiting, until AcquireWriteBlock returns null,
  // which leaves no room for another 1000-byte packet.
  while (uint8_t* block = module->output()->AcquireWriteBlock(1000)) {
    std::memset(block, 1, 1000);
    module->output()->CommitWriteBlock(0);
    ++written;
  }
  ASSERT_GT(written, 0);
  // reader is false here, so the abort only comes once the module sleeps waiting for room to
  // write.
  aborter_when_waiting aborter(*config, *parent_output, false);
  try {
    module->wait_write(*module->output(), 1000);
    ADD_FAILURE() << "wait_write returned instead of throwing";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "module_base 0") << "it waited for room until the abort";
  }
  const auto left = std::chrono::steady_clock::now();
  ASSERT_TRUE(aborter.join()) << "the module never slept in its write wait";
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(left - aborter.aborted_at()).count(),
            left_after_abort_ms);
}

TEST_F(ModuleWaits, WriteGivesUpOnAnEndedEmptyOutputAndRefusesOversizedPackets) {
  // 5000 bytes exceed the 4096-byte buffer, so this throws at once rather than waiting for room
  // that can never come.
  EXPECT_THROW(module->wait_write(*module->output(), 5000), smart::module_error) << "can never fit 4 KiB";
  // The parent holds the one pending write, so no block can come; with the end marked and nothing queued the
  // module stops waiting.
  uint8_t* held = parent_output->AcquireWriteBlock(16);
  ASSERT_NE(held, nullptr);
  parent_output->SetEndOfStream(true);
  const auto start = std::chrono::steady_clock::now();
  // The call returns null well inside 500 ms, far sooner than waiting until an abort.
  EXPECT_EQ(module->wait_write(*module->output(), 100), nullptr);
  EXPECT_LT(elapsed_ms(start), 500);
  // The held block is cancelled so the parent's pending write is undone before the FIFOs are torn
  // down.
  parent_output->CancelWriteBlock();
}

}  // namespace

// The channel protocol against a real engine process (production table plus the test loopback module), driven
// through the parent test client over real shared-memory FIFOs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "engine/core/connect_text.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/loopback_module.h"
#include "shared/fifo/fifo_stream.h"
#include "testkit/parent_client/data_fifo.h"
#include "testkit/parent_client/engine_session.h"
#include "testkit/parent_client/module_job.h"

using mobile::message_header;
using zovtest::engine_reply;
using zovtest::make_request_header;

namespace {

// Default size in bytes of each channel FIFO (65536); the fixture hands it to the engine through
// channel_fifo_size, which subclasses may override.
constexpr int32_t channel_size = 1 << 16;

// Builds the expected wire bytes of a reply: the 28-byte header, then `payload_bytes` zero bytes.
// For example, bytes_of(h, 1) gives 29 bytes, the length every bare success reply in these tests
// has.
std::vector<uint8_t> bytes_of(const message_header& header, std::size_t payload_bytes) {
  std::vector<uint8_t> bytes(28 + payload_bytes, 0);
  mobile::write_message_header(bytes.data(), header);
  return bytes;
}

// Expected bytes of an error reply: a header with only kind and payload_size set, followed by the
// text without a terminator. Since tests compare whole byte vectors against this, every other
// header field of the engine's error replies must match a default-constructed header.
std::vector<uint8_t> error_reply_bytes(const std::string& text) {
  message_header header;
  header.kind = mobile::msg_error;
  header.payload_size = static_cast<int32_t>(text.size());
  std::vector<uint8_t> bytes = bytes_of(header, text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + 28);
  return bytes;
}

// Whole milliseconds since `since`, truncated; used for the upper bounds on how long stop, abort
// and wait may take.
long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Starts a fresh loopback engine for each test in SetUp and ends it in TearDown unless the test
// already ended it.
class EngineProcess : public ::testing::Test {
 protected:
  // The virtual call works here and not in a constructor: by SetUp time the derived object is
  // complete, so SmallChannelEngine's 4096 reaches the engine.
  void SetUp() override { start_engine(channel_fifo_size()); }
  virtual int32_t channel_fifo_size() const { return channel_size; }

  void start_engine(int32_t fifo_size) {
    zovtest::engine_options options;
    options.engine_path = zovtest::loopback_engine_path();
    options.fifo_size = fifo_size;
    // A fatal failure here leaves SetUp failed, and gtest then skips the test body.
    ASSERT_TRUE(engine.start(options));
  }

  zovtest::parent_channel& channel() { return engine.channel(); }

  // Sends a request and returns its reply, failing the test when none comes.
  engine_reply must_reply(const message_header& header, const void* payload = nullptr, std::size_t size = 0) {
    // Each request waits up to 5000 ms for its reply.
    auto reply = channel().request(header, payload, size, 5000);
    EXPECT_TRUE(reply.has_value()) << "no reply to kind " << header.kind;
    // A default reply on failure lets the caller's comparisons fail cleanly instead of
    // dereferencing an empty optional.
    return reply ? *reply : engine_reply();
  }

  // True when a configure request is still answered with kind 5: the engine goes on serving.
  bool still_serving() {
    const auto reply = channel().configure(1, 200, 1000, 5000);
    // 29 bytes is the 28-byte header plus the single payload byte that success replies carry.
    return reply && reply->header.kind == mobile::msg_configure && reply->bytes.size() == 29;
  }

  int32_t create(int32_t kind) {
    const auto reply = channel().create_module(kind);
    // -1 means no reply came; a reply with handle 0 means the engine made no module (see
    // CreateRepliesCarryTheHandleAndTheRequestFields), so callers assert a result above 0.
    return reply ? reply->header.module_handle : -1;
  }

  // Prefixing the engine's channel name keeps data FIFO names distinct between runs; the sandbox
  // checks on objects named "zin" and "zout" rely on the suffix appearing in the object file
  // names.
  std::string unique(const std::string& what) { return engine.channel_name() + "-" + what; }

  // Waits until the control thread has taken every control message sent so far (it acts on a message before it
  // releases it), so a pause sent before now holds the request loop.
  bool pause_taken() {
    // Polls until the control FIFO holds no used entry.
    return zovtest::eventually([&] { return channel().control_fifo()->GetUsedEntryCount() == 0; });
  }

  void TearDown() override {
    // Stop and abort tests end the engine themselves; stopping again would wait on a process that
    // is gone.
    if (engine.process().running()) {
      const auto code = engine.stop(5000);
      EXPECT_EQ(code, std::optional<int>(0)) << "the engine ends with 0 after msg_stop";
    }
  }

  // Declared before `engine`, so it is destroyed after it: the engine is stopped before the
  // sandbox folder and ZOV_SHM_DIR are taken away.
  zovtest::shm_sandbox sandbox;
  zovtest::engine_session engine;
};

// Requests and their exact replies (or none).
TEST_F(EngineProcess, RepliesAreExactlyAsLaidDown) {
  // The configure payload takes 12 bytes.
  uint8_t configure_payload[12];
  mobile::write_configure_payload(configure_payload, mobile::configure_payload{1, 50, 1000});
  // Arguments are kind, module kind, handle, need_reply and payload type. Module kind 3, handle
  // 44, need_reply false, payload type 9 and a set unused byte all still yield the bare configure
  // reply, so configure ignores these fields.
  message_header odd_configure = make_request_header(mobile::msg_configure, 3, 44, false, 9);
  odd_configure.unused[0] = 7;
  // Only the kind is set; the expected configure reply keeps every other field at its default.
  message_header configure_reply;
  configure_reply.kind = mobile::msg_configure;
  // Handle 12345 was never created.
  message_header wait_unknown = make_request_header(mobile::msg_wait_module, zovtest::kind_loopback, 12345);

  // Rows show an unknown handle is answered with an error even without need_reply, a wait on an
  // unknown module gets 29 zero bytes, and nop, kinds 6 and 99 and msg_stop sent as a request get
  // nothing.
  struct row {
    const char* what;
    message_header request;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> expected;  // empty: no reply at all
  } rows[] = {
      {"configure with payload", make_request_header(mobile::msg_configure), {configure_payload, configure_payload + 12},
       bytes_of(configure_reply, 1)},
      {"configure without payload and odd fields", odd_configure, {}, bytes_of(configure_reply, 1)},
      {"open of an unknown handle without need_reply",
       make_request_header(mobile::msg_open_module, zovtest::kind_loopback, 777, false), {1, 2, 3},
       error_reply_bytes("zovcore not find correct module")},
      {"wait for an unknown module", wait_unknown, {}, std::vector<uint8_t>(29, 0)},
      {"nop", make_request_header(mobile::msg_nop), {}, {}},
      {"kind 6", make_request_header(6), {}, {}},
      {"kind 99", make_request_header(99), {}, {}},
      {"stop on the request fifo", make_request_header(mobile::msg_stop), {}, {}},
  };
  // Rows expecting silence wait only 1500 ms before concluding no reply came; the others wait 5000
  // ms.
  for (const auto& r : rows) {
    const auto key = channel().send_request(r.request, r.payload.data(), r.payload.size());
    ASSERT_TRUE(key) << r.what;
    const auto reply = channel().read_reply(*key, r.expected.empty() ? 1500 : 5000);
    if (r.expected.empty()) {
      EXPECT_FALSE(reply.has_value()) << r.what;
    } else {
      ASSERT_TRUE(reply.has_value()) << r.what;
      EXPECT_EQ(reply->bytes, r.expected) << r.what;
    }
  }
  // The engine keeps serving even after msg_stop arrived on the request FIFO rather than the
  // control FIFO.
  EXPECT_TRUE(still_serving());
}

TEST_F(EngineProcess, CreateRepliesCarryTheHandleAndTheRequestFields) {
  struct row {
    const char* what;
    int32_t kind;
    std::vector<uint8_t> payload;
    bool makes_module;
  } rows[] = {
      {"loopback", zovtest::kind_loopback, {}, true},
      {"loopback again gets its own handle", zovtest::kind_loopback, {}, true},
      {"kind 3 makes nothing", 3, {}, false},
      {"kind_none makes nothing", mobile::kind_none, {}, false},
      {"kind 42 makes nothing", 42, {}, false},
      {"AC-3 decoder by its codec id", mobile::kind_audio_decode, {0x03, 0x50, 0x01, 0x00}, true},
      {"unknown codec id 86017", mobile::kind_audio_decode, {0x01, 0x50, 0x01, 0x00}, false},
      {"H.264 encoder", mobile::kind_x264_encode, {}, true},
  };
  std::vector<int32_t> handles;
  for (const auto& r : rows) {
    // Payload type 7 and need_reply true, so the reply can be checked to echo them.
    message_header request = make_request_header(mobile::msg_create_module, r.kind, 0, true, 7);
    // The comma operator sets the three unused bytes in one statement; the reply must carry them
    // back unchanged.
    request.unused[0] = 1, request.unused[1] = 2, request.unused[2] = 3;
    const engine_reply reply = must_reply(request, r.payload.data(), r.payload.size());
    // The expected reply echoes need_reply, the unused bytes, module kind and payload type; it
    // carries the new handle and leaves every other field as a default header has it.
    message_header expected;
    expected.need_reply = 1;
    expected.unused[0] = 1, expected.unused[1] = 2, expected.unused[2] = 3;
    expected.module_kind = r.kind;
    // The handle value is not predictable, so it is copied from the reply here and checked
    // separately on the next lines.
    expected.module_handle = reply.header.module_handle;
    expected.payload_type = 7;
    EXPECT_EQ(reply.bytes, bytes_of(expected, 1)) << r.what;
    // A nonzero handle means a module was made; kinds 3, kind_none, 42 and the unknown codec id
    // all answer with handle 0.
    EXPECT_EQ(reply.header.module_handle != 0, r.makes_module) << r.what;
    if (r.makes_module) handles.push_back(reply.header.module_handle);
  }
  // Four rows make modules: two loopbacks, the AC-3 decoder and the H.264 encoder.
  ASSERT_EQ(handles.size(), 4u);
  EXPECT_NE(handles[0], handles[1]);
  // The same handle under another kind is not found, nor is handle 0.
  const engine_reply wrong_kind =
      must_reply(make_request_header(mobile::msg_open_module, zovtest::kind_loopback_needs_output, handles[0]));
  // A lookup needs both kind and handle to match: handles[0] is a loopback, so asking for it as
  // kind_loopback_needs_output fails.
  EXPECT_EQ(wrong_kind.payload_text(), "zovcore not find correct module");
  // Handle 0 is what failed creates return, and it is never found.
  const engine_reply handle_zero = must_reply(make_request_header(mobile::msg_open_module, 3, 0));
  EXPECT_EQ(handle_zero.payload_text(), "zovcore not find correct module");
}

// Malformed requests, payloads and connect texts: each gets msg_error with a text that says what was wrong, and
// the engine goes on serving.
TEST_F(EngineProcess, MalformedRequestsAreAnsweredWithErrors) {
  const int32_t loop = create(zovtest::kind_loopback);
  const int32_t needs_output = create(zovtest::kind_loopback_needs_output);
  ASSERT_GT(loop, 0);
  ASSERT_GT(needs_output, 0);
  // Builds connect requests for a module of the given kind and handle.
  const auto connect = [&](int32_t kind, int32_t handle) {
    return make_request_header(mobile::msg_connect_module, kind, handle);
  };
  // The payload type selects how the loopback module answers open: refuse, build no reply, or
  // build a reply too large for the reply FIFO.
  const auto open = [&](int32_t payload_type) {
    return make_request_header(mobile::msg_open_module, zovtest::kind_loopback, loop, true, payload_type);
  };
  // Converts a string to payload bytes with no terminating zero.
  const auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // One character longer than the longest accepted name (255, see the unit tests).
  const std::string long_name(256, 'n');

  // Expected texts are exact bytes, including the trailing space of the codec_id message. Connect
  // errors carry the prefix "module_base " ahead of the parser's own text.
  struct row {
    const char* what;
    message_header request;
    std::vector<uint8_t> payload;
    const char* error;
  } rows[] = {
      {"configure payload of 5 bytes", make_request_header(mobile::msg_configure), {1, 2, 3, 4, 5},
       "zovcore configure payload is shorter than 12 bytes"},
      {"decoder without codec id", make_request_header(mobile::msg_create_module, mobile::kind_audio_decode), {},
       "module_base need specify codec_id "},
      {"decoder with a 2-byte codec id", make_request_header(mobile::msg_create_module, mobile::kind_audio_decode),
       {3, 0x50}, "module_base codec_id payload is shorter than 4 bytes"},
      {"empty connect text", connect(zovtest::kind_loopback, loop), {}, "module_base format string is empty"},
      {"input size 0", connect(zovtest::kind_loopback, loop),
       text("input:name " + unique("zin") + " |size 0 ,output:name " + unique("zout") + " |size 4096 "),
       "module_base input fifostream size is zero"},
      {"name of 256 characters", connect(zovtest::kind_loopback, loop),
       text("input:name " + long_name + " |size 4096 "), "module_base fifo name is too long"},
      {"malformed output part", connect(zovtest::kind_loopback, loop),
       text("input:name " + unique("a") + " |size 65536 ,output:nam b |size 5 "),
       "module_base output part is malformed"},
      {"input size beyond int32", connect(zovtest::kind_loopback, loop),
       text("input:name " + unique("a") + " |size 99999999999 "), "module_base input fifostream size is out of range"},
      {"audio-like module without output", connect(zovtest::kind_loopback_needs_output, needs_output),
       text("input:name " + unique("a") + " |size 4096 "), "module_base output fifostream is missing"},
      {"module refuses to open", open(zovtest::open_refuse), {}, "module_loopback open refused"},
      {"module builds no reply", open(zovtest::open_no_reply), {}, "zovcore not valid reply information"},
      {"reply larger than the reply fifo", open(zovtest::open_double_reply), std::vector<uint8_t>(40000, 9),
       "zovcore reply is larger than the reply fifo"},
      {"start before connect", make_request_header(mobile::msg_start_module, zovtest::kind_loopback, loop), {},
       "module_base module is not connected"},
  };
  // ASSERT stops at the first row after which the engine no longer answers configure, naming the
  // row that broke it.
  for (const auto& r : rows) {
    const engine_reply reply = must_reply(r.request, r.payload.data(), r.payload.size());
    EXPECT_EQ(reply.bytes, error_reply_bytes(r.error)) << r.what;
    ASSERT_TRUE(still_serving()) << "after " << r.what;
  }
  // The "input size 0" row named both FIFOs, yet neither exists: the text is refused before any
  // FIFO is made, even the valid output.
  EXPECT_EQ(sandbox.objects_named("zin"), 0) << "a refused connect creates no fifo";
  EXPECT_EQ(sandbox.objects_named("zout"), 0);

  // Blocks whose header lies about their size.
  struct raw_row {
    const char* what;
    std::size_t block_size;
    int32_t payload_size;
    const char* error;
  } raw_rows[] = {
      {"block shorter than a header", 12, 0, "zovcore request shorter than its header"},
      {"negative payload size", 40, -4, "zovcore request payload size is negative"},
      {"payload size beyond its block", 40, 1000, "zovcore request payload size exceeds its block"},
      {"payload size of 2 GiB", 40, 0x7FFFFFFF, "zovcore request payload size exceeds its block"},
  };
  for (const auto& r : raw_rows) {
    // A 12-byte block keeps only header bytes 0 to 11, which still include the reply key at bytes
    // 4 to 7, so even that error reply can be routed back.
    message_header header = make_request_header(mobile::msg_configure);
    // The block is sent raw, so the key read_reply matches on must be placed in the header here.
    header.reply_key = channel().fresh_reply_key();
    header.payload_size = r.payload_size;
    // At least 28 bytes are allocated so the whole header can be written, then the block is cut to
    // its test size. A 40-byte block holds 12 payload bytes, so 1000 and 0x7FFFFFFF both exceed
    // it.
    std::vector<uint8_t> block(std::max<std::size_t>(r.block_size, 28), 0);
    mobile::write_message_header(block.data(), header);
    block.resize(r.block_size);
    ASSERT_TRUE(channel().send_raw_request(block)) << r.what;
    const auto reply = channel().read_reply(header.reply_key, 5000);
    ASSERT_TRUE(reply.has_value()) << r.what;
    EXPECT_EQ(reply->bytes, error_reply_bytes(r.error)) << r.what;
    ASSERT_TRUE(still_serving()) << "after " << r.what;
  }
}

TEST_F(EngineProcess, ConfigureSetsTheWaitOfModulesMadeAfterIt) {
  // Opens with open_report_wait; the module answers with an 8-byte payload whose first four bytes,
  // read little-endian at offset 28 just past the header, are its wait. A short reply gives -1.
  const auto wait_of = [&](int32_t handle) {
    const engine_reply reply = must_reply(
        make_request_header(mobile::msg_open_module, zovtest::kind_loopback, handle, true, zovtest::open_report_wait));
    EXPECT_EQ(reply.header.payload_size, 8);
    return reply.bytes.size() >= 36 ? zovcore::load_i32_le(reply.bytes.data() + 28) : -1;
  };
  ASSERT_TRUE(channel().configure(1, 50, 1000));
  const int32_t early = create(zovtest::kind_loopback);
  // The expected waits follow the configure values: 50 after (1, 50, 1000), later 700 after (2,
  // 50, 700).
  EXPECT_EQ(wait_of(early), 50);
  ASSERT_TRUE(channel().configure(2, 50, 700));
  EXPECT_EQ(wait_of(early), 50) << "a module keeps the wait it was made with";
  EXPECT_EQ(wait_of(create(zovtest::kind_loopback)), 700);
  ASSERT_TRUE(channel().configure(1, 0, -3));
  // Configure values of 0 and -3 leave new modules with a wait of 10.
  EXPECT_EQ(wait_of(create(zovtest::kind_loopback)), 10) << "a wait of 0 would spin";
}

// The whole road of one module: create, connect, start, data through the module, wait, reap.
TEST_F(EngineProcess, LoopbackModuleCarriesAFileThroughItsFifos) {
  const std::string input_path = sandbox.folder() + "/input.bin";
  const std::string output_path = sandbox.folder() + "/output.bin";
  // 300000 bytes from a fixed seed, so every run sends the same data.
  std::vector<char> data(300000);
  std::mt19937 random(7);
  for (auto& byte : data) byte = static_cast<char>(random());
  std::ofstream(input_path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));

  zovtest::module_job job;
  job.module_kind = zovtest::kind_loopback;
  job.payload_type = zovtest::open_echo;
  job.open_payload = {1, 2, 3, 4, 5};
  job.input_path = input_path;
  job.output_path = output_path;
  job.input_format = zovtest::find_packet_format("length-prefixed");
  job.output_format = job.input_format;
  // 300000 bytes in packets of 3000 gives the 100 packets expected in and out.
  job.packet_size = 3000;
  job.input_fifo_size = 32768;   // smaller than the file: the parent and the module take turns
  job.output_fifo_size = 16384;
  const auto result = zovtest::run_module_job(engine, job);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.packets_in, 100u);
  EXPECT_EQ(result.packets_out, 100u);
  ASSERT_TRUE(result.open_reply);
  // With open_echo the open reply's payload is the open payload itself.
  EXPECT_EQ(result.open_reply->payload_text(), std::string("\x01\x02\x03\x04\x05", 5));
  std::ifstream output(output_path, std::ios::binary);
  const std::vector<char> copied((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
  // Byte-for-byte equality shows no packet was lost, reordered or altered across the FIFO turns.
  EXPECT_TRUE(copied == data) << "the output file differs from the input";

  // After the wait the next loop pass frees the module: its handle is no longer found.
  const engine_reply gone =
      must_reply(make_request_header(mobile::msg_open_module, zovtest::kind_loopback, result.handle));
  EXPECT_EQ(gone.payload_text(), "zovcore not find correct module");
}

TEST_F(EngineProcess, StartedModuleRunsOnceAndRefusesOpenAndConnect) {
  const int32_t handle = create(zovtest::kind_loopback);
  zovtest::data_fifo input;
  ASSERT_TRUE(input.create(unique("in"), 8192));
  // An empty output name with size 0 connects the module to an input only.
  const std::string connect_text = zovcore::format_connect_text(input.name(), 8192, "", 0);
  const engine_reply connected = must_reply(make_request_header(mobile::msg_connect_module, zovtest::kind_loopback,
                                                                handle), connect_text.data(), connect_text.size());
  // A successful connect reply is the request header with the engine's reply key and payload_size
  // 1, followed by one zero byte.
  message_header expected_connect = make_request_header(mobile::msg_connect_module, zovtest::kind_loopback, handle);
  // The reply key is chosen when the request is sent, so it is taken from the reply.
  expected_connect.reply_key = connected.header.reply_key;
  expected_connect.payload_size = 1;
  EXPECT_EQ(connected.bytes, bytes_of(expected_connect, 1));

  // Both starts succeed with a bare start reply; a second start is not an error.
  for (int start = 0; start < 2; ++start) {
    const engine_reply started = must_reply(make_request_header(mobile::msg_start_module, zovtest::kind_loopback, handle));
    EXPECT_EQ(started.header.kind, mobile::msg_start_module) << "start " << start;
    EXPECT_EQ(started.header.payload_size, 1);
    EXPECT_EQ(started.bytes.size(), 29u);
  }
  // Once started, a module refuses open and connect with the same text.
  const engine_reply reopened = must_reply(make_request_header(mobile::msg_open_module, zovtest::kind_loopback, handle));
  EXPECT_EQ(reopened.payload_text(), "zovcore module already started");
  const engine_reply reconnected = must_reply(make_request_header(mobile::msg_connect_module, zovtest::kind_loopback,
                                                                  handle), connect_text.data(), connect_text.size());
  EXPECT_EQ(reconnected.payload_text(), "zovcore module already started");

  // The worker ends at the input's end; the wait then answers at once with 29 zero bytes.
  input.mark_end();
  // The wait must return well before its 5000 ms time-out, because the worker has already ended.
  const auto start = std::chrono::steady_clock::now();
  const auto waited = channel().wait_module(zovtest::kind_loopback, handle, 5000);
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->bytes, std::vector<uint8_t>(29, 0));
  EXPECT_LT(elapsed_ms(start), 2000);
}

TEST_F(EngineProcess, PauseHoldsRequestsWhileModulesGoOn) {
  const int32_t handle = create(zovtest::kind_loopback);
  zovtest::data_fifo input, output;
  ASSERT_TRUE(input.create(unique("in"), 8192));
  ASSERT_TRUE(output.create(unique("out"), 8192));
  const std::string text = zovcore::format_connect_text(input.name(), 8192, output.name(), 8192);
  ASSERT_TRUE(channel().connect_module(zovtest::kind_loopback, handle, text));
  ASSERT_TRUE(channel().start_module(zovtest::kind_loopback, handle));

  // Pause goes on the control FIFO, which has its own thread, not on the request FIFO.
  ASSERT_TRUE(channel().send_control(mobile::msg_pause));
  ASSERT_TRUE(pause_taken());
  uint8_t payload[12];
  mobile::write_configure_payload(payload, mobile::configure_payload{1, 200, 1000});
  // This configure is queued while paused; its reply must not come until resume.
  const auto key = channel().send_request(make_request_header(mobile::msg_configure), payload, sizeof(payload));
  ASSERT_TRUE(key);
  // One length-prefixed packet: a 4-byte little-endian length of 3, then "abc".
  const uint8_t packet[] = {3, 0, 0, 0, 'a', 'b', 'c'};
  ASSERT_TRUE(input.write_packet(packet, sizeof(packet)));
  const auto echoed = output.read_packet(3000);
  ASSERT_TRUE(echoed) << "the module works while the request loop is held";
  // The module echoes the whole packet, length prefix included.
  EXPECT_EQ(0, std::memcmp(echoed->data(), packet, sizeof(packet)));
  // The reply is held for 1500 ms while the module has just shown it still works.
  EXPECT_FALSE(channel().read_reply(*key, 1500)) << "no request is served while paused";

  ASSERT_TRUE(channel().send_control(mobile::msg_resume));
  // The held configure is answered once resumed, without being sent again.
  const auto reply = channel().read_reply(*key, 5000);
  ASSERT_TRUE(reply) << "served after resume";
  EXPECT_EQ(reply->header.kind, mobile::msg_configure);
  ASSERT_TRUE(channel().send_control(mobile::msg_resume)) << "a resume without pause changes nothing";
  EXPECT_TRUE(still_serving());
  // Ending the input lets the module's worker finish before TearDown stops the engine.
  input.mark_end();
}

// TearDown then finds the process gone and skips its own stop.
TEST_F(EngineProcess, StopWhilePausedEndsTheEngine) {
  ASSERT_TRUE(channel().send_control(mobile::msg_pause));
  ASSERT_TRUE(pause_taken());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
  // The stop must not wait for a resume that never comes.
  EXPECT_LT(elapsed_ms(start), 3500);
}

TEST_F(EngineProcess, StopEndsWithinAboutOneRequestWait) {
  // Confirms the request loop runs before timing the stop.
  EXPECT_TRUE(still_serving());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
  EXPECT_LT(elapsed_ms(start), 2500);
  // A stop leaves a running module's worker to be joined: the engine still ends in order.
}

TEST_F(EngineProcess, AbortEndsAModuleBlockedOnAnUndrainedOutput) {
  // Gives the module made next a wait of 50.
  ASSERT_TRUE(channel().configure(1, 50, 1000));
  const int32_t handle = create(zovtest::kind_loopback);
  zovtest::data_fifo input, output;
  ASSERT_TRUE(input.create(unique("in"), 65536));
  ASSERT_TRUE(output.create(unique("out"), 8192));
  const std::string text = zovcore::format_connect_text(input.name(), 65536, output.name(), 8192);
  ASSERT_TRUE(channel().connect_module(zovtest::kind_loopback, handle, text));
  ASSERT_TRUE(channel().start_module(zovtest::kind_loopback, handle));
  // Each packet is 1000 bytes: a 4-byte length of 996, then 996 payload bytes.
  std::vector<uint8_t> packet(1000, 0x42);
  zovcore::store_u32_le(packet.data(), 996);
  // 30 packets fill 30000 of the 65536-byte input. The 8192-byte output holds at most 8 such
  // packets, and nothing reads it, so the module must block on its output.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(input.write_packet(packet, 2000)) << i;
  // `false` asks for a writer waiting for room, not a reader waiting for data.
  ASSERT_TRUE(zovtest::eventually([&] { return zovtest::has_waiter(*output.fifo(), false); }))
      << "the module never waited for room in its output";
  // The module is still inside its run, blocked.
  EXPECT_FALSE(output.at_end());

  const auto start = std::chrono::steady_clock::now();
  // Abort must end even a worker asleep on a full FIFO, within 3000 ms, with exit code 0.
  EXPECT_EQ(engine.abort(5000), std::optional<int>(0));
  EXPECT_LT(elapsed_ms(start), 3000);
  EXPECT_TRUE(output.at_end()) << "the module marks its output's end when it leaves";
}

// A channel of one page, so that unread replies fill the reply FIFO quickly.
class SmallChannelEngine : public EngineProcess {
 protected:
  int32_t channel_fifo_size() const override { return 4096; }
};

// Nothing reads the replies, so the 4096-byte reply FIFO fills and the engine's reply writes run
// into a full FIFO.
TEST_F(SmallChannelEngine, UndrainedReplyFifoDoesNotHoldTheEngineAfterStop) {
  uint8_t payload[12];
  mobile::write_configure_payload(payload, mobile::configure_payload{1, 200, 1000});
  // Return values are ignored: some sends may fail once the FIFOs are full, and the test only
  // needs replies to pile up.
  for (int i = 0; i < 150; ++i)
    channel().send_request(make_request_header(mobile::msg_configure), payload, sizeof(payload), 50);
  EXPECT_GT(channel().reply_fifo()->GetUsedEntryCount(), 20u) << "replies pile up unread";
  const auto start = std::chrono::steady_clock::now();
  // Stop must still end the engine within 3500 ms while its reply FIFO stays full.
  EXPECT_EQ(engine.stop(6000), std::optional<int>(0));
  EXPECT_LT(elapsed_ms(start), 3500);
}

// Command lines that end the engine at once, and a start whose channel fifos cannot be made.
TEST(EngineCommandLine, TooFewArgumentsEndAtOnceWithoutFifos) {
  zovtest::shm_sandbox sandbox;
  // Zero, one and two arguments after the program path, fewer than the three the engine needs.
  const std::vector<std::vector<std::string>> rows = {{}, {"parent"}, {"parent", "shortchan"}};
  for (const auto& args : rows) {
    std::vector<std::string> command = {zovtest::loopback_engine_path()};
    command.insert(command.end(), args.begin(), args.end());
    zovtest::child_process process;
    ASSERT_TRUE(process.start(command));
    EXPECT_EQ(process.wait_exit(3000), std::optional<int>(0)) << args.size() << " arguments";
  }
  // The two-argument row named "shortchan", yet no object by that name was made.
  EXPECT_EQ(sandbox.objects_named("shortchan"), 0);
}

TEST(EngineCommandLine, ChannelFifosOfTheNamedSizeAndAWatchOnlyWithBothParentFields) {
  zovtest::shm_sandbox sandbox;
  // No parent fields, a parent name alone, and an empty name with pid "1".
  for (const std::vector<std::string>& parent : std::vector<std::vector<std::string>>{{}, {"parent.exe"}, {"", "1"}}) {
    const std::string channel_name = zovtest::unique_channel_name();
    // The arguments are "x", the channel name and the FIFO size.
    std::vector<std::string> command = {zovtest::loopback_engine_path(), "x", channel_name, "65536"};
    command.insert(command.end(), parent.begin(), parent.end());
    zovtest::child_process process;
    ASSERT_TRUE(process.start(command));
    zovtest::parent_channel channel;
    // The test opens the channel the child made, with the same size.
    ASSERT_TRUE(channel.open(channel_name, 65536));
    ASSERT_TRUE(channel.configure(1, 200, 1000));
    for (auto* fifo : {channel.request_fifo(), channel.reply_fifo(), channel.control_fifo()}) {
      // Each of the three channel FIFOs has the buffer size from the command line and 512 entries.
      EXPECT_EQ(fifo->GetBufferSize(), 65536u);
      EXPECT_EQ(fifo->GetEntryCapacity(), 512u);
    }
    // The control FIFO object exists in every variant.
    EXPECT_GT(sandbox.objects_named(channel_name + "-ctl"), 0);
    // msg_stop on the control FIFO ends the engine with exit code 0.
    ASSERT_TRUE(channel.send_control(mobile::msg_stop));
    EXPECT_EQ(process.wait_exit(5000), std::optional<int>(0));
  }
}

TEST(EngineCommandLine, UncreatableChannelFifosEndWithAnErrorCode) {
  zovtest::shm_sandbox sandbox;
  const std::string missing = sandbox.folder() + "/missing/folder";
  ::setenv("ZOV_SHM_DIR", missing.c_str(), 1);  // restored by the sandbox
  const std::string error_path = sandbox.folder() + "/stderr.txt";
  zovtest::child_process process;
  // The child's standard error goes to error_path, so its message can be read back.
  ASSERT_TRUE(process.start({zovtest::loopback_engine_path(), "x", "nochan", "65536"}, error_path));
  const auto code = process.wait_exit(5000);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  std::ifstream error_file(error_path);
  const std::string message((std::istreambuf_iterator<char>(error_file)), std::istreambuf_iterator<char>());
  // The message names the channel in quotes.
  EXPECT_NE(message.find("cannot create the channel fifos of \"nochan\""), std::string::npos) << message;
}

}  // namespace

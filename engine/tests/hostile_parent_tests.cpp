// A real engine against a parent that misuses the channel: marks on the channel FIFOs, a dying parent, short and
// misdirected requests, oversized FIFOs, leftovers of killed parties, floods of modules, and standard streams that
// the parent never reads or has closed.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/byte_order.h"
#include "engine/core/connect_text.h"
#include "engine/core/zov_core.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/loopback_module.h"
#include "shared/fifo/fifo_stream.h"
#include "testkit/parent_client/data_fifo.h"
#include "testkit/parent_client/engine_session.h"

using mobile::message_header;
using zovtest::make_request_header;

namespace {

long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// What a hostile parent does to one channel FIFO, and how it takes it back.
struct channel_mark {
  const char* what;
  void (*apply)(libutilos::FifoStream&);
  void (*undo)(libutilos::FifoStream&);
};

const channel_mark channel_marks[] = {
    {"end of stream", [](libutilos::FifoStream& f) { f.SetEndOfStream(true); },
     [](libutilos::FifoStream& f) { f.SetEndOfStream(false); }},
    // The next write of any party clears the reset.
    {"reset", [](libutilos::FifoStream& f) { f.Reset(); },
     [](libutilos::FifoStream& f) {
       if (f.AcquireWriteBlock(8) != nullptr) f.CancelWriteBlock();
     }},
};

// A number of a running process's status ("VmLck:" locked memory in kB, "Threads:"); nothing when it cannot be
// read.
std::optional<long> status_value(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, field.size(), field) == 0) return std::stol(line.substr(field.size()));
  return std::nullopt;
}

std::string file_text(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

libutilos::FifoStream* channel_fifo(zovtest::parent_channel& channel, const std::string& suffix) {
  if (suffix == "-se") return channel.request_fifo();
  if (suffix == "-re") return channel.reply_fifo();
  return channel.control_fifo();
}

// A pipe for one standard stream of an engine, held open by the test and never read: one page, so that a few dozen
// lines fill it. close_reader() leaves the engine with a pipe whose reader has gone.
class stream_pipe {
 public:
  explicit stream_pipe(const std::string& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ >= 0 && ::fcntl(reader_, F_SETPIPE_SZ, 4096) < 0) close_reader();
  }
  ~stream_pipe() {
    close_reader();
    ::unlink(path_.c_str());
  }
  stream_pipe(const stream_pipe&) = delete;
  stream_pipe& operator=(const stream_pipe&) = delete;

  bool ok() const { return reader_ >= 0; }
  const std::string& path() const { return path_; }
  void close_reader() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
  }
  // Takes all the room the pipe has, as output that its reader has not taken yet does.
  void fill() {
    const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::vector<char> page(4096, 'x');
    while (writer >= 0 && ::write(writer, page.data(), page.size()) > 0) {
    }
    if (writer >= 0) ::close(writer);
  }

 private:
  std::string path_;
  int reader_ = -1;
};

// A pipe for one standard stream of an engine that the test reads as a parent does, on a thread of its own, until
// the engine and the test have closed their ends.
class read_pipe {
 public:
  explicit read_pipe(const std::string& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The test's own write end keeps the reader from seeing an end before the engine has opened its end.
    writer_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0 || writer_ < 0 || ::fcntl(reader, F_SETFL, 0) != 0) {
      if (reader >= 0) ::close(reader);
      return;
    }
    thread_ = std::thread([this, reader] {
      char buffer[4096];
      ssize_t got;
      while ((got = ::read(reader, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (got > 0) text_.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(reader);
    });
  }
  ~read_pipe() { finish(); }
  read_pipe(const read_pipe&) = delete;
  read_pipe& operator=(const read_pipe&) = delete;

  bool ok() const { return thread_.joinable(); }
  const std::string& path() const { return path_; }
  // How often `part` occurs in what the pipe has carried so far.
  int count(const std::string& part) {
    const std::lock_guard<std::mutex> lock(mutex_);
    int found = 0;
    for (std::size_t at = text_.find(part); at != std::string::npos; at = text_.find(part, at + part.size())) ++found;
    return found;
  }
  // Reads on until every write end has closed: call it once the engine has ended.
  void finish() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
    if (thread_.joinable()) thread_.join();
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int writer_ = -1;
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

// What the parent has an engine do while one of its standard streams is a stream_pipe; each returns whether every
// request was answered (a failure says which was not).
constexpr int stream_rounds = 100;  // output of several pages

// Module runs that fail: the loopback module's only packet is larger than its output FIFO, and each failure writes
// one line on standard error.
bool failing_runs(zovtest::engine_session& engine, stream_pipe&) {
  zovtest::parent_channel& channel = engine.channel();
  for (int i = 0; i < stream_rounds; ++i) {
    const auto created = channel.create_module(zovtest::kind_loopback);
    const int32_t handle = created ? created->header.module_handle : 0;
    zovtest::data_fifo input, output;
    const std::string name = engine.channel_name() + "-run" + std::to_string(i);
    if (!input.create(name + "-in", 65536) || !output.create(name + "-out", 4096)) return false;
    const auto connected = channel.connect_module(
        zovtest::kind_loopback, handle, zovcore::format_connect_text(input.name(), 65536, output.name(), 4096));
    std::vector<uint8_t> packet(4 + 5000, 0x33);
    zovcore::store_u32_le(packet.data(), 5000);
    if (!connected || connected->is_error() || !channel.start_module(zovtest::kind_loopback, handle) ||
        !input.write_packet(packet, 5000)) {
      ADD_FAILURE() << "run " << i << " was not started";
      return false;
    }
    input.mark_end();
    if (!channel.wait_module(zovtest::kind_loopback, handle, 5000)) {
      ADD_FAILURE() << "no reply to the wait of run " << i;
      return false;
    }
  }
  return true;
}

// MPEG-4 Part 2 encoders opened and run on an empty input: each open writes the encoder's banner on standard output.
bool mpeg4_opens(zovtest::engine_session& engine, stream_pipe&) {
  zovtest::parent_channel& channel = engine.channel();
  const std::string options = "-bitrate 1000 ";
  std::vector<uint8_t> settings(20, 0);
  for (const auto& [offset, value] : {std::pair<int, int32_t>{0, 64}, {4, 64}, {8, 25}, {12, 1}})
    zovcore::store_i32_le(settings.data() + offset, value);
  zovcore::store_i32_le(settings.data() + 16, static_cast<int32_t>(options.size()));
  settings.insert(settings.end(), options.begin(), options.end());
  for (int i = 0; i < stream_rounds; ++i) {
    const auto created = channel.create_module(mobile::kind_xvid_encode);
    const int32_t handle = created ? created->header.module_handle : 0;
    const auto opened = channel.open_module(mobile::kind_xvid_encode, handle, mobile::payload_xvid_config, settings);
    if (!opened || opened->is_error()) {
      ADD_FAILURE() << "no reply to open " << i;
      return false;
    }
    zovtest::data_fifo input;
    if (!input.create(engine.channel_name() + "-open" + std::to_string(i), 65536)) return false;
    const auto connected = channel.connect_module(mobile::kind_xvid_encode, handle,
                                                  zovcore::format_connect_text(input.name(), 65536, "", 0));
    if (!connected || !channel.start_module(mobile::kind_xvid_encode, handle)) return false;
    input.mark_end();
    if (!channel.wait_module(mobile::kind_xvid_encode, handle, 5000)) return false;
  }
  return true;
}

// A second engine on the live channel, its standard error the same full pipe: its refusal is one line that does not
// fit, and it still ends at once.
bool refused_second_engine(zovtest::engine_session& engine, stream_pipe& pipe) {
  pipe.fill();
  zovtest::engine_options options;
  options.engine_path = zovtest::loopback_engine_path();
  options.fifo_size = 65536;
  zovtest::child_process second;
  if (!second.start(zovtest::engine_command_line(options, engine.channel_name()), pipe.path())) return false;
  const auto code = second.wait_exit(5000);
  EXPECT_EQ(code, std::optional<int>(zovcore::exit_channel_busy));
  return code.has_value() && engine.channel().configure(1, 200, 1000).has_value();
}

class HostileParent : public ::testing::Test {
 protected:
  // Starts `engine` (the production engine unless `path` names another) with channel FIFOs of `fifo_size` bytes.
  void start_engine(int32_t fifo_size = 65536, const std::string& path = std::string()) {
    zovtest::engine_options options;
    options.engine_path = path;
    options.fifo_size = fifo_size;
    ASSERT_TRUE(engine.start(options));
  }

  // Creates an AC-3 decoder, a production module that needs both data FIFOs; returns its handle (0 on failure).
  int32_t create_decoder() {
    const auto created = engine.channel().create_module(mobile::kind_audio_decode, mobile::codec_id_ac3);
    EXPECT_TRUE(created);
    return created ? created->header.module_handle : 0;
  }

  zovtest::shm_sandbox sandbox;   // first: the engine's objects go before their folder
  zovtest::engine_session engine;
};

// The production engine: a mark on any channel FIFO leaves its request loop and control thread waiting as before,
// not spinning, and the engine goes on serving.
TEST_F(HostileParent, MarksOnTheChannelFifosNeitherSpinNorStopTheEngine) {
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_TRUE(engine.channel().configure(1, 200, 1000));
  const pid_t pid = engine.process().pid();

  for (const char* suffix : {"-se", "-ctl", "-re"}) {
    for (const channel_mark& mark : channel_marks) {
      SCOPED_TRACE(std::string(mark.what) + " on " + suffix);
      libutilos::FifoStream& fifo = *channel_fifo(engine.channel(), suffix);
      const auto cpu_before = zovtest::process_cpu_ns(pid);
      ASSERT_TRUE(cpu_before);
      mark.apply(fifo);
      // Longer than one control wait that was already running when the mark came: a spinning engine would burn
      // the rest of the window.
      EXPECT_FALSE(engine.process().wait_exit(2500)) << "the engine ended";
      const auto cpu_after = zovtest::process_cpu_ns(pid);
      ASSERT_TRUE(cpu_after);
      EXPECT_LT((*cpu_after - *cpu_before) / 1000000, 250u) << "CPU ms used by the engine in 2.5 s";
      mark.undo(fifo);
      const auto reply = engine.channel().configure(1, 200, 1000, 5000);
      ASSERT_TRUE(reply) << "the engine serves again";
      EXPECT_EQ(reply->header.kind, mobile::msg_configure);
    }
  }
  EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
}

// The parent watchdog keeps its quiet time, counted in real time, whatever the parent does to the control FIFO.
// The test engine takes a quiet time of 5 s instead of a minute from ZOV_TEST_WATCHDOG_QUIET_MS: longer than one
// control wait that was already running when the mark came.
TEST_F(HostileParent, MarksOnTheControlFifoDoNotCutTheWatchdogsQuietTime) {
  constexpr long quiet_ms = 5000;
  ::setenv("ZOV_TEST_WATCHDOG_QUIET_MS", std::to_string(quiet_ms).c_str(), 1);
  for (const channel_mark& mark : channel_marks) {
    SCOPED_TRACE(mark.what);
    zovtest::child_process parent;
    ASSERT_TRUE(parent.start({"/bin/sleep", "600"}));
    zovtest::engine_options options;
    options.engine_path = zovtest::loopback_engine_path();
    options.fifo_size = 65536;
    options.parent_name = "sleep";
    options.parent_pid = parent.pid();
    zovtest::engine_session watched;
    const auto start = std::chrono::steady_clock::now();  // before the engine's own start: a safe lower bound
    ASSERT_TRUE(watched.start(options));
    ASSERT_TRUE(watched.channel().configure(1, 200, 1000));
    parent.kill();
    mark.apply(*watched.channel().control_fifo());
    const auto code = watched.process().wait_exit(20000);
    ASSERT_TRUE(code) << "the engine did not notice its parent's end";
    EXPECT_EQ(*code, 0);
    EXPECT_GE(elapsed_ms(start), quiet_ms) << "the watchdog looked before its quiet time had passed";
  }
  ::unsetenv("ZOV_TEST_WATCHDOG_QUIET_MS");
}

// The production engine pins none of its FIFOs, channel or data, into RAM: their pages are used as they are touched
// and may be paged out like any other memory.
TEST_F(HostileParent, FifosAreNotLockedIntoMemory) {
  ASSERT_NO_FATAL_FAILURE(start_engine(1 << 20));
  const int32_t handle = create_decoder();
  ASSERT_NE(handle, 0);
  zovtest::data_fifo input, output;
  ASSERT_TRUE(input.create(engine.channel_name() + "-in", 1 << 20));
  ASSERT_TRUE(output.create(engine.channel_name() + "-out", 1 << 20));
  const auto connected = engine.channel().connect_module(
      mobile::kind_audio_decode, handle, zovcore::format_connect_text(input.name(), 1 << 20, output.name(), 1 << 20));
  ASSERT_TRUE(connected);
  ASSERT_FALSE(connected->is_error()) << connected->payload_text();
  EXPECT_EQ(status_value(engine.process().pid(), "VmLck:"), std::optional<long>(0));
  EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
}

// Every FIFO size the parent names (command line, connect text) has one ceiling, libutilos::kFifoMaxBufferSize;
// beyond it the engine refuses with a clear error before it creates anything.
TEST_F(HostileParent, FifoSizesBeyondTheCeilingAreRefused) {
  const int64_t ceiling = libutilos::kFifoMaxBufferSize;
  for (const int64_t size : {ceiling + 1, int64_t{0x7FFFFFFF}, int64_t{-1}}) {
    SCOPED_TRACE(size);
    const std::string channel = zovtest::unique_channel_name();
    const std::string error_path = sandbox.folder() + "/stderr.txt";
    zovtest::child_process process;
    ASSERT_TRUE(process.start({zovtest::default_engine_path(), "x", channel, std::to_string(size)}, error_path));
    EXPECT_EQ(process.wait_exit(5000), std::optional<int>(2));
    EXPECT_NE(file_text(error_path).find("channel fifo size " + std::to_string(size) + " is out of range"),
              std::string::npos)
        << file_text(error_path);
    EXPECT_EQ(sandbox.objects_named(channel), 0);
  }

  ASSERT_NO_FATAL_FAILURE(start_engine(static_cast<int32_t>(ceiling)));  // the ceiling itself is like any size
  const int32_t handle = create_decoder();
  const std::string in = engine.channel_name() + "-bigin", out = engine.channel_name() + "-bigout";
  const struct {
    int64_t input_size, output_size;
    const char* error;
  } rows[] = {
      {ceiling + 1, 65536, "module_base input fifostream size is out of range"},
      {65536, ceiling + 1, "module_base output fifostream size is out of range"},
  };
  for (const auto& row : rows) {
    const std::string text = "input:name " + in + " |size " + std::to_string(row.input_size) + " ,output:name " +
                             out + " |size " + std::to_string(row.output_size) + " ";
    const auto reply = engine.channel().connect_module(mobile::kind_audio_decode, handle, text);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload_text(), row.error);
  }
  EXPECT_EQ(sandbox.objects_named("-bigin"), 0);
  EXPECT_EQ(sandbox.objects_named("-bigout"), 0);
  EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
}

// A party killed with its objects leaves them behind (nobody is left to remove them); the next engine to start
// removes every object of this user that no live party holds, and only those.
TEST_F(HostileParent, StartingEngineSweepsObjectsThatNoLivePartyHolds) {
  zovtest::data_fifo held;
  ASSERT_TRUE(held.create("held-by-the-test", 65536));
  const std::string dead_channel = zovtest::unique_channel_name();
  zovtest::child_process killed;
  ASSERT_TRUE(killed.start({zovtest::default_engine_path(), "x", dead_channel, "65536"}));
  // The engine starts its control thread once its channel FIFOs are made: three of five objects each, all made by
  // the engine alone, and the engine's claim on the channel.
  ASSERT_TRUE(zovtest::eventually([&] { return status_value(killed.pid(), "Threads:") >= 2; }));
  killed.kill();
  EXPECT_EQ(sandbox.objects_named(dead_channel), 16) << "a killed party's objects stay";

  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_TRUE(engine.channel().configure(1, 200, 1000));
  EXPECT_EQ(sandbox.objects_named(dead_channel), 0);
  EXPECT_EQ(sandbox.objects_named("held-by-the-test"), 5);
  EXPECT_EQ(sandbox.objects_named(engine.channel_name()), 16);
  EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
}

// A block of 1 to 7 bytes lies where an earlier packet left its bytes: what looks like its reply key (or, on the
// control FIFO, its kind) is stale. A request that short gets no reply at all, and such a control block does
// nothing.
TEST_F(HostileParent, BlocksTooShortForTheirFieldsAreNotReadAsIfTheParentWroteThem) {
  ASSERT_NO_FATAL_FAILURE(start_engine());
  zovtest::parent_channel& channel = engine.channel();
  for (const std::size_t size : {1, 4, 7}) {
    SCOPED_TRACE(size);
    // An answered request leaves its reply key in the bytes the short block will take.
    ASSERT_TRUE(channel.configure(1, 200, 1000));
    ASSERT_TRUE(channel.send_raw_request(std::vector<uint8_t>(size, 0x11)));
    ASSERT_TRUE(channel.configure(1, 200, 1000)) << "served in order after the short request";
    EXPECT_EQ(channel.reply_fifo()->GetUsedEntryCount(), 0u) << "a reply under a key the parent never wrote";
  }

  // A resume (kind 14) leaves zeros in bytes 1 to 3; a 1-byte block holding 3 must not read as msg_abort.
  libutilos::FifoStream& control = *channel.control_fifo();
  ASSERT_TRUE(channel.send_control(mobile::msg_resume));
  ASSERT_TRUE(zovtest::eventually([&] { return control.GetUsedEntryCount() == 0; }));
  uint8_t* block = control.AcquireWriteBlock(1);
  ASSERT_NE(block, nullptr);
  block[0] = mobile::msg_abort;
  control.CommitWriteBlock(mobile::control_key);
  ASSERT_TRUE(zovtest::eventually([&] { return control.GetUsedEntryCount() == 0; })) << "the block was taken";
  EXPECT_TRUE(channel.configure(1, 200, 1000, 3000)) << "the engine still serves";
  EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
}

// A connect that names one of the engine's own channel FIFOs, or one FIFO as both input and output, would let the
// module eat requests or its own output: it is refused, and the engine goes on serving.
TEST_F(HostileParent, ConnectRefusesChannelFifosAndOneFifoForBothSides) {
  ASSERT_NO_FATAL_FAILURE(start_engine());
  const std::string channel = engine.channel_name();
  const int32_t handle = create_decoder();
  const struct {
    std::string input, output;
    const char* error;
  } rows[] = {
      {channel + "-se", channel + "-out", "module_base fifo name is a channel fifo of the engine"},
      {channel + "-ctl", channel + "-out", "module_base fifo name is a channel fifo of the engine"},
      {channel + "-in", channel + "-re", "module_base fifo name is a channel fifo of the engine"},
      {channel + "-in", channel + "-se", "module_base fifo name is a channel fifo of the engine"},
      {channel + "-same", channel + "-same", "module_base input and output are the same fifo"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input + " " + row.output);
    const auto reply = engine.channel().connect_module(
        mobile::kind_audio_decode, handle, zovcore::format_connect_text(row.input, 65536, row.output, 65536));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload_text(), row.error);
  }
  EXPECT_EQ(sandbox.objects_named(channel + "-same"), 0) << "refused before any fifo is made";
  EXPECT_EQ(sandbox.objects_named(channel + "-in"), 0);
  EXPECT_TRUE(engine.channel().configure(1, 200, 1000));
  EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
}

// Creating a module costs as much with 16,000 modules registered as with none (a scan of the registry for a free
// handle made it grow with their number). Each batch of creates is queued while the engine is paused, so the
// engine's request loop works through it without waiting, and the engine's CPU time is the cost of the creates.
TEST_F(HostileParent, CreatingAModuleDoesNotSlowDownWithTheModulesRegistered) {
  ASSERT_NO_FATAL_FAILURE(start_engine(1 << 20, zovtest::loopback_engine_path()));
  zovtest::parent_channel& channel = engine.channel();
  const pid_t pid = engine.process().pid();
  constexpr int batch = 4000;  // with the closing configure, within the 4096 entries of the request FIFO

  const auto batch_cpu_ns = [&]() -> uint64_t {
    EXPECT_TRUE(channel.send_control(mobile::msg_pause));
    EXPECT_TRUE(zovtest::eventually([&] { return channel.control_fifo()->GetUsedEntryCount() == 0; }));
    for (int i = 0; i < batch; ++i) {
      if (!channel.send_request(make_request_header(mobile::msg_create_module, zovtest::kind_loopback, 0, false),
                                nullptr, 0)) {
        ADD_FAILURE() << "no room for create " << i;
        return 0;
      }
    }
    const auto key = channel.send_request(make_request_header(mobile::msg_configure), nullptr, 0);
    EXPECT_TRUE(key);
    EXPECT_TRUE(zovtest::eventually([&] { return zovtest::thread_asleep(pid, pid); }));  // held by the pause
    const auto before = zovtest::process_cpu_ns(pid);
    EXPECT_TRUE(channel.send_control(mobile::msg_resume));
    EXPECT_TRUE(key && channel.read_reply(*key, 60000)) << "the batch was not served";
    // Read once the request loop sleeps in its next wait, when the kernel has counted all of its run.
    EXPECT_TRUE(zovtest::eventually([&] { return zovtest::thread_asleep(pid, pid); }));
    const auto after = zovtest::process_cpu_ns(pid);
    return before && after ? *after - *before : 0;
  };
  const uint64_t first = batch_cpu_ns();
  batch_cpu_ns();
  batch_cpu_ns();
  const uint64_t fourth = batch_cpu_ns();
  ASSERT_GT(first, 0u);
  EXPECT_LT(fourth, 2.5 * first) << "ns for the first " << batch << " creates: " << first << "; for creates "
                                 << 3 * batch << " to " << 4 * batch << ": " << fourth;
  EXPECT_TRUE(channel.configure(1, 200, 1000));
  EXPECT_EQ(engine.stop(10000), std::optional<int>(0));
}

// How a row gives the engine one of its standard streams.
enum class stream_state {
  unread_pipe,  // a pipe the parent never reads
  reader_gone,  // a pipe whose reader the parent closes once the engine runs
  not_open,     // none: the engine starts with its standard output and error closed
};

// True when a file of the sandbox whose name holds `part` holds `text`.
bool some_file_holds(const std::string& folder, const std::string& part, const std::string& text) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(part) == std::string::npos || !entry.is_regular_file()) continue;
    if (file_text(entry.path().string()).find(text) != std::string::npos) return true;
  }
  return false;
}

// A parent that never reads the engine's standard output or error, has closed its end of them, or starts the engine
// without them: whatever the engine and its libraries write there (a failed module's line, the MPEG-4 Part 2
// banner, a refusal at start) is dropped when it does not fit or has nowhere to go, and never lands in a file the
// engine opened. The engine neither stops where it stands nor is ended by a closed pipe; it serves every request
// and ends on msg_stop.
TEST_F(HostileParent, StandardStreamsTheParentNeverReadsOrClosedNeitherHoldNorEndTheEngine) {
  const struct {
    const char* what;
    int stream;  // the standard stream the row is about: 1 output, 2 error
    stream_state state;
    bool (*work)(zovtest::engine_session&, stream_pipe&);
  } rows[] = {
      {"standard error never read, modules failing", 2, stream_state::unread_pipe, failing_runs},
      {"standard error closed by the parent, modules failing", 2, stream_state::reader_gone, failing_runs},
      {"standard output never read, MPEG-4 Part 2 opens", 1, stream_state::unread_pipe, mpeg4_opens},
      {"standard output closed by the parent, MPEG-4 Part 2 opens", 1, stream_state::reader_gone, mpeg4_opens},
      {"standard error full, a second engine refused", 2, stream_state::unread_pipe, refused_second_engine},
      {"no standard error, modules failing", 2, stream_state::not_open, failing_runs},
      {"no standard output, MPEG-4 Part 2 opens", 1, stream_state::not_open, mpeg4_opens},
  };
  // Starts the test engine with both streams closed.
  const std::string without_streams = sandbox.folder() + "/engine-without-streams";
  {
    std::ofstream script(without_streams);
    script << "#!/bin/sh\nexec '" << zovtest::loopback_engine_path() << "' \"$@\" >&- 2>&-\n";
  }
  ASSERT_EQ(::chmod(without_streams.c_str(), 0755), 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    stream_pipe pipe(sandbox.folder() + "/stream");
    ASSERT_TRUE(pipe.ok());
    zovtest::engine_options options;
    options.engine_path = zovtest::loopback_engine_path();
    options.fifo_size = 65536;
    if (row.state == stream_state::not_open) {
      options.engine_path = without_streams;
    } else {
      (row.stream == 2 ? options.stderr_path : options.stdout_path) = pipe.path();
    }
    zovtest::engine_session session;
    ASSERT_TRUE(session.start(options));
    ASSERT_TRUE(session.channel().configure(1, 200, 1000));
    if (row.state == stream_state::reader_gone) pipe.close_reader();  // the engine has had its end since it runs
    EXPECT_TRUE(row.work(session, pipe));
    for (const char* said : {"ZovCore", "xvid_encraw"})
      EXPECT_FALSE(some_file_holds(sandbox.folder(), session.channel_name(), said)) << said;
    EXPECT_EQ(session.stop(5000), std::optional<int>(0));
  }
}

// A parent that reads one of the engine's standard streams and never reads the other: the unread one fills and
// drops its own lines, and every line the engine writes to the read one arrives, while the engine runs (a module's
// failure line) or at the latest when it stops (the MPEG-4 Part 2 banner, which stdio holds until its buffer is
// full or the engine ends).
TEST_F(HostileParent, AStreamTheParentNeverReadsDropsOnlyItsOwnLines) {
  const std::string failure = ") failed: ";
  const std::string banner = "xvid_encraw - raw mpeg4 bitstream encoder";
  const struct {
    const char* what;
    int unread;  // the stream the parent never reads: 1 output, 2 error; it reads the other
    // Fills the unread stream past its pipe, then writes stream_rounds rounds of lines to the read one, each line
    // holding `line` once.
    bool (*fill_unread)(zovtest::engine_session&, stream_pipe&);
    bool (*write_read)(zovtest::engine_session&, stream_pipe&);
    const std::string& line;
    int lines_per_round;
    bool while_running;  // the lines arrive before msg_stop
  } rows[] = {
      {"standard output never read, modules failing", 1, mpeg4_opens, failing_runs, failure, 1, true},
      {"standard error never read, MPEG-4 Part 2 opens", 2, failing_runs, mpeg4_opens, banner, 2, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    stream_pipe unread(sandbox.folder() + "/unread");
    read_pipe read(sandbox.folder() + "/read");
    ASSERT_TRUE(unread.ok());
    ASSERT_TRUE(read.ok());
    zovtest::engine_options options;
    options.engine_path = zovtest::loopback_engine_path();
    options.fifo_size = 65536;
    options.stdout_path = row.unread == 1 ? unread.path() : read.path();
    options.stderr_path = row.unread == 2 ? unread.path() : read.path();
    zovtest::engine_session session;
    ASSERT_TRUE(session.start(options));
    ASSERT_TRUE(session.channel().configure(1, 200, 1000));
    ASSERT_TRUE(row.fill_unread(session, unread));
    const int before = read.count(row.line);
    ASSERT_TRUE(row.write_read(session, unread));
    const int expected = before + row.lines_per_round * stream_rounds;
    if (row.while_running) {
      EXPECT_TRUE(zovtest::eventually([&] { return read.count(row.line) == expected; }))
          << read.count(row.line) << " of " << expected << " lines while the engine runs";
    }
    EXPECT_EQ(session.stop(5000), std::optional<int>(0));
    read.finish();
    EXPECT_EQ(read.count(row.line), expected);
  }
}

}  // namespace

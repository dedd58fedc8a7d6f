// One engine per channel: a second engine on a live channel is refused while the first serves on, an engine that
// replaces a dead one takes back what the dead one (or another dead party of the channel) left half done, and
// nothing another user leaves at the channel's names is taken for the channel's own.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "engine/core/connect_text.h"
#include "engine/core/zov_core.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/loopback_module.h"
#include "shared/fifo/fifo_stream.h"
#include "testkit/parent_client/data_fifo.h"
#include "testkit/parent_client/engine_session.h"
#include "testkit/support/child_process.h"

using zovtest::make_request_header;

namespace {

constexpr int32_t channel_size = 1 << 16;
// More requests than the 4,096 entries a channel FIFO can ever have: a leftover that stops the read index (or
// refuses every write) shows within them.
constexpr int requests_past_the_ring = 4200;

std::string file_text(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class ChannelOwner : public ::testing::Test {
 protected:
  void start_engine() {
    zovtest::engine_options options;
    options.engine_path = zovtest::loopback_engine_path();
    options.fifo_size = channel_size;
    options.stderr_path = sandbox.folder() + "/engine-stderr.txt";
    ASSERT_TRUE(engine.start(options));
    ASSERT_TRUE(engine.channel().configure(1, 200, 1000, 5000));
  }

  // Commits a bare header under `key` on `suffix` of the engine's channel, a key the engine does not read, and
  // starts a FIFO party (a program outside the engine) that takes that packet and holds it; returns once it does.
  // For the FIFO the party's entry is what a reader killed before its release leaves.
  std::unique_ptr<testing_support::ChildProcess> party_holding_a_packet(const std::string& suffix, uint32_t key) {
    libutilos::FifoStream& fifo =
        suffix == "-se" ? *engine.channel().request_fifo() : *engine.channel().control_fifo();
    uint8_t* block = fifo.AcquireWriteBlockTimed(5000, mobile::message_header_size);
    EXPECT_NE(block, nullptr);
    if (block == nullptr) return nullptr;
    mobile::write_message_header(block, make_request_header(mobile::msg_nop));
    fifo.CommitWriteBlock(key);
    return holding_party("hold-read", suffix, std::to_string(key));
  }

  // Starts a FIFO party that acquires a write block on `suffix` of the engine's channel and holds it; returns once
  // it does.
  std::unique_ptr<testing_support::ChildProcess> holding_party(const std::string& mode, const std::string& suffix,
                                                               const std::string& value) {
    auto party = std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
        ZOV_FIFO_PARTY_PATH, mode, engine.channel_name() + suffix, std::to_string(channel_size),
        std::to_string(zovtest::parent_channel::channel_entries), value});
    EXPECT_EQ(party->read_line(), "holding");
    return party;
  }

  // Starts the loopback module on an input nobody ends, sends msg_wait_module for it and returns once the engine
  // has taken that request (no request is left ready): the engine is inside the wait.
  void engine_inside_a_wait() {
    const auto created = engine.channel().create_module(zovtest::kind_loopback);
    ASSERT_TRUE(created);
    const int32_t handle = created->header.module_handle;
    waited_input = std::make_unique<zovtest::data_fifo>();
    ASSERT_TRUE(waited_input->create(engine.channel_name() + "-in", 8192));
    const auto connected = engine.channel().connect_module(
        zovtest::kind_loopback, handle, zovcore::format_connect_text(waited_input->name(), 8192, "", 0));
    ASSERT_TRUE(connected && !connected->is_error());
    ASSERT_TRUE(engine.channel().start_module(zovtest::kind_loopback, handle));
    ASSERT_TRUE(engine.channel().send_request(
        make_request_header(mobile::msg_wait_module, zovtest::kind_loopback, handle), nullptr, 0));
    ASSERT_TRUE(zovtest::eventually([&] {
      return zovtest::entries_in_state(engine.channel_name() + "-se", libutilos::entry_ready) == 0;
    }));
  }

  zovtest::shm_sandbox sandbox;  // first: the engine's objects go before their folder
  zovtest::engine_session engine;
  std::unique_ptr<zovtest::data_fifo> waited_input;
};

// An engine killed while it serves msg_wait_module, and parties killed in the middle of a read of "-se" or "-ctl"
// or of a write of "-re" (the engine's own roles there): the replacement engine serves more requests and control
// messages than a channel FIFO has entries, and ends on msg_stop.
TEST_F(ChannelOwner, ReplacementEngineTakesBackWhatDeadPartiesLeft) {
  using party = std::unique_ptr<testing_support::ChildProcess>;
  const struct {
    const char* what;
    std::function<party()> leave;
  } rows[] = {
      {"engine killed inside msg_wait_module",
       [this] {
         engine_inside_a_wait();
         return party();
       }},
      {"request left being read on -se", [this] { return party_holding_a_packet("-se", 55); }},
      {"control message left being read on -ctl", [this] { return party_holding_a_packet("-ctl", 77); }},
      {"reply write left pending on -re", [this] { return holding_party("hold-write", "-re", "64"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(start_engine());
    party left = row.leave();
    engine.process().kill();
    if (left) left->kill();

    ASSERT_TRUE(engine.start_replacement());
    // A row that fails goes on to the next one: each leftover is its own case.
    int served = 0;
    while (served < requests_past_the_ring && engine.channel().configure(1, 200, 1000, 5000)) ++served;
    EXPECT_EQ(served, requests_past_the_ring) << "requests served by the replacement";
    int sent = 0;
    while (sent < requests_past_the_ring && engine.channel().send_control(mobile::msg_nop)) ++sent;
    EXPECT_EQ(sent, requests_past_the_ring) << "control messages taken by the replacement";
    EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
    engine.process().kill();
    waited_input.reset();
  }
}

// An engine killed in the middle of a change to one of its channel FIFOs, with that FIFO's mutex held (the test
// engine ends itself at a chosen pass of a step, ZOV_TEST_KILL_AT): the party that takes the mutex next (the
// replacement engine as it opens the channel, or the parent waiting for its reply) repairs what the change left.
// The replies that waited for the parent are still there, the replacement serves more requests than a channel
// FIFO has entries, and once the parent has read everything the reply FIFO gives out its whole buffer again.
TEST_F(ChannelOwner, ReplacementServesAfterAnEngineKilledInTheMiddleOfAFifoChange) {
  const struct {
    const char* what;
    const char* step;      // the engine dies at the pass of this step for its last request
    int waiting;           // requests sent before that one whose replies wait unread
    bool parent_waits;     // the parent waits for the reply to the request the engine dies on
    bool reply_delivered;  // that reply reaches the parent all the same
  } rows[] = {
      {"reply block half allocated (out of the size tree, still in the offset tree), nothing else in the reply "
       "FIFO; the replacement repairs",
       "allocate-size-removed", 0, false, false},
      {"as above; the parent waiting for the reply repairs", "allocate-size-removed", 0, true, false},
      {"reply block half allocated, two replies waiting", "allocate-size-removed", 2, false, false},
      {"reply block's remainder split off but not yet free", "allocate-split-made", 2, false, false},
      {"reply ready, the write index not yet moved", "commit-ready", 2, false, true},
      {"request being released, its block half freed", "free-counted", 2, false, false},
      {"request released, the read index not yet past it", "release-head-freed", 2, false, false},
  };
  const std::vector<uint8_t> configure(mobile::configure_payload_size);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The engine's first request and reply are start_engine's configure.
    ::setenv("ZOV_TEST_KILL_AT", (std::string(row.step) + ":" + std::to_string(row.waiting + 2)).c_str(), 1);
    start_engine();
    ::unsetenv("ZOV_TEST_KILL_AT");
    if (HasFatalFailure()) return;
    std::vector<int32_t> waiting;
    for (int n = 0; n <= row.waiting; ++n) {
      const auto key = engine.channel().send_request(make_request_header(mobile::msg_configure), configure.data(),
                                                     configure.size());
      ASSERT_TRUE(key);
      waiting.push_back(*key);
    }
    const int32_t last = waiting.back();
    waiting.pop_back();
    if (row.parent_waits) {
      EXPECT_FALSE(engine.channel().read_reply(last, 1000)) << "a reply from an engine killed before it";
    }
    ASSERT_EQ(engine.process().wait_exit(5000), std::optional<int>(128 + 9)) << "the engine did not end at the step";

    ASSERT_TRUE(engine.start_replacement());
    // Requests once the replacement runs its control thread: it has opened (and repaired) its channel FIFOs.
    ASSERT_TRUE(zovtest::eventually([&] { return engine.process().thread_count() >= 2; }));
    for (const int32_t key : waiting) {
      const auto reply = engine.channel().read_reply(key, 5000);
      EXPECT_TRUE(reply && !reply->is_error()) << "the reply under key " << key << " that waited for the parent";
    }
    if (!row.parent_waits) {
      EXPECT_EQ(engine.channel().read_reply(last, row.reply_delivered ? 5000 : 200).has_value(), row.reply_delivered);
    }
    int served = 0;
    while (served < requests_past_the_ring && engine.channel().configure(1, 200, 1000, 5000)) ++served;
    EXPECT_EQ(served, requests_past_the_ring) << "requests served by the replacement";
    EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
    libutilos::FifoStream& replies = *engine.channel().reply_fifo();
    EXPECT_EQ(replies.GetUsedBytes(), 0u);
    EXPECT_NE(replies.AcquireWriteBlock(channel_size - 64 - 40), nullptr) << "the reply FIFO's whole buffer";
    replies.CancelWriteBlock();
    EXPECT_EQ(engine.channel().request_fifo()->GetUsedBytes(), 0u);
  }
}

// A second engine started on a channel that a live engine serves ends at once with its own exit code and a line
// on standard error, before it reads any request: the first engine's parent sees every one of its requests served
// by its own engine. Once the first engine has ended, its claim is gone and another engine may take the channel.
TEST_F(ChannelOwner, SecondEngineOnALiveChannelIsRefusedWhileTheFirstServesOn) {
  ASSERT_NO_FATAL_FAILURE(start_engine());
  EXPECT_EQ(sandbox.objects_named(".claim." + engine.channel_name()), 1);
  zovtest::engine_options options;
  options.engine_path = zovtest::loopback_engine_path();
  options.fifo_size = channel_size;
  const std::string second_stderr = sandbox.folder() + "/second-stderr.txt";
  zovtest::child_process second;
  ASSERT_TRUE(second.start(zovtest::engine_command_line(options, engine.channel_name()), second_stderr));

  // Module requests made once the second engine has ended or runs its control thread (it has made its channel
  // FIFOs by then): an open that reached another engine than its create would find no module.
  ASSERT_TRUE(zovtest::eventually([&] { return second.wait_exit(0).has_value() || second.thread_count() >= 2; }));
  for (int i = 0; i < 200; ++i) {
    const auto created = engine.channel().create_module(zovtest::kind_loopback);
    ASSERT_TRUE(created) << "no reply to create " << i;
    const auto opened = engine.channel().open_module(zovtest::kind_loopback, created->header.module_handle,
                                                     zovtest::open_echo, {1, 2, 3});
    ASSERT_TRUE(opened) << "no reply to open " << i;
    ASSERT_FALSE(opened->is_error()) << opened->payload_text();
  }
  EXPECT_EQ(second.wait_exit(5000), std::optional<int>(zovcore::exit_channel_busy));
  EXPECT_NE(file_text(second_stderr).find("channel \"" + engine.channel_name() + "\" is served by another engine"),
            std::string::npos)
      << file_text(second_stderr);
  EXPECT_TRUE(engine.channel().configure(1, 200, 1000, 5000)) << "the first engine serves on";
  EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
  EXPECT_EQ(sandbox.objects_named(".claim." + engine.channel_name()), 0) << "the claim ends with its holder";

  ASSERT_TRUE(engine.start_replacement());
  EXPECT_TRUE(engine.channel().configure(1, 200, 1000, 5000));
  EXPECT_EQ(engine.stop(5000), std::optional<int>(0));
}

// The claim file lies in the named-object folder, where anybody of the user may put a link: a link at its name is
// refused, never followed, and the engine ends with the code of a channel it cannot make.
TEST_F(ChannelOwner, LinkAtTheClaimsNameIsNotFollowed) {
  const std::string channel = zovtest::unique_channel_name();
  const std::string target = sandbox.folder() + "/target.txt";
  { std::ofstream(target) << "kept"; }
  const std::string claim = sandbox.folder() + "/zov." + std::to_string(::getuid()) + ".claim." + channel;
  ASSERT_EQ(::symlink(target.c_str(), claim.c_str()), 0);
  const std::string error_path = sandbox.folder() + "/stderr.txt";
  zovtest::engine_options options;
  options.engine_path = zovtest::loopback_engine_path();
  options.fifo_size = channel_size;
  zovtest::child_process refused;
  ASSERT_TRUE(refused.start(zovtest::engine_command_line(options, channel), error_path));
  EXPECT_EQ(refused.wait_exit(5000), std::optional<int>(zovcore::exit_no_channel));
  EXPECT_NE(file_text(error_path).find("cannot claim the channel"), std::string::npos) << file_text(error_path);
  EXPECT_EQ(file_text(target), "kept");
  EXPECT_EQ(sandbox.objects_named(channel + "-se"), 0) << "no channel fifo was made";
}

// The named-object folder may be one that every user can write to (/dev/shm is). Entries that another user leaves
// at the names of root's channel, before root's parent and engine open them, are no objects of root's: they are
// neither used (the other user's process would read the parent's requests and answer them) nor allowed to hold the
// channel. Each row plants one kind of entry as user "nobody"; the engine then serves its parent, every object file
// of the channel is root's own, and the engine ends on msg_stop.
TEST_F(ChannelOwner, AnotherUsersEntriesAtTheChannelsNamesAreNeitherUsedNorInTheWay) {
  const passwd* nobody = ::getpwnam("nobody");
  const std::string setpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || nobody == nullptr || ::access(setpriv.c_str(), X_OK) != 0)
    GTEST_SKIP() << "needs root, a user \"nobody\" and setpriv";
  ASSERT_EQ(::chmod(sandbox.folder().c_str(), 01777), 0);
  const std::string mine = "zov." + std::to_string(::getuid()) + ".";
  const std::string theirs = "zov." + std::to_string(nobody->pw_uid) + ".";
  using party = std::unique_ptr<testing_support::ChildProcess>;
  // A FIFO party run as nobody: its objects carry nobody's names until they are renamed to root's.
  const auto as_nobody = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {setpriv, "--reuid=" + std::to_string(nobody->pw_uid),
                                         "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                                         ZOV_FIFO_PARTY_PATH});
    return std::make_unique<testing_support::ChildProcess>(arguments);
  };
  // Gives every entry of nobody in the folder the name root's object of the same name would have.
  const auto take_roots_names = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.folder())) {
      const std::string name = entry.path().filename().string();
      if (name.compare(0, theirs.size(), theirs) == 0)
        std::filesystem::rename(entry.path(), sandbox.folder() + "/" + mine + name.substr(theirs.size()));
    }
  };
  const auto planted_by_nobody = [&](const std::string& path, bool made) {
    EXPECT_TRUE(made) << path;
    EXPECT_EQ(::lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
  };
  const std::string kept = sandbox.folder() + "/kept.txt";
  { std::ofstream(kept) << "kept"; }
  const struct {
    const char* what;
    std::function<party(const std::string& channel, const std::string& claim)> plant;
  } rows[] = {
      {"a file at the claim's name that nobody's process holds",
       [&](const std::string& channel, const std::string& claim) {
         party holder = as_nobody({"lock", channel + "-planted"});
         EXPECT_EQ(holder->read_line(), "locked");
         std::filesystem::rename(sandbox.folder() + "/" + theirs + "mutex." + channel + "-planted_Lock", claim);
         return holder;
       }},
      {"a folder at the claim's name",
       [&](const std::string&, const std::string& claim) {
         planted_by_nobody(claim, ::mkdir(claim.c_str(), 0777) == 0);
         return party();
       }},
      {"a link at the claim's name",
       [&](const std::string&, const std::string& claim) {
         planted_by_nobody(claim, ::symlink(kept.c_str(), claim.c_str()) == 0);
         return party();
       }},
      {"the request FIFO's objects, held by nobody's process with a write under way",
       [&](const std::string& channel, const std::string&) {
         party holder = as_nobody({"hold-write", channel + "-se", std::to_string(channel_size),
                                   std::to_string(zovtest::parent_channel::channel_entries), "64"});
         EXPECT_EQ(holder->read_line(), "holding");
         take_roots_names();
         return holder;
       }},
  };
  zovtest::engine_options options;
  options.engine_path = zovtest::loopback_engine_path();
  options.fifo_size = channel_size;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string channel = zovtest::unique_channel_name();
    party planted = row.plant(channel, sandbox.folder() + "/" + mine + "claim." + channel);
    zovtest::parent_channel parent;
    ASSERT_TRUE(parent.open(channel, channel_size));
    zovtest::child_process served;
    ASSERT_TRUE(served.start(zovtest::engine_command_line(options, channel)));
    EXPECT_TRUE(parent.configure(1, 200, 1000, 5000)) << "the engine serves its parent";
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.folder())) {
      struct stat owner {};
      const std::string name = entry.path().filename().string();
      if (name.find(channel) == std::string::npos) continue;
      ASSERT_EQ(::lstat(entry.path().c_str(), &owner), 0);
      EXPECT_EQ(owner.st_uid, ::getuid()) << name;
    }
    EXPECT_TRUE(parent.send_control(mobile::msg_stop));
    EXPECT_EQ(served.wait_exit(5000), std::optional<int>(0));
  }
  EXPECT_EQ(file_text(kept), "kept");
}

}  // namespace

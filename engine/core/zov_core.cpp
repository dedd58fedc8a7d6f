// ZovCore construction, lifetime and the program's run from command line to exit code.
#include "engine/core/zov_core.h"

#include <cstdio>
#include <exception>
#include <string>

#include "engine/core/command_line.h"
#include "engine/core/fifo_block.h"
#include "engine/core/shared_fifo.h"
#include "platform/object_claim.h"
#include "platform/object_names.h"
#include "platform/output_relay.h"
#include "shared/fifo/fifo_stream.h"

ZovCore::ZovCore(const std::string& channel_name_, int32_t fifo_size_, const zovcore::module_table& modules_)
    : channel_name(channel_name_),
      fifo_size(fifo_size_),
      config(std::make_shared<zovcore::core_config>()),
      module_factory(modules_) {
  config->channel_fifo_names = {channel_name + "-re", channel_name + "-se", channel_name + "-ctl"};
  const auto make_channel_fifo = [this](const std::string& name) {
    return zovcore::make_shared_fifo(name, fifo_size, channel_entries, "zovcore", "channel fifo");
  };
  reply_fifo = make_channel_fifo(config->channel_fifo_names[0]);
  request_fifo = make_channel_fifo(config->channel_fifo_names[1]);
  control_fifo = make_channel_fifo(config->channel_fifo_names[2]);
  // The sizes this engine mapped; a parent's later Create may rewrite the shared record, not our mapping.
  largest_reply = zovcore::largest_block_payload(reply_fifo->GetMappedSize());
  // The engine that holds the channel's claim is the only reader of its request and control FIFOs and the only
  // writer of its reply FIFO: what a dead predecessor left half done there would otherwise stay for good (an entry
  // being read stops the read index, a pending write refuses every other).
  request_fifo->ReclaimReadBlocks();
  control_fifo->ReclaimReadBlocks();
  reply_fifo->ReclaimPendingWrite();
}

ZovCore::~ZovCore() {
  // The control thread reads this object until it ends, so it goes first; then the workers, which use modules and
  // the configuration.
  stop_control_thread();
  config->abort.store(true);
  join_all_modules();
}

void ZovCore::set_parent_process(const std::string& name, int32_t pid) {
  parent_name = name;
  parent_pid = pid;
}

namespace zovcore {

int run_engine(int argc, const char* const* argv, const module_table& table, const engine_settings& settings) {
  // What the engine writes must never end or hold it, nor land anywhere but in its standard streams: a parent may
  // start it without them, close its end of them, or never read them (docs/engine-protocol.md).
  platform::open_missing_standard_streams();
  platform::ignore_broken_pipes();
  const auto say = [](const std::string& line) { platform::write_without_waiting(2, "ZovCore: " + line + "\n"); };
  core_command_line command_line;
  if (!parse_core_command_line(argc, argv, command_line)) return 0;
  const std::string channel = "\"" + command_line.channel_name + "\"";
  if (command_line.fifo_size < 0 || static_cast<uint32_t>(command_line.fifo_size) > libutilos::kFifoMaxBufferSize) {
    say("channel fifo size " + std::to_string(command_line.fifo_size) + " is out of range (0 to " +
        std::to_string(libutilos::kFifoMaxBufferSize) + " bytes)");
    return exit_no_channel;
  }
  // One engine per channel, for its whole run: two would split the parent's requests between them. The claim dies
  // with its holder, so an engine that replaces a dead one takes the channel.
  platform::ObjectClaim channel_claim;
  std::string claim_error;
  switch (channel_claim.claim(command_line.channel_name, &claim_error)) {
    case platform::ObjectClaimResult::claimed:
      break;
    case platform::ObjectClaimResult::busy:
      say("channel " + channel + " is served by another engine");
      return exit_channel_busy;
    case platform::ObjectClaimResult::failed:
      say("cannot create the channel fifos of " + channel + ": cannot claim the channel: " + claim_error);
      return exit_no_channel;
  }
  // Objects of earlier parties that were all killed would otherwise stay, with their memory, for good.
  platform::sweep_stale_objects();
  std::unique_ptr<ZovCore> engine;
  try {
    engine = std::make_unique<ZovCore>(command_line.channel_name, command_line.fifo_size, table);
  } catch (const std::exception& error) {
    say("cannot create the channel fifos of " + channel + ": " + error.what());
    return exit_no_channel;
  }
  // From here on modules and their libraries write too, from any thread (the failure line of a module, library
  // messages, the MPEG-4 Part 2 banner): a parent that never drains a pipe would stop them where they stand.
  platform::OutputRelay relay;
  relay.start();
  if (!command_line.parent_name.empty() && command_line.parent_pid != 0)
    engine->set_parent_process(command_line.parent_name, command_line.parent_pid);
  engine->set_watchdog_quiet_ms(settings.watchdog_quiet_ms);
  engine->start_control_thread();
  engine->message_loop();
  engine->join_all_modules();
  engine.reset();  // stops the control thread if it still runs
  relay.stop();
  return 0;
}

}  // namespace zovcore

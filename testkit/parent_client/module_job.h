// zovtest::run_module_job: the road of one module as the parent application drives it: create, open, connect,
// start, feed the input file, collect the output file, wait for the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testkit/parent_client/engine_session.h"
#include "testkit/parent_client/packet_formats.h"

namespace zovtest {

struct module_job {
  int32_t module_kind = 0;
  std::optional<int32_t> codec_id;          // create payload (audio decoders)
  std::optional<int32_t> payload_type;      // when set, an open request with open_payload is sent
  std::vector<uint8_t> open_payload;
  std::string input_path;
  const packet_format* input_format = nullptr;   // default: "chunks"
  packet_source* input_source = nullptr;         // when set, fed instead of input_path (owned by the caller)
  std::size_t packet_size = 4096;
  std::string output_path;                   // empty: the module is connected without an output FIFO
  const packet_format* output_format = nullptr;  // default: "chunks"
  // When set, sees every output packet whole (header included) before it goes to the output file.
  std::function<void(const uint8_t* packet, std::size_t size)> inspect_output;
  int32_t input_fifo_size = 1 << 20;
  int32_t output_fifo_size = 1 << 20;
  uint32_t timeout_ms = 30000;               // longest wait for any one reply or packet
};

struct module_job_result {
  bool ok = false;
  std::string error;                 // what went wrong when !ok (an engine error reply's text among others)
  int32_t handle = 0;
  std::optional<engine_reply> open_reply;
  std::size_t packets_in = 0;
  std::size_t packets_out = 0;
};

// Runs `job` on the engine of `session`. The data FIFOs are named after the session's channel. Returns the result;
// the engine keeps running.
module_job_result run_module_job(engine_session& session, const module_job& job);

}  // namespace zovtest

// A module that exists only in the tests: it copies length-prefixed packets from its input to its output, so the
// registry, the worker threads and the FIFO waits can be driven before any codec module exists.
#pragma once

#include "engine/core/module_descriptor.h"

namespace zovtest {

// Module kinds the test engine adds to the production table.
constexpr int32_t kind_loopback = 100;               // output FIFO optional
constexpr int32_t kind_loopback_needs_output = 101;  // refuses to work without an output FIFO, like audio modules

// What an open request's payload_type asks of the loopback module.
enum loopback_open : int32_t {
  open_echo = 0,            // reply: the request's header and payload
  open_report_wait = 96,    // reply payload: wait_ms and mode as two int32
  open_double_reply = 97,   // reply payload: the request's payload twice
  open_refuse = 98,         // throws module_error("module_loopback", "open refused")
  open_no_reply = 99,       // builds no reply
};

// The test engine's factory table: every production row, then the two loopback rows.
const zovcore::module_table& loopback_module_table();

}  // namespace zovtest

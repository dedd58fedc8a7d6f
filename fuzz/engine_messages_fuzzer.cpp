// Requests as the engine's dispatcher takes them from its request FIFO, without the FIFOs: each request is copied
// out of a block of the size the FIFO gave it; create requests make modules through the production factory table,
// open requests open the audio modules (decoder configurations with their extradata, the AAC encoder's settings),
// configure requests are read, and connect requests have their text parsed. A request copied holds its block's
// header and no byte past the block; a reply never exceeds its own buffer, and a reply block of the size it asks
// for takes it whole, under its request's kind and reply key. The input is a run of blocks, each a two-byte
// little-endian length and that many bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "engine/core/connect_text.h"
#include "engine/core/core_config.h"
#include "engine/core/message_layout.h"
#include "engine/core/message_object.h"
#include "engine/core/module_descriptor.h"
#include "engine/modules/module_table.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/message_checks.h"

namespace {

// The video encoders' open payloads are option texts for their libraries; the xvid front end has a target of its
// own, and opening x264 or x265 for every input would leave little time for anything else.
bool opened_here(std::int32_t module_kind) {
  return module_kind == mobile::kind_audio_decode || module_kind == mobile::kind_aac_encode;
}

// A request copied out of `length` bytes at `block` holds the block's header and payload, and nothing past it.
void check_copy(const mobile::message_object& request, const std::uint8_t* block, std::size_t length) {
  fuzz::check(length >= mobile::message_header_size, "a request taken from a block shorter than a header");
  fuzz::check(std::memcmp(request.data(), block, mobile::message_header_size) == 0,
              "a request copied with another header");
  const std::size_t payload = static_cast<std::size_t>(request.payload_size());
  fuzz::check(payload <= length - mobile::message_header_size, "a request whose payload exceeds its block");
  fuzz::check(std::memcmp(request.payload(), block + mobile::message_header_size, payload) == 0,
              "a request copied with another payload");
}

void act_on(const mobile::message_object& request, const std::shared_ptr<zovcore::core_config>& config,
            std::shared_ptr<zovcore::core_module>& module, std::int32_t& module_kind) {
  const mobile::message_header header = request.header();
  switch (header.kind) {
    case mobile::msg_configure:
      if (header.payload_size >= static_cast<std::int32_t>(mobile::configure_payload_size)) {
        mobile::read_configure_payload(request.payload());
      }
      break;
    case mobile::msg_create_module:
      module = zovcore::make_module(zovcore::production_module_table(), request, config);
      module_kind = header.module_kind;
      if (!opened_here(module_kind)) module.reset();
      break;
    case mobile::msg_open_module:
      if (module != nullptr) {
        zovcore::reply_holder reply;
        module->open(&request, reply);
        if (reply != nullptr) fuzz::check_reply(request, *reply);
      }
      break;
    case mobile::msg_connect_module: {
      zovcore::connect_request fifos;
      std::string error;
      zovcore::parse_connect_text(mobile::payload_text(request), fifos, error);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = std::make_shared<zovcore::core_config>();
  std::shared_ptr<zovcore::core_module> module;
  std::int32_t module_kind = 0;
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    at += 2;
    // The block is copied so that a read past its end is one past a heap block.
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[length == 0 ? 1 : length]);
    std::copy(data + at, data + at + length, block.get());
    at += length;
    std::string error;
    const auto request = mobile::message_object::copy_of_block(block.get(), length, error);
    if (request == nullptr) {
      fuzz::check(!error.empty(), "a refused block without a reason");
      continue;
    }
    check_copy(*request, block.get(), length);
    try {
      act_on(*request, config, module, module_kind);
    } catch (const std::exception&) {
      // The dispatcher answers these with msg_error.
    }
  }
  return 0;
}

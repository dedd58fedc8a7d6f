// What the engine's fuzz targets check of a reply a module built: the dispatcher writes it into a reply block of
// the size it asks for, and the parent finds it there whole, under its request's kind and reply key.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/core/message_object.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

// Stops the run unless `reply` has a payload, fits its own buffer, and a block of reply.size() bytes takes it
// byte for byte through copy_from (as the dispatcher writes it), with the kind and reply key of `request`.
inline void check_reply(const mobile::message_object& request, const mobile::message_object& reply) {
  check(reply.payload_size() > 0, "a reply without payload");
  check(reply.size() <= reply.capacity(), "a reply larger than its own buffer");
  const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[reply.size()]());
  mobile::message_object block(bytes.get(), reply.size());
  check(block.copy_from(reply), "a reply that its reply block does not take");
  check(std::memcmp(bytes.get(), reply.data(), reply.size()) == 0, "a reply block that differs from its reply");
  check(reply.header().kind == request.header().kind && reply.header().reply_key == request.header().reply_key,
        "a reply under another kind or reply key than its request");
}

}  // namespace fuzz

// The test-only loopback module and the test engine's factory table.
#include "engine/tests/loopback_module.h"

#include <cstring>
#include <vector>

#include "engine/core/fifo_block.h"
#include "engine/modules/module_table.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"

namespace zovtest {
namespace {

// One class serves both loopback kinds: the factory passes the request header's module_kind
// through, and needs_output compares that kind, so only kind_loopback_needs_output demands an
// output FIFO.
class module_loopback : public zovcore::trans_core_module {
 public:
  module_loopback(int32_t kind, std::shared_ptr<zovcore::core_config> config)
      : trans_core_module(kind, std::move(config)) {}

  void open(const mobile::message_object* request, zovcore::reply_holder& reply) override {
    zovcore::core_module::require_payload(request, 0, "module_loopback");
    const mobile::message_header header = request->header();
    // std::max turns a negative payload_size into zero, so a bad header copies nothing instead of
    // building a negative-length range.
    std::vector<uint8_t> payload(request->payload(), request->payload() + std::max(header.payload_size, 0));
    // payload_type picks the reply. Any value not listed, open_echo included, falls to default and
    // echoes the copied payload unchanged.
    switch (header.payload_type) {
      case open_refuse:
        throw smart::module_error("module_loopback", "open refused");
      case open_no_reply:
        return;
      case open_report_wait:
        // The echoed bytes are replaced by exactly 8 bytes: wait_ms little-endian at offset 0 and
        // mode at offset 4.
        payload.assign(8, 0);
        zovcore::store_i32_le(payload.data(), wait_ms());
        zovcore::store_i32_le(payload.data() + 4, mode());
        break;
      case open_double_reply:
        payload.insert(payload.end(), payload.begin(), payload.end());
        break;
      default:
        break;
    }
    // The reply reuses the request's header, so its fields such as the reply key carry over. The
    // size comes from the payload as the switch left it.
    reply = std::make_unique<mobile::message_object>(&header, payload.data(), static_cast<int32_t>(payload.size()));
  }

  bool needs_output() const override { return module_kind() == kind_loopback_needs_output; }

  void close() override {}

 protected:
  void take_packet(input_packet& packet) override {
    // A packet is a 4-byte little-endian length followed by that many bytes. A length of 10 copies
    // 14 bytes, and a capacity under 4 copies nothing. The copy is clamped to capacity, so a
    // length larger than the block cannot read past it.
    std::size_t size = packet.capacity >= 4 ? 4 + zovcore::load_u32_le(packet.bytes) : 0;
    if (size > packet.capacity) size = packet.capacity;
    // With no output FIFO, which kind_loopback permits, every packet is dropped.
    if (output_fifo == nullptr || size == 0) return;
    uint8_t* out = wait_write(*output_fifo, static_cast<int32_t>(size));
    if (out == nullptr) throw smart::module_error("module_loopback", "output ended");
    std::memcpy(out, packet.bytes, size);
    output_fifo->CommitWriteBlock(mobile::data_key);
  }

  void end_of_input() override {}
};

std::shared_ptr<zovcore::core_module> create_loopback(const mobile::message_object& request,
                                                      const std::shared_ptr<zovcore::core_config>& config) {
  return std::make_shared<module_loopback>(request.header().module_kind, config);
}

// The two rows differ only in kind; they share the name and the factory.
constexpr zovcore::module_descriptor loopback_descriptor{kind_loopback, 0, "module_loopback", create_loopback};
constexpr zovcore::module_descriptor loopback_output_descriptor{kind_loopback_needs_output, 0, "module_loopback",
                                                                create_loopback};

}  // namespace

const zovcore::module_table& loopback_module_table() {
  // The vector is built once, on the first call. Production rows come first in their own order,
  // then the two loopback rows.
  static const std::vector<const zovcore::module_descriptor*> rows = [] {
    const zovcore::module_table& production = zovcore::production_module_table();
    std::vector<const zovcore::module_descriptor*> all(production.rows, production.rows + production.count);
    all.push_back(&loopback_descriptor);
    all.push_back(&loopback_output_descriptor);
    return all;
  }();
  // The table points into rows' storage, which is static too, so the pointer stays valid for the
  // life of the process.
  static const zovcore::module_table table{rows.data(), rows.size()};
  return table;
}

}  // namespace zovtest

// The parent's road through one module, with the input fed on a thread of its own while the output is drained.
#include "testkit/parent_client/module_job.h"

#include <atomic>
#include <thread>

#include "engine/core/connect_text.h"

namespace zovtest {
namespace {

// Returns an error text for a missing or error reply, or empty when the reply is a good one.
std::string reply_problem(const char* step, const std::optional<engine_reply>& reply) {
  // Steps are named in the text, e.g. "create: no reply" for a time-out or "open: <engine's text>"
  // for an error reply. An empty string marks success, and callers test for that with empty().
  if (!reply) return std::string(step) + ": no reply";
  if (reply->is_error()) return std::string(step) + ": " + reply->payload_text();
  return std::string();
}

// Counts packets passing to a sink, showing each to the job's inspector first.
class counting_sink : public packet_sink {
 public:
  // Holds the inspector by reference, so the function object must outlive the sink. run_module_job
  // passes job.inspect_output, which lasts the whole call.
  counting_sink(packet_sink& target, const std::function<void(const uint8_t*, std::size_t)>& inspect)
      : target_(target), inspect_(inspect) {}
  bool write(const uint8_t* packet, std::size_t size) override {
    ++count;
    if (inspect_) inspect_(packet, size);
    return target_.write(packet, size);
  }
  bool finish() override { return target_.finish(); }
  std::size_t count = 0;

 private:
  packet_sink& target_;
  const std::function<void(const uint8_t*, std::size_t)>& inspect_;
};

// Counts packets coming from a source.
class counting_source : public packet_source {
 public:
  // Counts only the calls that yielded a packet. The count is atomic because next() runs on the
  // feeder thread.
  explicit counting_source(packet_source& source) : source_(source) {}
  bool next(std::vector<uint8_t>& packet) override {
    const bool more = source_.next(packet);
    if (more) ++count;
    return more;
  }
  bool failed() const override { return source_.failed(); }
  std::atomic<std::size_t> count{0};

 private:
  packet_source& source_;
};

}  // namespace

module_job_result run_module_job(engine_session& session, const module_job& job) {
  module_job_result result;
  parent_channel& channel = session.channel();
  // Both directions default to the plain "chunks" form.
  const packet_format* input_format = job.input_format ? job.input_format : find_packet_format("chunks");
  const packet_format* output_format = job.output_format ? job.output_format : find_packet_format("chunks");

  auto created = channel.create_module(job.module_kind, job.codec_id, job.timeout_ms);
  // The assignment stores the step's problem, or an empty string, in result.error, and a non-empty
  // one ends the job.
  if (!(result.error = reply_problem("create", created)).empty()) return result;
  result.handle = created->header.module_handle;
  // A good reply with handle 0 still counts as failure, since every later request is addressed by
  // this handle.
  if (result.handle == 0) {
    result.error = "create: the engine made no module";
    return result;
  }
  if (job.payload_type) {
    result.open_reply = channel.open_module(job.module_kind, result.handle, *job.payload_type, job.open_payload,
                                            job.timeout_ms);
    if (!(result.error = reply_problem("open", result.open_reply)).empty()) return result;
  }

  // Data FIFO names come from the channel and the handle: channel "zovtest-4321-0-7" with handle 3
  // gives "zovtest-4321-0-7-m3-in" and "zovtest-4321-0-7-m3-out".
  const std::string prefix = session.channel_name() + "-m" + std::to_string(result.handle);
  data_fifo input;
  data_fifo output;
  if (!input.create(prefix + "-in", job.input_fifo_size)) {
    result.error = "cannot create the input fifo";
    return result;
  }
  const bool with_output = !job.output_path.empty();
  if (with_output && !output.create(prefix + "-out", job.output_fifo_size)) {
    result.error = "cannot create the output fifo";
    return result;
  }
  // Without an output file, the connect text carries an empty output name and size 0.
  const std::string text = zovcore::format_connect_text(input.name(), job.input_fifo_size,
                                                        with_output ? output.name() : std::string(),
                                                        with_output ? job.output_fifo_size : 0);
  if (!(result.error = reply_problem("connect", channel.connect_module(job.module_kind, result.handle, text,
                                                                       job.timeout_ms))).empty())
    return result;

  std::unique_ptr<packet_source> file_source;
  // A caller's source is fed as it is; a file source is opened here and owned through file_source.
  if (job.input_source == nullptr) file_source = input_format->open_source(job.input_path, job.packet_size);
  packet_source* source = job.input_source ? job.input_source : file_source.get();
  if (source == nullptr) {
    result.error = "cannot read " + job.input_path;
    return result;
  }
  std::unique_ptr<packet_sink> sink;
  // The sink is given the format's header byte count so those bytes stay out of the output file.
  if (with_output && (sink = open_file_sink(job.output_path, output_format->output_header_bytes)) == nullptr) {
    result.error = "cannot write " + job.output_path;
    return result;
  }
  // start is sent only once both FIFOs, the source and the sink are ready.
  if (!(result.error = reply_problem("start", channel.start_module(job.module_kind, result.handle, job.timeout_ms)))
           .empty())
    return result;

  counting_source counted_source(*source);
  std::atomic<bool> fed{false};
  // Feeding runs on its own thread while this thread drains the output, so the module can take
  // input and give output at the same time. The lambda captures locals by reference and is joined
  // before they go out of scope.
  std::thread feeder([&] { fed = input.feed(counted_source, true, job.timeout_ms); });
  bool drained = true;
  std::size_t packets_out = 0;
  if (with_output) {
    counting_sink counted_sink(*sink, job.inspect_output);
    drained = output.drain(counted_sink, output_format->length_of, job.timeout_ms);
    packets_out = counted_sink.count;
  }
  // The thread is joined before the input count and the fed flag are read.
  feeder.join();
  result.packets_in = counted_source.count;
  result.packets_out = packets_out;

  // wait is sent even when feeding or draining failed, and a missing wait reply is reported ahead
  // of those failures.
  const auto waited = channel.wait_module(job.module_kind, result.handle, job.timeout_ms);
  if (!waited) {
    result.error = "wait: no reply";
    return result;
  }
  if (!fed) {
    result.error = "the input could not be fed";
    return result;
  }
  if (!drained) {
    result.error = "the output did not end";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace zovtest

// What one H.265 job leaves on the heap of the process that runs it: only the parameter record that x265 copies in
// x265_encoder_open and never frees, whatever the frame size.
//
// The heap in use of another process cannot be read without a debugger or a replaced allocator, and an engine's
// resident size moves by megabytes from one job to the next (the allocator keeps freed memory for later), so the
// jobs run in this process: the module is made by the engine's factory, opened and connected on this thread, run
// and closed by the engine's worker, and fed and drained over real named FIFOs as a parent does.
#include <gtest/gtest.h>
#include <x265.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/connect_text.h"
#include "engine/core/message_layout.h"
#include "engine/core/message_object.h"
#include "engine/core/module_worker.h"
#include "engine/modules/video/tests/video_test_support.h"
#include "platform/object_names.h"
#include "testkit/parent_client/data_fifo.h"
#include "testkit/parent_client/engine_session.h"
#include "testkit/parent_client/video_packets.h"
#include "testkit/support/test_folder.h"

namespace {

using namespace videotest;

// What the count adds to a job's growth beside the parameter record itself. glibc counts its own records too (the
// chunks' headers, the arenas x265's threads take): measured 50 to 750 bytes per job on 2 and 8 cores. The
// sanitizer counts only what was asked for: measured 0.
#if defined(ZOV_HEAP_COUNTED_BY_SANITIZER)
constexpr std::size_t kAllocatorAllowance = 128;
#else
constexpr std::size_t kAllocatorAllowance = 1536;
#endif

// Runs one H.265 job over the clip's frames and returns how many coded packets came out (0 when a step failed).
std::size_t run_job(const clip& source, const std::string& fifo_prefix) {
  std::shared_ptr<zovcore::core_module> module =
      open_module_here(mobile::kind_x265_encode, mobile::payload_x265_config,
                       h26x_payload(source.width, source.height, 25, 1, "--crf 28"));
  if (!module) return 0;

  const int32_t input_size = static_cast<int32_t>(4 * (source.frame_bytes() + 4096));
  const int32_t output_size = 8 << 20;
  zovtest::data_fifo input, output;
  if (!input.create(fifo_prefix + "-in", input_size) || !output.create(fifo_prefix + "-out", output_size)) return 0;
  const std::string text = zovcore::format_connect_text(input.name(), input_size, output.name(), output_size);
  const auto connect = module_request(mobile::msg_connect_module, mobile::kind_x265_encode, mobile::payload_x265_config,
                                      std::vector<uint8_t>(text.begin(), text.end()));
  zovcore::reply_holder reply;
  module->connect(connect.get(), reply);

  zovcore::module_worker worker(*module);
  zovtest::yv12_frame_source frames(source.yv12_path, source.frame_bytes());
  std::thread feeder([&] { input.feed(frames); });
  std::size_t packets = 0;
  while (auto packet = output.read_packet(30000)) ++packets;
  feeder.join();
  worker.join();
  return packets;
}

// One H.265 job grows the heap by the parameter record x265 never frees, and by no more: with frames coded, at a
// small frame size and at the largest users run. Two jobs run before the count starts, so that the library's
// process-wide tables and the allocator's arenas exist.
TEST(H265Memory, AJobLeavesOnlyTheParameterRecordX265NeverFrees) {
  const testing_util::TestFolder folder;  // removed however the test ends
  const struct { int width, height, jobs; } rows[] = {{160, 120, 24}, {1920, 1080, 8}};
  int job_number = 0;
  const std::string prefix = zovtest::unique_channel_name();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    const clip source = make_clip(folder.path(), row.width, row.height, 2);
    for (int warm_up = 0; warm_up < 2; ++warm_up)
      ASSERT_EQ(run_job(source, prefix + "-" + std::to_string(++job_number)), 2u);
    const std::size_t before = heap_in_use();
    for (int job = 0; job < row.jobs; ++job)
      ASSERT_EQ(run_job(source, prefix + "-" + std::to_string(++job_number)), 2u);
    const std::size_t after = heap_in_use();
    const double per_job = (static_cast<double>(after) - static_cast<double>(before)) / row.jobs;
    std::printf("%dx%d: %.0f bytes per job over %d jobs\n", row.width, row.height, per_job, row.jobs);
    EXPECT_LE(per_job, static_cast<double>(sizeof(x265_param) + kAllocatorAllowance));
  }
  platform::sweep_stale_objects();
}

}  // namespace

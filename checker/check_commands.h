// The checker's entry point and its five command handlers, each writing one result record into the parent's FIFO.
#pragma once

#include "checker/checker_context.h"
#include "platform/gpu/gpu_environment.h"
#include "shared/fifo/fifo_stream.h"

namespace zov_check {

// FIFO entries the checker opens the parent's FIFO with, and the key of every record.
constexpr uint32_t kCheckFifoEntries = 8;
constexpr uint32_t kCheckRecordKey = 0;
// Version text of the start-up line.
constexpr const char kCheckerVersion[] = "1,0,4,8";

// Handlers: each takes the command word as given and the FIFO. They return true when they ran (a record that found
// no room in the FIFO is dropped silently), false when their precondition failed and they did nothing. They expect
// what run_checker sets up before the first of them: the display survey and context.intel_cpu.
bool check_cardinfo(CheckerContext& context, const char* word, libutilos::FifoStreamBase& fifo);
bool check_dxva(CheckerContext& context, const char* word, libutilos::FifoStreamBase& fifo);
bool check_cuda(CheckerContext& context, const char* word, libutilos::FifoStreamBase& fifo);
bool check_aticodec(CheckerContext& context, const char* word, libutilos::FifoStreamBase& fifo);
bool check_intelcodec(CheckerContext& context, const char* word, libutilos::FifoStreamBase& fifo);

// The whole program: arguments FIFO name, FIFO size, command words (log folder 8th, caller's executable name 9th).
// Always returns 0, the exit code.
int run_checker(int argc, char** argv, platform::gpu::GpuEnvironment environment);

}  // namespace zov_check

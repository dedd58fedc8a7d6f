// Intel Quick Sync check: is the processor one with Quick Sync Video, and can a Media SDK hardware session open.
#pragma once

#include <cstdint>
#include <string>

#include "checker/checker_context.h"
#include "platform/gpu/mfx_functions.h"

namespace zov_check {

// Runs the processor test and stores signature, brand and result in `info`. Returns false without touching `info`
// on a system before Vista (version code below 8).
bool IsIntelMediaSDKSupport(CheckerContext& context, IntelCPUInfo& info);

// True when the model part of `brand` (see the .cpp) contains one of the QuickSyncCpuList texts.
bool IsQuickSyncCpuBrand(const std::string& brand);

// The model part of a brand text that IsQuickSyncCpuBrand matches: the words from nine characters behind the first of
// "Intel"'s letters up to the blank before "@", joined by single blanks.
std::string quick_sync_model_part(const std::string& brand);

namespace intel_common {

// Opens a hardware session at API 1.0 to learn the implementation and the best API version; the session is closed
// again. Returns the version, or 0.0 when the session cannot be opened.
platform::gpu::MfxApiVersion get_best_hardware_apiversion(CheckerContext& context);

// True when the display adapter selected by the low byte of `impl` (2, 5, 6, 7 -> adapters 0..3) is an Intel one
// (vendor 0x8086) or a remote-desktop chained driver. The adapters are the enabled devices of the run's display
// survey (DetectAllVideoCardInfos).
bool DetectIntelCardAttachedMonitor(CheckerContext& context, uint32_t impl);

// Opens the run's Media SDK session on the Intel adapter. Returns true when it opened.
bool init_mfx_session(CheckerContext& context);

// 0x103 when a hardware session opened, else 0; decided once per run.
int32_t get_mode_type(CheckerContext& context);

}  // namespace intel_common

constexpr int32_t kIntelModeType = 0x103;

}  // namespace zov_check

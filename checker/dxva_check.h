// DXVA check: which hardware decoders (H.264, VC-1, MPEG-2) the display adapter offers.
#pragma once

#include <cstdint>

#include "checker/checker_context.h"
#include "platform/gpu/va_decoders.h"

namespace zov_check {

// DxvaDecoderBits.
constexpr int32_t kDxvaH264 = 1;
constexpr int32_t kDxvaVc1 = 2;
constexpr int32_t kDxvaMpeg2 = 4;

// Status codes (0 success).
constexpr int32_t kDxvaOk = 0;
constexpr int32_t kDxvaNoDirect3DObject = 8;
constexpr int32_t kDxvaNoDirect3D = 9;
constexpr int32_t kDxvaNoRenderer = 12;
constexpr int32_t kDxvaNoAdapter = 15;
constexpr int32_t kDxvaNoDeviceManager = 17;
constexpr int32_t kDxvaNoDecoderService = 18;
constexpr int32_t kDxvaNoDecoderList = 19;

// The first call probes and stores status and bits; later calls return the stored values.
int32_t DetectVideoCard_DXVA(CheckerContext& context, int32_t* bits);

// The probe on a system from Vista on: the decoders of the first render node through VA-API.
int32_t DetectVideoCard_DXVA2(CheckerContext& context, int32_t* bits);

// The probe before Vista went through a video renderer that Linux does not have: always "renderer not created".
int32_t DetectVideoCard_DXVA_VMR9(CheckerContext& context, int32_t* bits);

// Status code of a VA-API probe result.
int32_t dxva_status_of(platform::gpu::VaProbeResult result);

}  // namespace zov_check

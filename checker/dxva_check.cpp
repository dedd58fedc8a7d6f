// Decoder profiles from VA-API mapped onto the DXVA decoder bits and status codes.
#include "checker/dxva_check.h"

namespace zov_check {
namespace {

using platform::gpu::VaProbeResult;

struct ProbeStatus {
  VaProbeResult result;
  int32_t status;
};
// Each VA-API step stands for the Windows step that fails in the same way.
constexpr ProbeStatus kProbeStatuses[] = {
    {VaProbeResult::ok, kDxvaOk},
    {VaProbeResult::library_missing, kDxvaNoDirect3D},
    {VaProbeResult::no_render_node, kDxvaNoAdapter},
    {VaProbeResult::render_node_unusable, kDxvaNoDirect3D},
    {VaProbeResult::no_display, kDxvaNoDirect3DObject},
    {VaProbeResult::initialize_failed, kDxvaNoDeviceManager},
    {VaProbeResult::no_decoder_service, kDxvaNoDecoderService},
    {VaProbeResult::profile_query_failed, kDxvaNoDecoderList},
};

}  // namespace

// Linear search over the table; a result it does not list reports kDxvaNoDirect3D.
int32_t dxva_status_of(VaProbeResult result) {
  for (const ProbeStatus& entry : kProbeStatuses) {
    if (entry.result == result) return entry.status;
  }
  return kDxvaNoDirect3D;
}

int32_t DetectVideoCard_DXVA2(CheckerContext& context, int32_t* bits) {
  *bits = 0;
  platform::gpu::VaDecoderSupport support;
  const VaProbeResult result = platform::gpu::probe_va_decoders(context.env.va, &support);
  // Decoder bits count only on a fully successful probe; a partial probe reports its status with
  // bits 0.
  if (result == VaProbeResult::ok) {
    if (support.h264) *bits |= kDxvaH264;
    if (support.vc1) *bits |= kDxvaVc1;
    if (support.mpeg2) *bits |= kDxvaMpeg2;
  }
  return dxva_status_of(result);
}

int32_t DetectVideoCard_DXVA_VMR9(CheckerContext& context, int32_t* bits) {
  *bits = 0;
  // No probing here: the status is constant and the bits are zero.
  return kDxvaNoRenderer;
}

int32_t DetectVideoCard_DXVA(CheckerContext& context, int32_t* bits) {
  DxvaState& state = context.dxva;
  if (!state.done) {
    // Example: version code 7 lies below 8, so the stored answer is status 12 with bits 0; the
    // probe writes straight into the stored state.
    state.status = GetOSVersionCode(context) < kVistaVersionCode ? DetectVideoCard_DXVA_VMR9(context, &state.bits)
                                                                 : DetectVideoCard_DXVA2(context, &state.bits);
    state.done = true;
  }
  *bits = state.bits;
  return state.status;
}

}  // namespace zov_check

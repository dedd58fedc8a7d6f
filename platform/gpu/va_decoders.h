// Hardware video decoders through VA-API on a DRM render node: our stand-in for the DXVA2 decoder service.
#pragma once

#include <string>

namespace platform::gpu {

struct VaSources {
  std::string dri_root = "/dev/dri";           // folder holding the renderD* nodes
  std::string va_library = "libva.so.2";       // core VA-API library
  std::string va_drm_library = "libva-drm.so.2";  // DRM display back end
};

// Where the probe stopped; each value stands for one failing step of the Windows sequence.
enum class VaProbeResult {
  ok,
  library_missing,       // a library or one of its functions is missing
  no_render_node,        // no renderD* node under the dri root (no adapter)
  render_node_unusable,  // the node exists but cannot be opened (device creation failed)
  no_display,            // vaGetDisplayDRM gave no display
  initialize_failed,     // vaInitialize refused
  no_decoder_service,    // the driver offers no profile table, or claims one larger than any driver has
  profile_query_failed,  // vaQueryConfigProfiles failed
};

// Variable-length (full bitstream) decoding offered per codec family.
struct VaDecoderSupport {
  bool h264 = false;
  bool vc1 = false;
  bool mpeg2 = false;
};

// Opens the first render node (lowest renderD number) under sources.dri_root, initialises VA-API on it and marks
// every codec family that has a profile with the VLD entry point (a profile whose entry-point table the driver claims
// larger than any driver has counts as without it). Everything opened is closed again before it
// returns. `support` is cleared first and holds what was found when the result is ok.
VaProbeResult probe_va_decoders(const VaSources& sources, VaDecoderSupport* support);

// The path of the render node probe_va_decoders would use, or an empty text when there is none.
std::string first_render_node(const std::string& dri_root);

}  // namespace platform::gpu

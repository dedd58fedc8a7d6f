// VA-API decoder probe; libva and libva-drm are loaded at run time so a machine without them still runs.
#include "platform/gpu/va_decoders.h"

#include <fcntl.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/gpu/dynamic_library.h"

namespace platform::gpu {
namespace {

namespace fs = std::filesystem;

// The VA-API entry points used, typed from the installed libva declarations.
struct VaFunctions {
  // Each member starts null and is set by the resolve calls in probe_va_decoders; decltype gives
  // every pointer the exact signature of the libva declaration, so calls through it need no cast.
  decltype(&vaGetDisplayDRM) get_display_drm = nullptr;
  decltype(&vaInitialize) initialize = nullptr;
  decltype(&vaTerminate) terminate = nullptr;
  decltype(&vaMaxNumProfiles) max_num_profiles = nullptr;
  decltype(&vaMaxNumEntrypoints) max_num_entrypoints = nullptr;
  decltype(&vaQueryConfigProfiles) query_config_profiles = nullptr;
  decltype(&vaQueryConfigEntrypoints) query_config_entrypoints = nullptr;
};

// Closes the render node's descriptor on every path out.
class FileDescriptor {
 public:
  // Takes over the descriptor; a negative value, as a failed ::open returns, is kept but never
  // closed.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so that the descriptor is closed by exactly one owner.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// One table row: a VA profile and the VaDecoderSupport flag it turns on; several profiles share
// one flag.
struct ProfileFamily {
  VAProfile profile;
  // Pointer to member, applied with ->* to the caller's VaDecoderSupport.
  bool VaDecoderSupport::*family;
};
// Profiles the driver lists but this table lacks are ignored.
constexpr ProfileFamily kProfileFamilies[] = {
    {VAProfileH264ConstrainedBaseline, &VaDecoderSupport::h264},
    {VAProfileH264Main, &VaDecoderSupport::h264},
    {VAProfileH264High, &VaDecoderSupport::h264},
    {VAProfileVC1Simple, &VaDecoderSupport::vc1},
    {VAProfileVC1Main, &VaDecoderSupport::vc1},
    {VAProfileVC1Advanced, &VaDecoderSupport::vc1},
    {VAProfileMPEG2Simple, &VaDecoderSupport::mpeg2},
    {VAProfileMPEG2Main, &VaDecoderSupport::mpeg2},
};

// Table sizes a driver may claim. VAProfile and VAEntrypoint each have a few dozen values; a larger claim comes from a
// broken driver. Such a table is refused rather than cut: the driver would write up to its own size into the buffer.
constexpr int kMaxVaProfiles = 1024;
constexpr int kMaxVaEntrypoints = 1024;

// Sizes a buffer from the driver's entry-point maximum, fetches this profile's entry points into
// it and scans for VLD; a refused size or a failed query counts as no VLD.
bool has_vld(const VaFunctions& va, VADisplay display, VAProfile profile) {
  const int capacity = va.max_num_entrypoints(display);
  if (capacity <= 0 || capacity > kMaxVaEntrypoints) return false;
  std::vector<VAEntrypoint> entrypoints(static_cast<size_t>(capacity));
  int count = 0;
  if (va.query_config_entrypoints(display, profile, entrypoints.data(), &count) != VA_STATUS_SUCCESS) return false;
  // The i < capacity bound keeps the scan inside the buffer even when the driver reports more
  // entries than it allocated: capacity 8 with count 12 reads only 8.
  for (int i = 0; i < count && i < capacity; ++i) {
    if (entrypoints[static_cast<size_t>(i)] == VAEntrypointVLD) return true;
  }
  return false;
}

}  // namespace

std::string first_render_node(const std::string& dri_root) {
  std::error_code error;
  std::string best;
  long best_number = -1;
  // The error_code overloads make an unreadable folder or a failed step end the loop instead of
  // throwing.
  for (fs::directory_iterator it(dri_root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Skips names that do not start with "renderD" and the bare "renderD" with no number after it.
    if (name.compare(0, 7, "renderD") != 0 || name.size() == 7) continue;
    char* rest = nullptr;
    const long number = std::strtol(name.c_str() + 7, &rest, 10);
    // Only digits may follow the prefix, so a name such as "renderD128.bak" is skipped.
    if (*rest != '\0') continue;
    // Numbers are compared as values, not text: with renderD129 and renderD128 present, renderD128
    // wins whatever the listing order.
    if (best_number < 0 || number < best_number) {
      best_number = number;
      best = it->path().string();
    }
  }
  return best;
}

VaProbeResult probe_va_decoders(const VaSources& sources, VaDecoderSupport* support) {
  *support = VaDecoderSupport();
  DynamicLibrary core;
  DynamicLibrary drm;
  VaFunctions va;
  if (!core.open(sources.va_library) || !drm.open(sources.va_drm_library)) return VaProbeResult::library_missing;
  // The && chain stops at the first symbol that cannot be resolved, and any such symbol gives
  // library_missing.
  const bool resolved = drm.resolve("vaGetDisplayDRM", &va.get_display_drm) &&
                        core.resolve("vaInitialize", &va.initialize) &&
                        core.resolve("vaTerminate", &va.terminate) &&
                        core.resolve("vaMaxNumProfiles", &va.max_num_profiles) &&
                        core.resolve("vaMaxNumEntrypoints", &va.max_num_entrypoints) &&
                        core.resolve("vaQueryConfigProfiles", &va.query_config_profiles) &&
                        core.resolve("vaQueryConfigEntrypoints", &va.query_config_entrypoints);
  if (!resolved) return VaProbeResult::library_missing;

  const std::string node = first_render_node(sources.dri_root);
  if (node.empty()) return VaProbeResult::no_render_node;
  // O_CLOEXEC keeps started programs from inheriting the node; the wrapper closes it on every
  // return, and because it is declared after the libraries it is destroyed before them.
  FileDescriptor fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return VaProbeResult::render_node_unusable;

  VADisplay display = va.get_display_drm(fd.get());
  if (display == nullptr) return VaProbeResult::no_display;
  int major = 0;
  int minor = 0;
  // vaTerminate is called even when initialisation fails.
  if (va.initialize(display, &major, &minor) != VA_STATUS_SUCCESS) {
    va.terminate(display);
    return VaProbeResult::initialize_failed;
  }
  VaProbeResult result = VaProbeResult::ok;
  const int capacity = va.max_num_profiles(display);
  // A count of zero or below, or above 1024, is refused before any buffer is made, so the driver
  // never writes beyond it.
  if (capacity <= 0 || capacity > kMaxVaProfiles) {
    result = VaProbeResult::no_decoder_service;
  } else {
    std::vector<VAProfile> profiles(static_cast<size_t>(capacity));
    int count = 0;
    if (va.query_config_profiles(display, profiles.data(), &count) != VA_STATUS_SUCCESS) {
      result = VaProbeResult::profile_query_failed;
    } else {
      // Each reported profile is matched against every table row, and the VLD check runs only on a
      // match.
      for (int i = 0; i < count && i < capacity; ++i) {
        for (const ProfileFamily& family : kProfileFamilies) {
          if (family.profile == profiles[static_cast<size_t>(i)] && has_vld(va, display, family.profile)) {
            support->*family.family = true;
          }
        }
      }
    }
  }
  // Runs on every path after a successful initialisation, before the descriptor is closed at
  // return.
  va.terminate(display);
  return result;
}

}  // namespace platform::gpu

// Processor signature and brand rules, and the Media SDK session test.
#include "checker/intel_check.h"

#include <cstring>
#include <vector>

#include "checker/check_logger.h"
#include "checker/quick_sync_cpu_list.h"
#include "platform/gpu/pci_display_survey.h"

namespace zov_check {
namespace {

// Used with find_first_of, which finds the first of any of these letters (I, n, t, e, l), not the
// word "Intel".
constexpr const char* kIntelLetters = "Intel";

// Signature windows (exclusive bounds) of the processor generations with Quick Sync Video.
struct SignatureWindow {
  int32_t low;
  int32_t high;
};
// Bounds are exclusive: 0x206A7 falls in the first window, 0x206A0 itself falls in none.
constexpr SignatureWindow kQuickSyncSignatures[] = {
    {0x206A0, 0x206B0},
    {0x306A0, 0x306B0},
    {0x306C0, 0x306D0},
};

std::string read_brand(const platform::gpu::CpuidFunction& cpuid) {
  // Leaf 0x80000000 reports the highest extended CPUID leaf; the brand text needs leaves
  // 0x80000002 to 0x80000004.
  if (cpuid(0x80000000u).eax < 0x80000004u) return {};
  // 48 brand bytes plus a 49th that stays zero, so the string below always ends.
  char bytes[49] = {};
  for (uint32_t leaf = 0; leaf < 3; ++leaf) {
    const platform::gpu::CpuidRegisters registers = cpuid(0x80000002u + leaf);
    const uint32_t words[4] = {registers.eax, registers.ebx, registers.ecx, registers.edx};
    // Each leaf adds 16 bytes in eax, ebx, ecx, edx order, copied in host byte order.
    std::memcpy(bytes + leaf * 16, words, 16);
  }
  return std::string(bytes);  // up to the first NUL
}

// Adapter index of a hardware implementation value's low byte.
struct ImplementationAdapter {
  uint32_t implementation;
  int adapter;
};
constexpr ImplementationAdapter kImplementationAdapters[] = {{2, 0}, {5, 1}, {6, 2}, {7, 3}};

// Up to four numbers of a driver version text ("9.18.13.4043", "6.1.0-18-amd64" -> 6.1.0.18).
void version_numbers(const std::string& text, int numbers[4]) {
  int count = 0;
  // Only runs of digits count. "6.1.0-18-amd64" gives 6, 1, 0, 18 and stops before 64. Slots not
  // reached keep the caller's values.
  for (size_t i = 0; i < text.size() && count < 4;) {
    if (text[i] >= '0' && text[i] <= '9') {
      int value = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        ++i;
      }
      numbers[count++] = value;
    } else {
      ++i;
    }
  }
}

}  // namespace

std::string quick_sync_model_part(const std::string& brand) {
  const size_t p = brand.find_first_of(kIntelLetters);
  // Returns empty when none of the letters appears or fewer than nine characters follow the first
  // one.
  if (p == std::string::npos || p + 9 > brand.size()) return {};
  const size_t at = brand.find('@');
  // Example brand "Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz": p is 0 and '@' sits at 30, so end is
  // 29 and the model is "Core(TM) i5-2400 CPU". An '@' nearer than p + 10 is ignored, because at -
  // 1 would fall below the start at p + 9.
  const size_t end = (at == std::string::npos || at < p + 10) ? brand.size() : at - 1;
  const std::string model = brand.substr(p + 9, end - (p + 9));
  std::string collapsed;
  size_t i = 0;
  // Skips each run of blanks and joins the words with one blank, so "Core(TM)   i5" becomes
  // "Core(TM) i5".
  while (i < model.size()) {
    if (model[i] == ' ') {
      ++i;
      continue;
    }
    const size_t word_end = model.find(' ', i);
    const size_t stop = word_end == std::string::npos ? model.size() : word_end;
    if (!collapsed.empty()) collapsed += ' ';
    collapsed.append(model, i, stop - i);
    i = stop;
  }
  return collapsed;
}

bool IsQuickSyncCpuBrand(const std::string& brand) {
  const std::string model = quick_sync_model_part(brand);
  if (model.empty()) return false;
  for (const auto& slot : QuickSyncCpuList) {
    // A plain substring match; the first list text found inside the model decides.
    if (std::strstr(model.c_str(), slot) != nullptr) return true;
  }
  return false;
}

bool IsIntelMediaSDKSupport(CheckerContext& context, IntelCPUInfo& info) {
  static constexpr LogTag kTag{"IntelCPUInfo::IsIntelMediaSDKSupport", 1};
  if (GetOSVersionCode(context) < kVistaVersionCode) return false;
  const platform::gpu::CpuidFunction& cpuid = context.env.cpuid;
  // Leaf 1 is read only when leaf 0 reports it. Otherwise the signature stays at its initial -1,
  // which lies in no window.
  if (cpuid(0).eax >= 1) info.nProcessorSignature = static_cast<int32_t>(cpuid(1).eax);
  CheckLog(kTag, "nProcessorSignature = %x ", static_cast<unsigned>(info.nProcessorSignature));
  bool ok = false;
  for (const SignatureWindow& window : kQuickSyncSignatures) {
    // No early exit: a match in any window sets ok.
    if (info.nProcessorSignature > window.low && info.nProcessorSignature < window.high) ok = true;
  }
  const std::string brand = read_brand(cpuid);
  CheckLog(kTag, "strCPUBrand = %s ", brand.c_str());
  // The brand list is consulted only when no signature window matched.
  if (!brand.empty() && !ok) ok = IsQuickSyncCpuBrand(brand);
  const size_t first = brand.find_first_of(kIntelLetters);
  // Keeps the brand from the first of "Intel"'s letters on, dropping leading blanks.
  info.strCPUBrand = first == std::string::npos ? std::string() : brand.substr(first);
  info.supported = ok;
  return ok;
}

namespace intel_common {

platform::gpu::MfxApiVersion get_best_hardware_apiversion(CheckerContext& context) {
  static constexpr LogTag kTag{"intel_common::get_best_hardware_apiversion", 1};
  // Requires env.mfx to be set; it is dereferenced without a check.
  const platform::gpu::MfxFunctions& mfx = *context.env.mfx;
  platform::gpu::MfxApiVersion version;
  const platform::gpu::MfxApiVersion requested{1, 0};
  platform::gpu::MfxSessionHandle session = nullptr;
  const int32_t status = mfx.init(platform::gpu::kMfxImplHardwareAny, &requested, &session);
  if (status != 0) {
    CheckLog(kTag, "Intel Media SDK. MFXInit Fail %d", status);
    mfx.close(session);
    return platform::gpu::MfxApiVersion{0, 0};
  }
  // The implementation is stored in the context; init_mfx_session reads it right after this
  // returns.
  mfx.query_impl(session, &context.intel_media.implementation);
  mfx.query_version(session, &version);
  CheckLog(kTag, "Intel Media SDK. imp = %d, API Level: %d.%d", static_cast<int>(context.intel_media.implementation),
           version.major, version.minor);
  mfx.close(session);
  return version;
}

bool DetectIntelCardAttachedMonitor(CheckerContext& context, uint32_t impl) {
  static constexpr LogTag kTag{"intel_common::DetectIntelCardAttachedMonitor", 1};
  int adapter = -1;
  for (const ImplementationAdapter& entry : kImplementationAdapters) {
    // Matches on the low byte alone: an implementation ending in 0x05 selects adapter 1.
    if (entry.implementation == (impl & 0xFFu)) adapter = entry.adapter;
  }
  if (adapter < 0) return false;
  // The adapters a display API enumerates are the enabled display devices of the run's survey.
  std::vector<const platform::gpu::PciDisplayDevice*> adapters;
  // Only enabled devices are counted, so the adapter number indexes enabled devices, not the whole
  // survey.
  for (const auto& device : context.display_devices) {
    if (device.enabled) adapters.push_back(&device);
  }
  // An adapter number beyond the enabled devices gives false.
  if (static_cast<size_t>(adapter) >= adapters.size()) return false;
  const platform::gpu::PciDisplayDevice& chosen = *adapters[static_cast<size_t>(adapter)];
  CheckLog(kTag, "Des - %s Ven - %x ", chosen.description.c_str(), static_cast<unsigned>(chosen.vendor_id));
  int numbers[4] = {0, 0, 0, 0};
  version_numbers(chosen.driver_version, numbers);
  CheckLog(kTag, "DriverVer - %d.%d.%d.%d ", numbers[0], numbers[1], numbers[2], numbers[3]);
  return chosen.vendor_id == 0x8086 || chosen.description.find("RDPDD Chained DD") != std::string::npos;
}

bool init_mfx_session(CheckerContext& context) {
  static constexpr LogTag kTag{"intel_common::init_mfx_session", 1};
  IntelMediaState& state = context.intel_media;
  const platform::gpu::MfxApiVersion version = get_best_hardware_apiversion(context);
  if (version.major == 0) return false;
  // -13 marks "no Intel adapter"; the session is then not opened and the function returns false.
  int32_t status = DetectIntelCardAttachedMonitor(context, state.implementation) ? 0 : -13;
  CheckLog(kTag, "- before init - %d ", status);
  if (status == 0) {
    // Any session from an earlier call is closed before reopening, so the context holds at most
    // one; the context's destructor closes the last.
    if (state.session != nullptr) {
      context.env.mfx->close(state.session);
      state.session = nullptr;
    }
    // Opens with the implementation and API version learned in get_best_hardware_apiversion.
    status = context.env.mfx->init(state.implementation, &version, &state.session);
    CheckLog(kTag, "- after init - %d ", status);
  }
  return status == 0;
}

int32_t get_mode_type(CheckerContext& context) {
  IntelMediaState& state = context.intel_media;
  if (state.done) return state.mode_type;
  try {
    if (init_mfx_session(context)) state.mode_type = kIntelModeType;
  } catch (...) {
    // An exception returns 0 without setting done, so a later call tries again.
    return 0;
  }
  // Set after a failed open too: mode_type stays 0 and every later call returns that stored 0.
  state.done = true;
  return state.mode_type;
}

}  // namespace intel_common
}  // namespace zov_check

// The Intel Media SDK dispatcher calls the checker makes, as a table of functions that tests can replace.
#pragma once

#include <cstdint>

namespace platform::gpu {

struct MfxApiVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
};

using MfxSessionHandle = void*;

// Statuses are the dispatcher's own (0 success, negative errors).
struct MfxFunctions {
  // Opens a session of implementation `impl` at least at `version`; stores the session in *session.
  int32_t (*init)(uint32_t impl, const MfxApiVersion* version, MfxSessionHandle* session);
  // Reports the implementation the session runs on.
  int32_t (*query_impl)(MfxSessionHandle session, uint32_t* impl);
  // Reports the API version the session offers.
  int32_t (*query_version)(MfxSessionHandle session, MfxApiVersion* version);
  // Closes the session; a null session is refused with an error status.
  int32_t (*close)(MfxSessionHandle session);
};

// The table bound to the installed libmfx dispatcher. The returned table lives for the whole process.
const MfxFunctions& system_mfx_functions();

constexpr uint32_t kMfxImplHardwareAny = 4;
constexpr int32_t kMfxErrInvalidHandle = -6;

}  // namespace platform::gpu

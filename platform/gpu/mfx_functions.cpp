// Binds the replaceable Media SDK table to libmfx.
#include "platform/gpu/mfx_functions.h"

#include <mfxvideo.h>

namespace platform::gpu {
namespace {

int32_t system_init(uint32_t impl, const MfxApiVersion* version, MfxSessionHandle* session) {
  // Copies the portable version into the SDK's own struct field by field.
  mfxVersion requested{};
  requested.Major = version->major;
  requested.Minor = version->minor;
  mfxSession opened = nullptr;
  // The status is passed back unchanged, so callers compare it against the dispatcher's own codes.
  const mfxStatus status = MFXInit(static_cast<mfxIMPL>(impl), &requested, &opened);
  *session = opened;
  return status;
}

int32_t system_query_impl(MfxSessionHandle session, uint32_t* impl) {
  mfxIMPL value = 0;
  const mfxStatus status = MFXQueryIMPL(static_cast<mfxSession>(session), &value);
  *impl = static_cast<uint32_t>(value);
  return status;
}

int32_t system_query_version(MfxSessionHandle session, MfxApiVersion* version) {
  mfxVersion value{};
  const mfxStatus status = MFXQueryVersion(static_cast<mfxSession>(session), &value);
  version->major = value.Major;
  version->minor = value.Minor;
  return status;
}

int32_t system_close(MfxSessionHandle session) {
  // A null session is refused here with kMfxErrInvalidHandle, and MFXClose is not called.
  if (session == nullptr) return kMfxErrInvalidHandle;
  return MFXClose(static_cast<mfxSession>(session));
}

}  // namespace

const MfxFunctions& system_mfx_functions() {
  // A function-local static is built once on the first call and lives until the process exits, so
  // the returned reference stays valid.
  static const MfxFunctions table{system_init, system_query_impl, system_query_version, system_close};
  return table;
}

}  // namespace platform::gpu

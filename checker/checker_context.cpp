// Run state set-up and teardown.
#include "checker/checker_context.h"

namespace zov_check {

CheckerContext::CheckerContext(platform::gpu::GpuEnvironment environment) : env(std::move(environment)) {}

CheckerContext::~CheckerContext() {
  // The Media SDK session lives as long as the run; close it with the run.
  if (intel_media.session != nullptr && env.mfx != nullptr) env.mfx->close(intel_media.session);
}

int GetOSVersionCode(const CheckerContext& context) { return context.env.windows_version_code; }

}  // namespace zov_check

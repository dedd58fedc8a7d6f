// ZovCheck: reports to the parent application what the machine offers for hardware video work.
#include "checker/check_commands.h"
#include "platform/gpu/gpu_environment.h"

int main(int argc, char** argv) {
  return zov_check::run_checker(argc, argv, platform::gpu::GpuEnvironment::from_process_environment());
}

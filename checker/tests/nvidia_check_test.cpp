// The NVIDIA check against fake CUDA, decoder and encoder libraries: the decision table, the early fallback,
// missing entry points, stored results and the error and core tables.
#include <gtest/gtest.h>

#include <string>

#include "checker/nvidia_check.h"
#include "test_support.h"

namespace {

using zov_check::DetectVideoCard_CUDA;

class NvidiaCheckTest : public ::testing::Test {
 protected:
  // Places four NVIDIA controllers sharing `controller_version` behind a non-NVIDIA first one.
  // `legacy_encoder` picks the complete or the incomplete legacy encoder library.
  std::unique_ptr<zov_check::CheckerContext> make_context(const std::string& controller_version, int os_code = 13,
                                                          bool legacy_encoder = true) {
    platform::gpu::GpuEnvironment environment = checker_test::fake_environment();
    environment.windows_version_code = os_code;
    environment.nvcuvenc_library = legacy_encoder ? FAKE_NVCUVENC_LIBRARY : FAKE_NVCUVENC_INCOMPLETE_LIBRARY;
    auto context = std::make_unique<zov_check::CheckerContext>(std::move(environment));
    context->video_controllers = {{"ASPEED Graphics", "1.0.0.0"},
                                  {"NVIDIA GeForce GTX 660", controller_version},
                                  {"NVIDIA GeForce GTX 970", controller_version},
                                  {"NVIDIA Quadro K2000", controller_version},
                                  {"NVIDIA GeForce 9800 GT", controller_version}};
    return context;
  }
  // Owns the scenario file the libraries read on every call, so set() between cases changes what
  // the next check sees.
  checker_test::Scenario scenario;
};

// One device: name, capability, multiprocessors, clock in kHz.
std::string one_device(const char* name, int major, int minor, int multiprocessors, int clock_khz) {
  // For example, ("GeForce GTX 660", 3, 0, 5, 1000000) gives device 0 capability "3 0", 5
  // multiprocessors and a 1000000 kHz clock.
  return "cuda.count 1\ncuda.0.name " + std::string(name) + "\ncuda.0.cc " + std::to_string(major) + " " +
         std::to_string(minor) + "\ncuda.0.mp " + std::to_string(multiprocessors) + "\ncuda.0.clock " +
         std::to_string(clock_khz) + "\n";
}

struct DecisionCase {
  const char* what;
  std::string scenario;
  const char* driver_version;  // the controller list's version text
  int os_code;
  bool legacy_encoder;         // the legacy encoder library is complete
  // `status` is the check's return value; `mode_type` and `dev_cap` are the values it writes out.
  int32_t status;
  int32_t mode_type;
  int32_t dev_cap;
};

TEST_F(NvidiaCheckTest, DecisionTable) {
  const DecisionCase cases[] = {
      {"tail equals 3.4043, SM 3.0", one_device("GeForce GTX 660", 3, 0, 5, 1000000), "9.18.13.4043", 13, false, 0,
       0x78, 1},
      {"tail 3.697 ranks above 3.4043 as text", one_device("GeForce GTX 660", 3, 0, 5, 1000000), "9.18.13.697", 13,
       false, 0, 0x78, 1},
      {"tail 3.3489 with SM 5.0", one_device("GeForce GTX 970", 5, 0, 13, 1050000), "9.18.13.3489", 13, false, 0,
       0x78, 1},
      {"tail 3.3489 with SM 3.5 asks the legacy encoder", one_device("Quadro K2000", 3, 5, 2, 954000),
       "9.18.13.3489", 13, true, 0, 0x78, 1},
      {"tail 3.3489 with SM 3.5, legacy encoder incomplete", one_device("Quadro K2000", 3, 5, 2, 954000),
       "9.18.13.3489", 13, false, 0, 0x38, 1},
      {"before Vista only the legacy encoder counts", one_device("GeForce GTX 660", 3, 0, 5, 1000000),
       "9.18.13.4043", 5, true, 0, 0x78, 1},
      {"before Vista without the legacy encoder", one_device("GeForce GTX 660", 3, 0, 5, 1000000), "9.18.13.4043", 5,
       false, 0, 0x38, 1},
      {"SM 3.0 below the 3.4043 tail and below SM 5.0", one_device("GeForce GTX 660", 3, 0, 5, 1000000),
       "9.18.13.3000", 13, false, 0, 0x38, 1},
      {"short version text gives an empty tail", one_device("GeForce GTX 970", 5, 0, 13, 1050000), "3.4043", 13,
       false, 0, 0x38, 1},
      {"capability 1.2 is too weak", one_device("GeForce 9800 GT", 1, 2, 25, 1000000), "", 13, false, 0, 0x38, 0},
      {"capability 1.3 with perf 20000", one_device("GeForce 9800 GT", 1, 3, 25, 1000000), "", 13, false, 0, 0x38,
       1},
      {"perf 10000 is not above the bar", one_device("GeForce GTX 660", 2, 0, 1, 3125000), "", 13, false, 0, 0x38,
       0},
      {"Linux driver version 535.104.05 (tail 4.05)", one_device("GeForce GTX 660", 3, 0, 5, 1000000), "535.104.05",
       13, false, 0, 0x78, 1},
  };
  // The version tail is the third field's last digit, a dot and the fourth field, so
  // "9.18.13.4043" gives "3.4043" and "535.104.05" gives "4.05". Tails compare as text, so "3.697"
  // and "4.05" rank above "3.4043". "3.3489" passes only with SM 5.0, or at SM 3.5 with a complete
  // legacy encoder.
  for (const DecisionCase& c : cases) {
    scenario.set(c.scenario);
    auto context = make_context(c.driver_version, c.os_code, c.legacy_encoder);
    // perf is cores × multiprocessors × clock / 10000. SM 1.3 gives 8 × 25 × 1000000 / 10000 =
    // 20000, which passes. SM 2.0 gives 32 × 1 × 3125000 / 10000 = 10000, which does not.
    int32_t mode_type = -1;
    int32_t dev_cap = -1;
    EXPECT_EQ(DetectVideoCard_CUDA(*context, &mode_type, &dev_cap), c.status) << c.what;
    EXPECT_EQ(mode_type, c.mode_type) << c.what;
    EXPECT_EQ(dev_cap, c.dev_cap) << c.what;
    // Every check must release the CUDA library it opened, whatever its outcome.
    EXPECT_FALSE(context->nvidia.cuda.is_open()) << c.what << ": libraries are released after the check";
  }
}

TEST_F(NvidiaCheckTest, FastestDeviceOfTheHighestMajorIsChosen) {
  // The 2.1 device benchmarks higher, but a 3.x device exists, so only 3.x devices qualify.
  scenario.set("cuda.count 3\n"
               "cuda.0.name GeForce GTX 580\ncuda.0.cc 2 1\ncuda.0.mp 16\ncuda.0.clock 1544000\n"
               "cuda.1.name GeForce GTX 660\ncuda.1.cc 3 0\ncuda.1.mp 5\ncuda.1.clock 1000000\n"
               "cuda.2.name GeForce GTX 970\ncuda.2.cc 5 2\ncuda.2.mp 13\ncuda.2.clock 1000000\ncuda.2.mode 2\n");
  // Device 2 has compute mode 2 and is left out. The highest remaining major is 3, so only device
  // 1 qualifies, although device 0 benchmarks higher.
  auto context = make_context("9.18.13.4043");
  ASSERT_EQ(zov_check::LoadCudaLibraries(*context), 1);
  checker_test::CapturedLog log;
  const zov_check::CudaDetectInfo info = zov_check::gpuGetMaxGflopsGLDeviceIdDRV(*context);
  EXPECT_TRUE(info.found);
  EXPECT_EQ(info.index, 1);
  EXPECT_EQ(info.perf, 96000);  // 192 cores x 5 x (1000000 / 10000)
  EXPECT_EQ(info.name, "GeForce GTX 660");
  // The prohibited 5.2 device takes no part, not even in the choice of the best major version.
  EXPECT_EQ(log.count("info: gpuGetMaxGflopsGLDeviceIdDRV: bTCC - 0 - computeMode = 2 -\n"), 1);
  // Device 0 is still benchmarked and logged: 48 × 16 × 1544000 / 10000 = 118579.2, truncated to
  // 118579.
  EXPECT_EQ(log.count("deviceName - GeForce GTX 580 - benchmark  divided by 10000  = 118579 -"), 1);
  // 6050 is the version the CUDA library reports when the scenario sets none.
  EXPECT_EQ(log.count("device_count - 3 - cuda_api_version = 6050 -"), 1);
}

TEST_F(NvidiaCheckTest, TeslaNameOnOldDriversSkipsEveryLaterDevice) {
  // Before driver 3020 the TCC flag comes from the name and is never cleared again.
  scenario.set("cuda.driver_version 3010\ncuda.count 2\n"
               "cuda.0.name TESLA C2050\ncuda.0.cc 2 0\ncuda.0.mp 14\ncuda.0.clock 1150000\n"
               "cuda.1.name GeForce GTX 660\ncuda.1.cc 3 0\ncuda.1.mp 5\ncuda.1.clock 1000000\n");
  auto context = make_context("9.18.13.4043");
  ASSERT_EQ(zov_check::LoadCudaLibraries(*context), 1);
  // With "TESLA" in device 0's name on driver 3010, the flag stays set for device 1 as well, so no
  // device is found.
  EXPECT_FALSE(zov_check::gpuGetMaxGflopsGLDeviceIdDRV(*context).found);

  // The same context is reused, since the scenario is reread on each call. From 3020 the flag
  // comes from each device's tcc attribute, so device 1 with tcc 0 is chosen.
  scenario.set("cuda.driver_version 3020\ncuda.count 2\n"
               "cuda.0.name Tesla C2050\ncuda.0.cc 2 0\ncuda.0.mp 14\ncuda.0.clock 1150000\ncuda.0.tcc 1\n"
               "cuda.1.name GeForce GTX 660\ncuda.1.cc 3 0\ncuda.1.mp 5\ncuda.1.clock 1000000\ncuda.1.tcc 0\n");
  const zov_check::CudaDetectInfo info = zov_check::gpuGetMaxGflopsGLDeviceIdDRV(*context);
  EXPECT_TRUE(info.found);
  EXPECT_EQ(info.index, 1);
}

struct FallbackCase {
  const char* what;
  std::string scenario;
  uint64_t memory;
  int32_t status;
  int32_t mode_type;
  int32_t dev_cap;
};

TEST_F(NvidiaCheckTest, NoEligibleDeviceFallsBackToTheEarlyCheck) {
  // Compute mode 2 makes the only device ineligible, which sends the check to the early version.
  const std::string prohibited = one_device("GeForce GTX 660", 3, 0, 5, 1000000) + "cuda.0.mode 2\n";
  const FallbackCase cases[] = {
      {"prohibited device, early check passes", prohibited, uint64_t{4} << 30, 0, 0x38, 1},
      {"early check with less than 2 GiB", prohibited, 0x7FFFFFFF, 0, 0x38, 0},
      {"no devices, no context", "cuda.count 0\ncuda.ctx_create 201\n", uint64_t{4} << 30, 10, 0, 0},
      {"cuInit fails", "cuda.init 100\ncuda.count 0\n", uint64_t{4} << 30, 7, 0, 0},
      {"capability 0.0 on device 0", "cuda.count 0\n", uint64_t{4} << 30, 11, 0, 0},
      {"capability query fails", "cuda.count 0\ncuda.0.cc_result 101\n", uint64_t{4} << 30, 11, 0, 0},
  };
  for (const FallbackCase& c : cases) {
    scenario.set(c.scenario);
    auto context = make_context("9.18.13.4043");
    // The early check reads physical memory. 4 GiB passes, while 0x7FFFFFFF, one byte short of 2
    // GiB, gives dev_cap 0.
    context->env.physical_memory = [memory = c.memory] { return memory; };
    checker_test::CapturedLog log;
    int32_t mode_type = -1;
    int32_t dev_cap = -1;
    // A context that fails with zero devices gives 10, and a failing cuInit gives 7. Capability
    // 0.0, or a failing capability query on device 0, gives 11.
    EXPECT_EQ(DetectVideoCard_CUDA(*context, &mode_type, &dev_cap), c.status) << c.what;
    EXPECT_EQ(mode_type, c.mode_type) << c.what;
    EXPECT_EQ(dev_cap, c.dev_cap) << c.what;
    EXPECT_EQ(log.count("DetectVideoCard_CUDA_Early_Version: CUDA Detect Ver Early.\n"), 1) << c.what;
    // A second "cuda" gets the stored answer of the first stage: status 11 and modeType 0.
    EXPECT_EQ(DetectVideoCard_CUDA(*context, &mode_type, &dev_cap), 11) << c.what;
    EXPECT_EQ(mode_type, 0) << c.what;
    EXPECT_EQ(dev_cap, 0) << c.what;
  }
}

TEST_F(NvidiaCheckTest, RepeatedCheckReturnsStoredValuesWithoutDevCap) {
  scenario.set(one_device("GeForce GTX 660", 3, 0, 5, 1000000));
  // Tracing starts here, so the record holds only the calls of the first check.
  scenario.trace();
  auto context = make_context("9.18.13.4043");
  int32_t mode_type = 0;
  int32_t dev_cap = 0;
  ASSERT_EQ(DetectVideoCard_CUDA(*context, &mode_type, &dev_cap), 0);
  EXPECT_EQ(mode_type, 0x78);
  EXPECT_EQ(dev_cap, 1);
  const std::string calls = scenario.traced();
  // The second call returns the stored mode type but writes 0 to dev_cap.
  EXPECT_EQ(DetectVideoCard_CUDA(*context, &mode_type, &dev_cap), 0);
  EXPECT_EQ(mode_type, 0x78);
  EXPECT_EQ(dev_cap, 0);
  EXPECT_EQ(scenario.traced(), calls) << "the second call asks the driver nothing";
}

TEST_F(NvidiaCheckTest, MissingEntryPointsGiveStatusFour) {
  struct Case {
    const char* what;
    const char* cuda;
    const char* decoder;
    int32_t status;
  };
  const Case cases[] = {
      {"required CUDA entry point missing", FAKE_CUDA_MISSING_REQUIRED_LIBRARY, FAKE_NVCUVID_LIBRARY, 4},
      {"decoder entry point missing", FAKE_CUDA_LIBRARY, FAKE_NVCUVID_INCOMPLETE_LIBRARY, 4},
      {"no CUDA library", "/nonexistent/libcuda.so.1", FAKE_NVCUVID_LIBRARY, 4},
      {"optional entry points may be missing", FAKE_CUDA_MISSING_OPTIONAL_LIBRARY, FAKE_NVCUVID_LIBRARY, 0},
  };
  // The scenario is set once, because every context in the loop reads the same file.
  scenario.set(one_device("GeForce GTX 660", 3, 0, 5, 1000000));
  for (const Case& c : cases) {
    auto context = make_context("9.18.13.4043");
    context->env.cuda_library = c.cuda;
    context->env.nvcuvid_library = c.decoder;
    int32_t mode_type = -1;
    int32_t dev_cap = -1;
    EXPECT_EQ(DetectVideoCard_CUDA(*context, &mode_type, &dev_cap), c.status) << c.what;
    // A missing library and both incomplete ones give 4 with mode type 0. Lacking only the
    // optional entry points still passes with 0x78.
    EXPECT_EQ(mode_type, c.status == 0 ? 0x78 : 0) << c.what;
  }
}

TEST_F(NvidiaCheckTest, EarlyCheckLibraryStatuses) {
  struct Case {
    const char* what;
    const char* cuda;
    const char* decoder;
    int32_t status;
  };
  const Case cases[] = {
      {"no CUDA library", "/nonexistent/libcuda.so.1", FAKE_NVCUVID_LIBRARY, 4},
      {"no decoder library", FAKE_CUDA_LIBRARY, "/nonexistent/libnvcuvid.so.1", 5},
      {"CUDA library without its entry points", FAKE_NVCUVID_LIBRARY, FAKE_NVCUVID_LIBRARY, 6},
  };
  scenario.set("cuda.count 0\n");
  for (const Case& c : cases) {
    auto context = make_context("");
    context->env.cuda_library = c.cuda;
    context->env.nvcuvid_library = c.decoder;
    int32_t mode_type = -1;
    int32_t dev_cap = -1;
    // No CUDA library gives 4, no decoder gives 5, and a library that loads without the CUDA entry
    // points gives 6. Both outputs are written as 0 in every case.
    EXPECT_EQ(zov_check::DetectVideoCard_CUDA_Early_Version(*context, &mode_type, &dev_cap), c.status) << c.what;
    EXPECT_EQ(mode_type, 0) << c.what;
    EXPECT_EQ(dev_cap, 0) << c.what;
  }
}

TEST_F(NvidiaCheckTest, ErrorNamesAndCoreTable) {
  EXPECT_STREQ(zov_check::cuda_error_name(0), "CUDA_SUCCESS");
  EXPECT_STREQ(zov_check::cuda_error_name(100), "CUDA_ERROR_NO_DEVICE (no CUDA-capable devices were detected)");
  EXPECT_STREQ(zov_check::cuda_error_name(710), "CUDA_ERROR_ASSERT");
  EXPECT_STREQ(zov_check::cuda_error_name(999), "CUDA_ERROR_UNKNOWN");
  // A code absent from the table, such as 217, falls back to the not-found text.
  EXPECT_STREQ(zov_check::cuda_error_name(217), "CUDA_ERROR not found!");
  EXPECT_STREQ(zov_check::cuda_error_name(-1), "CUDA_ERROR not found!");  // the end mark is no entry

  checker_test::CapturedLog log;
  // Threshold 1 lets the error line through. The code is printed zero-padded to four digits,
  // followed by the second argument.
  zov_check::GetCheckLogger().set_threshold(1);
  zov_check::checkCudaErrors(999, 522);
  EXPECT_EQ(log.count("ERROR: __checkCudaErrors: Driver API error = 0999 \"CUDA_ERROR_UNKNOWN\" 522\n"), 1);

  const int cores[][3] = {{1, 0, 8}, {1, 3, 8}, {2, 0, 32}, {2, 1, 48}, {3, 0, 192}, {3, 5, 192}, {5, 0, 128}};
  // Known SM versions map silently, so none of them may log.
  for (const auto& row : cores) EXPECT_EQ(zov_check::ConvertSMVer2CoresDRV(row[0], row[1]), row[2]);
  EXPECT_EQ(log.count("MapSMtoCores"), 0);
  // SM 3.7 has no row: 192 is returned, and a line ending in an empty line says so.
  EXPECT_EQ(zov_check::ConvertSMVer2CoresDRV(3, 7), 192);
  EXPECT_EQ(log.count("info: _ConvertSMVer2CoresDRV: MapSMtoCores for SM 3.7 is undefined.  Default to use 192 "
                      "Cores/SM\n\n"),
            1);
}

}  // namespace

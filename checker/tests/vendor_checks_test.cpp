// The DXVA check over a fake VA-API library and fake render nodes, and the AMD check over a registry store in a
// temporary folder and a fake OpenCL library.
#include <gtest/gtest.h>
#include <va/va.h>

#include <string>

#include "checker/amd_check.h"
#include "checker/dxva_check.h"
#include "platform/gpu/va_decoders.h"
#include "platform/registry/registry_store.h"
#include "test_support.h"

namespace {

using checker_test::write_file;

// Joins the values in decimal with single spaces, so {5, 7} gives "5 7" and no values give "".
std::string profiles(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text += (text.empty() ? "" : " ") + std::to_string(value);
  return text;
}

// One table row holds the scenario text for the fake VA library, the render node to create, the
// value for windows_version_code, whether the fake VA library stays in place, and the status and
// bits the check must produce.
struct DxvaCase {
  const char* what;
  std::string scenario;
  const char* node;  // "file": renderD128 is a file, "folder": it is a folder, "": no node
  int os_code;
  bool library;
  int32_t status;
  int32_t bits;
};

TEST(DxvaCheck, StatusCodesAndDecoderBits) {
  const std::string all = profiles({VAProfileH264High, VAProfileVC1Advanced, VAProfileMPEG2Main});
  // The expected bits follow only the profiles that also have a decoding entry point. All three
  // codecs give 7, H.264 alone gives 1, and profiles without an entry point or outside those
  // codecs give 0. Rows with an empty scenario leave the fakes at their own defaults.
  const DxvaCase cases[] = {
      {"H.264, VC-1 and MPEG-2 decoders", "va.profiles " + all + "\nva.vld " + all + "\n", "file", 13, true, 0, 7},
      {"H.264 constrained baseline alone",
       "va.profiles " + profiles({VAProfileH264ConstrainedBaseline}) + "\nva.vld " +
           profiles({VAProfileH264ConstrainedBaseline}) + "\n",
       "file", 13, true, 0, 1},
      {"profiles without a decoding entry point", "va.profiles " + all + "\nva.vld " +
                                                      profiles({VAProfileVC1Simple}) + "\n",
       "file", 13, true, 0, 0},
      {"only codecs the bits do not name",
       "va.profiles " + profiles({VAProfileHEVCMain, VAProfileVP9Profile0}) + "\nva.vld " +
           profiles({VAProfileHEVCMain, VAProfileVP9Profile0}) + "\n",
       "file", 13, true, 0, 0},
      {"empty profile list", "va.profiles \n", "file", 13, true, 0, 0},
      {"no VA library", "", "file", 13, false, 9, 0},
      {"no render node", "", "", 13, true, 15, 0},
      {"render node cannot be opened", "", "folder", 13, true, 9, 0},
      {"no display", "va.display 0\n", "file", 13, true, 8, 0},
      {"initialisation refused", "va.init 1\n", "file", 13, true, 17, 0},
      {"no decoder service", "va.max_profiles 0\n", "file", 13, true, 18, 0},
      {"profile list refused", "va.query_profiles 1\n", "file", 13, true, 19, 0},
      {"before Vista there is no renderer to ask", "va.profiles " + all + "\nva.vld " + all + "\n", "file", 5, true,
       12, 0},
  };
  for (const DxvaCase& c : cases) {
    // Each row gets a new Scenario and folder, so no scenario file or render node carries into the
    // next row.
    checker_test::Scenario scenario;
    scenario.set(c.scenario);
    checker_test::TempFolder dri;
    if (std::string(c.node) == "file") write_file(dri.path() / "renderD128", "");
    if (std::string(c.node) == "folder") std::filesystem::create_directories(dri.path() / "renderD128");
    // card0 sits beside the render node in every row, so each result depends on renderD128 alone.
    write_file(dri.path() / "card0", "");  // a primary node is never used
    platform::gpu::GpuEnvironment environment = checker_test::fake_environment();
    environment.va.dri_root = dri.path().string();
    environment.windows_version_code = c.os_code;
    if (!c.library) environment.va.va_library = "/nonexistent/libva.so.2";
    zov_check::CheckerContext context(std::move(environment));
    // Because bits starts at -1, the failing rows that expect 0 show the check writes bits on
    // failure too.
    int32_t bits = -1;
    EXPECT_EQ(zov_check::DetectVideoCard_DXVA(context, &bits), c.status) << c.what;
    EXPECT_EQ(bits, c.bits) << c.what;
  }
}

TEST(DxvaCheck, SecondCallReturnsTheStoredResult) {
  checker_test::Scenario scenario;
  const std::string h264 = profiles({VAProfileH264Main});
  scenario.set("va.profiles " + h264 + "\nva.vld " + h264 + "\n");
  checker_test::TempFolder dri;
  // renderD129 is created first, yet first_render_node picks renderD128, so the choice does not
  // follow creation order.
  write_file(dri.path() / "renderD129", "");
  write_file(dri.path() / "renderD128", "");
  platform::gpu::GpuEnvironment environment = checker_test::fake_environment();
  environment.va.dri_root = dri.path().string();
  EXPECT_EQ(platform::gpu::first_render_node(dri.path().string()), (dri.path() / "renderD128").string());
  zov_check::CheckerContext context(std::move(environment));
  int32_t bits = 0;
  EXPECT_EQ(zov_check::DetectVideoCard_DXVA(context, &bits), 0);
  EXPECT_EQ(bits, 1);
  // The new scenario would refuse initialisation. Unchanged status and bits show the context
  // returns its first answer instead of asking the fakes again.
  scenario.set("va.init 1\n");  // the machine changed: the run keeps its first answer
  EXPECT_EQ(zov_check::DetectVideoCard_DXVA(context, &bits), 0);
  EXPECT_EQ(bits, 1);
}

// AMD check: a registry store in a temporary folder, the fake OpenCL library and its call trace.
class AmdCheckTest : public ::testing::Test {
 protected:
  // Writes `path` as the empty-named default value of the server key, in the 32-bit view of
  // classes_root, in a store rooted at the registry folder. An ASSERT failure here ends only this
  // helper, not the calling test.
  void register_server(const std::string& path) {
    platform::RegistryStore store(registry.path().string());
    platform::RegistryKey key;
    ASSERT_EQ(platform::create_registry_key(store, platform::RegistryHive::classes_root, zov_check::kAtiComServerKey,
                                            platform::RegistryView::view32, &key),
              platform::RegistryStatus::ok);
    ASSERT_EQ(key.set_string("", path), platform::RegistryStatus::ok);
  }
  // Each call builds a new context, so a stored answer from an earlier context never carries over.
  std::unique_ptr<zov_check::CheckerContext> make_context() {
    platform::gpu::GpuEnvironment environment = checker_test::fake_environment();
    environment.registry_root = registry.path().string();
    return std::make_unique<zov_check::CheckerContext>(std::move(environment));
  }
  checker_test::TempFolder registry;
  checker_test::Scenario scenario;
};

// One AMD platform whose queries all succeed. Rows append a later line for one key to change a
// single answer, and they expect that later line to take effect.
const char kAmdGpu[] =
    "cl.platforms 1\ncl.0.vendor Advanced Micro Devices, Inc.\ncl.0.cpu 1\ncl.0.all 2\ncl.0.info_a 5\ncl.0.info_b 9\n";

struct AmdCase {
  const char* what;
  std::string scenario;
  int32_t filter_type;
};

// The server is registered once, and only the scenario and context change between rows. The last
// row expects 7 from a non-AMD vendor because that platform comes last.
TEST_F(AmdCheckTest, OpenClQueriesDecide) {
  register_server(FAKE_INPROC_SERVER_LIBRARY);
  const AmdCase cases[] = {
      {"AMD GPU answering both queries", kAmdGpu, 7},
      {"first answer zero", std::string(kAmdGpu) + "cl.0.info_a 0\n", 0},
      {"second answer zero", std::string(kAmdGpu) + "cl.0.info_b 0\n", 0},
      {"device query error", std::string(kAmdGpu) + "cl.0.info_result -30\n", 0},
      {"no CPU device makes the CPU count fail", std::string(kAmdGpu) + "cl.0.cpu 0\n", 0},
      {"no GPU device", std::string(kAmdGpu) + "cl.0.all 1\n", 0},
      {"GPU list refused", std::string(kAmdGpu) + "cl.0.gpu_result -1\n", 0},
      {"no platform", "cl.platforms 0\n", 0},
      {"platform list refused", "cl.platform_ids_result -1001\n", 0},
      {"vendor query error", std::string(kAmdGpu) + "cl.0.vendor_result -30\n", 0},
      {"vendor text over 100 bytes", std::string(kAmdGpu) + "cl.0.vendor " + std::string(120, 'V') + "\n", 0},
      {"a non-AMD last platform is used", "cl.platforms 2\ncl.0.vendor Intel(R) Corporation\n"
                                          "cl.1.vendor Mesa\ncl.1.cpu 1\ncl.1.all 3\ncl.1.info_a 1\ncl.1.info_b 1\n",
       7},
  };
  for (const AmdCase& c : cases) {
    scenario.set(c.scenario);
    auto context = make_context();
    EXPECT_EQ(zov_check::get_ati_filter_type(*context), c.filter_type) << c.what;
  }
}

TEST_F(AmdCheckTest, WalkStopsAtTheAmdPlatform) {
  register_server(FAKE_INPROC_SERVER_LIBRARY);
  // AMD is platform 1 of three. The trace must show that platform 2 is never queried, while
  // platform 1 gets the CPU count, the all-device count, one GPU id and two device-info queries.
  scenario.set("cl.platforms 3\ncl.0.vendor Intel(R) Corporation\ncl.1.vendor Advanced Micro Devices, Inc.\n"
               "cl.1.cpu 1\ncl.1.all 2\ncl.1.info_a 1\ncl.1.info_b 1\ncl.2.vendor Other\n");
  scenario.trace();
  auto context = make_context();
  EXPECT_EQ(zov_check::detect_ati_filter_type(*context), 7);
  const std::string calls = scenario.traced();
  EXPECT_NE(calls.find("clGetPlatformInfo 1 0x903"), std::string::npos);
  EXPECT_EQ(calls.find("clGetPlatformInfo 2"), std::string::npos) << calls;
  EXPECT_NE(calls.find("clGetDeviceIDs 1 2 0\n"), std::string::npos) << calls;           // CPU count
  EXPECT_NE(calls.find("clGetDeviceIDs 1 4294967295 0\n"), std::string::npos) << calls;  // all devices
  EXPECT_NE(calls.find("clGetDeviceIDs 1 4 1\n"), std::string::npos) << calls;           // one GPU id
  EXPECT_NE(calls.find("clGetDeviceInfo 200 0x10010 4\nclGetDeviceInfo 200 0x10011 4\n"), std::string::npos)
      << calls;
}

TEST_F(AmdCheckTest, ServerMustBeRegisteredAndLoadable) {
  struct Case {
    const char* what;
    const char* registered;  // null: no key
    std::string path;
  };
  const Case cases[] = {
      {"nothing registered", nullptr, ""},
      {"registered library missing", "/nonexistent/amd_server.so", ""},
      {"path longer than the value buffer", "long", ""},
      {"registered and loadable", FAKE_INPROC_SERVER_LIBRARY, FAKE_INPROC_SERVER_LIBRARY},
  };
  for (const Case& c : cases) {
    // Removing and recreating the folder gives each row an empty store, so no key from a previous
    // row remains.
    std::filesystem::remove_all(registry.path());  // an empty store for every case
    std::filesystem::create_directories(registry.path());
    if (c.registered != nullptr) {
      std::string path = c.registered;
      // The row named "long" registers a 304-character path made of a slash, 300 x and ".so".
      if (path == "long") path = "/" + std::string(300, 'x') + ".so";
      register_server(path);
    }
    scenario.set(kAmdGpu);
    // trace() empties the trace file for each row, so an empty trace means this row's check made
    // no OpenCL call.
    scenario.trace();
    auto context = make_context();
    EXPECT_EQ(zov_check::get_ati_com_server_path(*context), c.path) << c.what;
    EXPECT_EQ(zov_check::detect_ati_filter_type(*context), c.path.empty() ? 0 : 7) << c.what;
    if (c.path.empty()) {
      EXPECT_EQ(scenario.traced(), "") << c.what << ": OpenCL is not touched";
    }
  }
}

TEST_F(AmdCheckTest, RepeatedWordReusesTheStoredValue) {
  register_server(FAKE_INPROC_SERVER_LIBRARY);
  scenario.set(kAmdGpu);
  scenario.trace();
  auto context = make_context();
  // The log is captured after the context is built, so only lines from the two calls below are
  // counted.
  checker_test::CapturedLog log;
  EXPECT_EQ(zov_check::get_ati_filter_type(*context), 7);
  const std::string calls = scenario.traced();
  EXPECT_EQ(zov_check::get_ati_filter_type(*context), 7);
  // An unchanged trace means the second call made no OpenCL call, yet the filter-type line is
  // still logged for both calls.
  EXPECT_EQ(scenario.traced(), calls);
  EXPECT_EQ(log.count("info: get_ati_filter_type: filter_type 7\n"), 2);
  EXPECT_TRUE(context->ati.opencl.is_open()) << "OpenCL stays loaded";
}

TEST_F(AmdCheckTest, MissingOpenClGivesZero) {
  register_server(FAKE_INPROC_SERVER_LIBRARY);
  auto context = make_context();
  // The path changes after the context is built, so it only matters if OpenCL is loaded during the
  // call below.
  context->env.opencl_library = "/nonexistent/libOpenCL.so.1";
  EXPECT_EQ(zov_check::get_ati_filter_type(*context), 0);
}

}  // namespace

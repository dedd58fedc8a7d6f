// The Quick Sync processor rules (signature windows, brand model part, the model list) and the Media SDK session
// test through a replaced dispatcher table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "checker/card_survey.h"
#include "checker/intel_check.h"
#include "checker/quick_sync_cpu_list.h"
#include "test_support.h"

namespace {

using zov_check::IsQuickSyncCpuBrand;

// Builds a context whose processor identity is emulated from `signature` and `brand`. `os_code`
// goes to windows_version_code; 7 is the before-Vista value that fails every processor.
zov_check::CheckerContext context_with_cpu(uint32_t signature, const std::string& brand, int os_code = 13) {
  platform::gpu::GpuEnvironment environment = checker_test::fake_environment();
  environment.cpuid = platform::gpu::emulated_cpuid(signature, brand);
  environment.windows_version_code = os_code;
  return zov_check::CheckerContext(std::move(environment));
}

TEST(QuickSyncCpu, SignatureWindowsExcludeTheirBounds) {
  const struct {
    uint32_t signature;
    bool supported;
  } cases[] = {
      {0x206A0, false}, {0x206A1, true},  {0x206A7, true},  {0x206AF, true},  {0x206B0, false},
      {0x306A0, false}, {0x306A9, true},  {0x306B0, false}, {0x306C0, false}, {0x306C3, true},
      {0x306CF, true},  {0x306D0, false}, {0x40651, false}, {0x506E3, false}, {0xFFFFFFFF, false},
  };
  // Each window is probed just below, at its first and last members and just above: 0x206A0 is
  // out, 0x206A1 and 0x206AF are in, 0x206B0 is out. With an empty brand nothing can rescue a
  // signature outside the windows.
  for (const auto& c : cases) {
    zov_check::CheckerContext context = context_with_cpu(c.signature, "");
    zov_check::IntelCPUInfo info;
    EXPECT_EQ(zov_check::IsIntelMediaSDKSupport(context, info), c.supported) << std::hex << c.signature;
    // The signature is stored even when it fails, as its bit pattern read as signed, so 0xFFFFFFFF
    // is kept as -1.
    EXPECT_EQ(info.nProcessorSignature, static_cast<int32_t>(c.signature));
    EXPECT_EQ(info.supported, c.supported);
    EXPECT_EQ(info.strCPUBrand, "");  // an empty brand: only the signature decides
  }
}

TEST(QuickSyncCpu, BrandModelPartRules) {
  const struct {
    const char* brand;
    const char* model;
    bool listed;
  } cases[] = {
      {"Intel(R) Core(TM) i5-4200U CPU @ 1.60GHz", "Core(TM) i5-4200U CPU", true},
      {"Intel(R) Celeron(R) CPU  J1900  @ 1.99GHz", "Celeron(R) CPU J1900", true},
      {"       Intel(R) Core(TM) i7-4770K CPU @ 3.50GHz", "Core(TM) i7-4770K CPU", true},
      {"Intel(R) Core(TM) i7-4770 CPU", "Core(TM) i7-4770 CPU", true},  // no "@": to the end
      {"Intel(R) Xeon(R) CPU E3-1275 v3 @ 3.50GHz", "Xeon(R) CPU E3-1275 v3", true},
      {"Intel(R) Pentium(R) CPU G3258 @ 3.20GHz", "Pentium(R) CPU G3258", true},
      {"Intel(R) Atom(TM) CPU Z3770 @ 1.46GHz", "Atom(TM) CPU Z3770", true},
      {"Intel(R) Core(TM) M-5Y10 CPU @ 0.80GHz", "Core(TM) M-5Y10 CPU", true},
      {"Intel(R) Core(TM) i7-4940MX CPU Extreme Edition @ 3.10GHz", "Core(TM) i7-4940MX CPU Extreme Edition", true},
      {"Intel(R) @Core(TM) i5-4200U CPU", "@Core(TM) i5-4200U CPU", true},  // "@" too early: kept
      {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "Core(TM) i7-8700 CPU", false},
      {"Intel(R) Core(TM) i5-4200 CPU @ 2.00GHz", "Core(TM) i5-4200 CPU", false},
      {"AMD EPYC 7B13 64-Core Processor", "or", false},  // the "e" of "Core" counts as a letter of "Intel"
      {"AMD Ryzen 7", "", false},
      {"Intel(R)", "", false},
      {"", "", false},
  };
  // In these cases the model part drops "Intel(R) " and leading blanks, ends before " @" and folds
  // blank runs, so "CPU  J1900  @" gives "CPU J1900". Only that part is looked up, so an unlisted
  // i7-8700 or the near miss i5-4200 is rejected.
  for (const auto& c : cases) {
    EXPECT_EQ(zov_check::quick_sync_model_part(c.brand), c.model) << c.brand;
    EXPECT_EQ(IsQuickSyncCpuBrand(c.brand), c.listed) << c.brand;
  }
}

TEST(QuickSyncCpu, BrandDecidesWhenTheSignatureDoesNot) {
  // 0x40651 lies outside every window, so the listed brand alone makes the processor qualify.
  zov_check::CheckerContext context = context_with_cpu(0x40651, "  Intel(R) Core(TM) i5-4200U CPU @ 1.60GHz");
  zov_check::IntelCPUInfo info;
  checker_test::CapturedLog log;
  EXPECT_TRUE(zov_check::IsIntelMediaSDKSupport(context, info));
  // The stored brand loses its leading blanks, while the log line shows it as received. The
  // signature is logged in hex without a prefix.
  EXPECT_EQ(info.strCPUBrand, "Intel(R) Core(TM) i5-4200U CPU @ 1.60GHz");
  EXPECT_EQ(log.count("info: IntelCPUInfo::IsIntelMediaSDKSupport: nProcessorSignature = 40651 \n"), 1);
  EXPECT_EQ(log.count("strCPUBrand =   Intel(R) Core(TM) i5-4200U CPU @ 1.60GHz \n"), 1);

  // With code 7 even a signature inside a window fails. The function returns before writing into
  // the info object, so its signature keeps its initial -1.
  zov_check::CheckerContext xp = context_with_cpu(0x306A9, "", 7);
  zov_check::IntelCPUInfo before_vista;
  EXPECT_FALSE(zov_check::IsIntelMediaSDKSupport(xp, before_vista)) << "before Vista no processor qualifies";
  EXPECT_EQ(before_vista.nProcessorSignature, -1) << "and the object is left unchanged";
}

TEST(QuickSyncCpu, ModelListIsComplete) {
  // The total byte size is pinned, so adding, removing or widening a slot fails here first.
  EXPECT_EQ(sizeof zov_check::QuickSyncCpuList, 14157u);
  EXPECT_STREQ(zov_check::QuickSyncCpuList[0], "Core(TM) M-5Y10 CPU");
  EXPECT_STREQ(zov_check::QuickSyncCpuList[362], "Core(TM) i3-2105 CPU");
  std::set<std::string> distinct;
  int core = 0, pentium = 0, xeon = 0, celeron = 0, atom = 0, m5y = 0;
  for (const auto& slot : zov_check::QuickSyncCpuList) {
    const std::string text(slot);
    EXPECT_LE(text.size(), 38u);
    // Each slot must be zero-filled after its text up to the full slot width, not merely
    // terminated.
    for (size_t i = text.size(); i < zov_check::kQuickSyncCpuSlotSize; ++i) EXPECT_EQ(slot[i], '\0') << text;
    distinct.insert(text);
    core += text.rfind("Core(TM)", 0) == 0;
    pentium += text.rfind("Pentium(R)", 0) == 0;
    xeon += text.rfind("Xeon(R)", 0) == 0;
    celeron += text.rfind("Celeron(R)", 0) == 0;
    atom += text.rfind("Atom(TM)", 0) == 0;
    m5y += text.find("M-5Y") != std::string::npos;
  }
  // The prefix counts add up to 291 + 22 + 22 + 19 + 9 = 363 while only 359 texts are distinct, so
  // some models appear more than once. The M-5Y names are also counted among Core(TM).
  EXPECT_EQ(distinct.size(), 359u);
  EXPECT_EQ(core, 291);
  EXPECT_EQ(pentium, 22);
  EXPECT_EQ(xeon, 22);
  EXPECT_EQ(celeron, 19);
  EXPECT_EQ(atom, 9);
  EXPECT_EQ(m5y, 3);
  for (const char* model : {"Core(TM) i5-4200U CPU", "Xeon(R) CPU E3-1275 v3", "Pentium(R) CPU G3258",
                            "Celeron(R) CPU J1900", "Atom(TM) CPU Z3770"}) {
    EXPECT_EQ(distinct.count(model), 1u) << model;
  }
}

// A replaceable Media SDK dispatcher driven by the test.
struct FakeMfx {
  // `init_status` is both what init returns and whether a session handle is handed out.
  // `implementation` and `version` are what the queries report. The counters show how many
  // sessions were opened and closed.
  int32_t init_status = 0;
  uint32_t implementation = 0x202;
  platform::gpu::MfxApiVersion version{1, 19};
  bool throw_on_init = false;
  int init_calls = 0;
  int close_calls = 0;
};
// A global, because the table's lambdas cannot capture. Each test must reset it, which SetUp and
// the case loops do.
FakeMfx g_mfx;

// The entries are, in order, init, implementation query, version query and close. Init counts a
// call even when it throws, and yields the non-null handle 0x3000 only on status 0.
const platform::gpu::MfxFunctions kFakeMfxTable{
    [](uint32_t, const platform::gpu::MfxApiVersion*, platform::gpu::MfxSessionHandle* session) -> int32_t {
      ++g_mfx.init_calls;
      if (g_mfx.throw_on_init) throw std::runtime_error("dispatcher failure");
      *session = g_mfx.init_status == 0 ? reinterpret_cast<void*>(0x3000) : nullptr;
      return g_mfx.init_status;
    },
    [](platform::gpu::MfxSessionHandle, uint32_t* impl) -> int32_t {
      *impl = g_mfx.implementation;
      return 0;
    },
    [](platform::gpu::MfxSessionHandle, platform::gpu::MfxApiVersion* version) -> int32_t {
      *version = g_mfx.version;
      return 0;
    },
    [](platform::gpu::MfxSessionHandle) -> int32_t {
      ++g_mfx.close_calls;
      return 0;
    },
};

class MediaSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets first, since an earlier test may have left a throwing or failing dispatcher behind.
    g_mfx = FakeMfx();
    sysfs.set_pci_ids(checker_test::test_pci_ids());
    sysfs.add(checker_test::FakeDevice{"0000:00:01.0", 0x1002, 0x67df, false, "amdgpu"});  // disabled: no adapter
    // With the first device disabled, the Intel device is adapter 0 and the NVIDIA one adapter 1,
    // the numbering the mode-type cases rely on.
    sysfs.add(checker_test::FakeDevice{"0000:00:02.0", 0x8086, 0x0412, true, "i915"});
    sysfs.add(checker_test::FakeDevice{"0000:01:00.0", 0x10de, 0x11c0, true, "nvidia"});
    sysfs.set_kernel_release("6.1.0-18-amd64");
  }
  std::unique_ptr<zov_check::CheckerContext> make_context() {
    platform::gpu::GpuEnvironment environment = checker_test::fake_environment();
    sysfs.apply(&environment);
    // The table is installed before the context is built, so every session the run opens goes
    // through it.
    environment.mfx = &kFakeMfxTable;
    auto context = std::make_unique<zov_check::CheckerContext>(std::move(environment));
    zov_check::DetectAllVideoCardInfos(*context);  // the run's display survey, which the adapter test reads
    return context;
  }
  checker_test::FakeSysfs sysfs;
};

TEST_F(MediaSdkTest, ModeTypeFollowsTheSessionAndTheAdapter) {
  const struct {
    const char* what;
    int32_t init_status;
    uint32_t implementation;
    int32_t mode_type;
  } cases[] = {
      {"hardware on adapter 0, an Intel one", 0, 0x202, 0x103},
      {"hardware on adapter 1, an NVIDIA one", 0, 0x205, 0},
      {"hardware on adapter 2, which does not exist", 0, 0x206, 0},
      {"an implementation value that names no adapter", 0, 0x204, 0},
      {"no session", -3, 0x202, 0},
  };
  // Only 0x202 with a session gives 0x103. Per the case texts, 0x205 and 0x206 name adapters 1 and
  // 2 and 0x204 names none. An NVIDIA adapter, an absent adapter, an unnamed one or a failed init
  // all give 0.
  for (const auto& c : cases) {
    g_mfx = FakeMfx();
    g_mfx.init_status = c.init_status;
    g_mfx.implementation = c.implementation;
    auto context = make_context();
    EXPECT_EQ(zov_check::intel_common::get_mode_type(*context), c.mode_type) << c.what;
  }
}

TEST_F(MediaSdkTest, LogLinesAndStoredResult) {
  auto context = make_context();
  checker_test::CapturedLog log;
  EXPECT_EQ(zov_check::intel_common::get_mode_type(*context), 0x103);
  // `imp` is the implementation value in decimal (0x202 = 514), and the API level is version 1.19
  // as major.minor.
  EXPECT_EQ(log.count("intel_common::get_best_hardware_apiversion: Intel Media SDK. imp = 514, API Level: 1.19\n"),
            1);
  EXPECT_EQ(log.count("intel_common::DetectIntelCardAttachedMonitor: Des - Intel Xeon E3-1200 v3/4th Gen Core "
                      "Processor Integrated Graphics Controller Ven - 8086 \n"),
            1);
  EXPECT_EQ(log.count("DriverVer - 6.1.0.18 \n"), 1);
  EXPECT_EQ(log.count("intel_common::init_mfx_session: - before init - 0 \n"), 1);
  EXPECT_EQ(log.count("intel_common::init_mfx_session: - after init - 0 \n"), 1);
  EXPECT_EQ(g_mfx.init_calls, 2);   // the probe session, then the run's session
  EXPECT_EQ(g_mfx.close_calls, 1);  // the probe session only: the run's session stays open
  EXPECT_EQ(zov_check::intel_common::get_mode_type(*context), 0x103);
  EXPECT_EQ(g_mfx.init_calls, 2) << "decided once per run";
  // Destroying the context closes the run's session, which brings the close count to 2.
  context.reset();
  EXPECT_EQ(g_mfx.close_calls, 2) << "the run's session closes with the run";

  g_mfx = FakeMfx();
  g_mfx.init_status = -3;
  auto failing = make_context();
  checker_test::CapturedLog failure_log;
  // A failed init logs its status, and the session steps after it are never logged.
  EXPECT_EQ(zov_check::intel_common::get_mode_type(*failing), 0);
  EXPECT_EQ(failure_log.count("Intel Media SDK. MFXInit Fail -3\n"), 1);
  EXPECT_EQ(failure_log.count("before init"), 0);
}

TEST_F(MediaSdkTest, RaisedErrorIsNotStored) {
  g_mfx.throw_on_init = true;
  auto context = make_context();
  // The exception yields 0 for this call but stores nothing. The next call, with a healthy
  // dispatcher, therefore opens a session and gets 0x103.
  EXPECT_EQ(zov_check::intel_common::get_mode_type(*context), 0);
  g_mfx.throw_on_init = false;
  EXPECT_EQ(zov_check::intel_common::get_mode_type(*context), 0x103) << "the next call tries again";
}

}  // namespace

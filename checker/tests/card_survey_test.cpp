// The display-card survey over fake sysfs trees: counts, index gaps, vendor rules and the CUDA capability pass.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "checker/card_survey.h"
#include "test_support.h"

namespace {

using checker_test::FakeDevice;
using checker_test::FakeSysfs;

// One CardInfoEntry read back by its byte offsets.
struct Entry {
  // The int32 at byte 0 of the entry.
  int32_t index;
  // Text at byte 4, at most 528 bytes.
  std::string description;
  // Text at byte 532, at most 260 bytes.
  std::string driver_version;
  // Text at byte 792, at most 260 bytes, ending the 1052-byte entry.
  std::string capability;
  // True only when every one of the entry's 1052 bytes is zero.
  bool all_zero;
};

int32_t read_i32(const uint8_t* at) {
  // Little-endian; the top byte is widened to unsigned before the 24-bit shift so the shift cannot
  // overflow int.
  return static_cast<int32_t>(at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24));
}

std::string read_text(const uint8_t* at, size_t limit) {
  // Stops at the first NUL or at the limit, so an unterminated field still reads safely.
  return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), limit));
}

std::vector<Entry> read_entries(const std::vector<uint8_t>& buffer) {
  std::vector<Entry> entries;
  // Steps in whole 1052-byte entries; a trailing partial entry is ignored.
  for (size_t at = 0; at + 1052 <= buffer.size(); at += 1052) {
    const uint8_t* e = buffer.data() + at;
    Entry entry{read_i32(e), read_text(e + 4, 528), read_text(e + 532, 260), read_text(e + 792, 260), true};
    for (size_t i = 0; i < 1052; ++i) entry.all_zero = entry.all_zero && e[i] == 0;
    entries.push_back(entry);
  }
  return entries;
}

class CardSurveyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sysfs.set_pci_ids(checker_test::test_pci_ids());
    sysfs.set_kernel_release("6.1.0-18-amd64");
    sysfs.set_module_version("nvidia", "9.18.13.4043");
  }

  // Runs count pass and fill pass like the cardinfo handler does; returns the entries.
  std::vector<Entry> survey(zov_check::CheckerContext& context, int* count) {
    zov_check::DetectAllVideoCardInfos(context);
    // The count pass with a null buffer must report success and set the entry count.
    EXPECT_EQ(zov_check::GetVideoCardInfoEx(context, nullptr, count), 1);
    // The buffer is filled with 0xEE, not zero, so an entry the checker leaves unwritten fails the
    // all_zero checks.
    std::vector<uint8_t> buffer(static_cast<size_t>(*count) * 1052, 0xEE);
    // The fill pass is skipped for zero cards, and the empty buffer gives no entries.
    if (*count > 0) {
      EXPECT_EQ(zov_check::GetVideoCardInfoEx(context, buffer.data(), count), 1);
    }
    return read_entries(buffer);
  }

  // Defaults to a non-Intel processor, so Intel devices are listed only through the Iris rule
  // unless a test supplies another signature.
  std::unique_ptr<zov_check::CheckerContext> make_context(uint32_t cpu_signature = 0xA00F11,
                                                          const std::string& brand = "AMD EPYC 7B13") {
    platform::gpu::GpuEnvironment environment = checker_test::fake_environment();
    sysfs.apply(&environment);
    environment.cpuid = platform::gpu::emulated_cpuid(cpu_signature, brand);
    auto context = std::make_unique<zov_check::CheckerContext>(std::move(environment));
    // Fresh processor info per context, so the processor test's result from one survey does not
    // reach the next.
    context->intel_cpu = std::make_unique<zov_check::IntelCPUInfo>();
    return context;
  }

  FakeSysfs sysfs;
  checker_test::Scenario scenario;
};

TEST_F(CardSurveyTest, DisabledDevicesKeepTheirPositions) {
  sysfs.add(FakeDevice{"0000:00:01.0", 0x10de, 0x11c0, true, "nvidia"});
  sysfs.add(FakeDevice{"0000:00:02.0", 0x1002, 0x67df, false, "amdgpu"});
  sysfs.add(FakeDevice{"0000:00:03.0", 0x1a03, 0x2000, true, "ast"});
  // Class 0x020000 is not a display class, so the device is neither counted nor listed.
  sysfs.add(FakeDevice{"0000:00:04.0", 0x8086, 0x1533, true, "igb", 0x020000});  // a network card: not listed
  // cuInit returns 100, the table's no-device code, so no capability text is filled in.
  scenario.set("cuda.init 100\n");
  auto context = make_context();
  checker_test::CapturedLog log;
  int count = -1;
  const std::vector<Entry> entries = survey(*context, &count);
  // The disabled AMD card is counted in Cards but not listed.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(log.count("info: GetVideoCardInfoEx:  Cards = 3, Enables = 2\n"), 1);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].index, 0);
  EXPECT_EQ(entries[0].description, "NVIDIA GeForce GTX 660");
  EXPECT_EQ(entries[0].driver_version, "9.18.13.4043");
  // Listed entries keep their PCI walk position, so the gap left by the disabled card shows as
  // index 2.
  EXPECT_EQ(entries[1].index, 2);
  EXPECT_EQ(entries[1].description, "ASPEED Technology, Inc. ASPEED Graphics Family");
  EXPECT_EQ(entries[1].driver_version, "6.1.0-18-amd64");  // built into the kernel: the kernel's release
  // The disabled AMD card adds no vendor flag.
  EXPECT_EQ(context->vendor_flags, zov_check::kVendorNvidia);
  EXPECT_EQ(context->video_controllers.size(), 3u);  // the controller list holds disabled ones too
}

TEST_F(CardSurveyTest, IntelWithoutQuickSyncEndsTheWalk) {
  struct Case {
    bool intel_first;
    uint32_t expected_flags;
  };
  // Runs once with the Intel device sorted before the NVIDIA one (bus 00 before 01) and once after
  // it (bus 02).
  for (const Case c : {Case{true, 0u}, Case{false, zov_check::kVendorNvidia}}) {
    FakeSysfs tree;
    tree.set_pci_ids(checker_test::test_pci_ids());
    tree.add(FakeDevice{c.intel_first ? "0000:00:02.0" : "0000:02:00.0", 0x8086, 0x0412, true, "i915"});
    tree.add(FakeDevice{"0000:01:00.0", 0x10de, 0x11c0, true, "nvidia"});
    platform::gpu::GpuEnvironment environment = checker_test::fake_environment();
    tree.apply(&environment);
    zov_check::CheckerContext context(std::move(environment));
    context.intel_cpu = std::make_unique<zov_check::IntelCPUInfo>();
    scenario.set("cuda.init 100\n");
    int count = 0;
    const std::vector<Entry> entries = survey(context, &count);
    // The count pass reports both cards even when the walk later stops at the Intel device.
    ASSERT_EQ(entries.size(), 2u);
    const Entry& intel = c.intel_first ? entries[0] : entries[1];
    EXPECT_EQ(intel.index, c.intel_first ? 0 : 1);
    EXPECT_EQ(intel.description, "Intel Xeon E3-1200 v3/4th Gen Core Processor Integrated Graphics Controller");
    EXPECT_EQ(intel.driver_version, "");
    if (c.intel_first) {
      // The NVIDIA entry behind the stop stays zeroed rather than keeping the 0xEE fill.
      EXPECT_TRUE(entries[1].all_zero) << "entries behind the stop stay zero";
    } else {
      EXPECT_EQ(entries[0].description, "NVIDIA GeForce GTX 660");
      EXPECT_EQ(entries[0].index, 0);
    }
    // Intel first: the stop happens before NVIDIA sets its flag, and the Intel device adds none.
    // Intel last: the NVIDIA flag set earlier survives.
    EXPECT_EQ(context.vendor_flags, c.expected_flags) << "intel first: " << c.intel_first;
    EXPECT_EQ(context.intel_cpu->nProcessorSignature, 0xA00F11);  // the processor test ran for the Intel device
  }
}

TEST_F(CardSurveyTest, IntelListedByIrisOrByItsProcessor) {
  // An Iris device is listed and flagged as Intel even on the default non-Intel processor.
  sysfs.add(FakeDevice{"0000:00:02.0", 0x8086, 0x0d26, true, "i915"});  // Iris Pro
  auto context = make_context();
  int count = 0;
  std::vector<Entry> entries = survey(*context, &count);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].description, "Intel Iris Pro Graphics 5200");
  EXPECT_EQ(entries[0].driver_version, "6.1.0-18-amd64");
  EXPECT_EQ(context->vendor_flags, zov_check::kVendorIntel);

  FakeSysfs plain;
  plain.set_pci_ids(checker_test::test_pci_ids());
  plain.add(FakeDevice{"0000:00:02.0", 0x8086, 0x0412, true, "i915"});
  platform::gpu::GpuEnvironment environment = checker_test::fake_environment();
  plain.apply(&environment);
  // A Haswell signature and brand, so the plain integrated device qualifies through the processor
  // table.
  environment.cpuid = platform::gpu::emulated_cpuid(0x306C3, "Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz");
  zov_check::CheckerContext haswell(std::move(environment));
  haswell.intel_cpu = std::make_unique<zov_check::IntelCPUInfo>();
  entries = survey(haswell, &count);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].index, 0);
  EXPECT_EQ(haswell.vendor_flags, zov_check::kVendorIntel);
}

TEST_F(CardSurveyTest, VendorWordsAreCaseSensitiveSubstrings) {
  // A vendor name with no known vendor, yet its description contains "ATI", so the substring match
  // sets the AMD flag.
  sysfs.add(FakeDevice{"0000:00:05.0", 0x5abc, 0x0001, true, ""});  // "NATIONAL ..." holds "ATI"
  sysfs.add(FakeDevice{"0000:00:06.0", 0x1b36, 0x0100, true, "qxl"});
  auto context = make_context();
  int count = 0;
  const std::vector<Entry> entries = survey(*context, &count);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].description, "NATIONAL Display Works Panel Controller");
  EXPECT_EQ(entries[0].driver_version, "");  // no driver bound
  EXPECT_EQ(entries[1].description, "Red Hat, Inc. QXL paravirtual graphic card");
  EXPECT_EQ(context->vendor_flags, zov_check::kVendorAmd);

  zov_check::CheckerContext flags_only(checker_test::fake_environment());
  // Lower-case words match nothing: the vendor test is case-sensitive.
  zov_check::UpdateVendorFlags(flags_only, "nvidia amd intel ati");
  EXPECT_EQ(flags_only.vendor_flags, 0u);
  // Several vendor words in one text set several flags.
  zov_check::UpdateVendorFlags(flags_only, "NVIDIA with Intel inside");
  EXPECT_EQ(flags_only.vendor_flags, zov_check::kVendorNvidia | zov_check::kVendorIntel);
}

TEST_F(CardSurveyTest, IdenticalNvidiaCardsBothGetTheCapability) {
  sysfs.add(FakeDevice{"0000:01:00.0", 0x10de, 0x11c0, true, "nvidia"});
  sysfs.add(FakeDevice{"0000:02:00.0", 0x10de, 0x11c0, true, "nvidia"});
  // The driver reports two different devices, yet both PCI entries share one description and both
  // are expected to carry 3.0.
  scenario.set("cuda.count 2\ncuda.0.name GeForce GTX 660\ncuda.0.cc 3 0\n"
               "cuda.1.name Quadro K2000\ncuda.1.cc 3 5\n");
  auto context = make_context();
  checker_test::CapturedLog log;
  int count = 0;
  const std::vector<Entry> entries = survey(*context, &count);
  ASSERT_EQ(entries.size(), 2u);
  for (const Entry& entry : entries) {
    EXPECT_EQ(entry.description, "NVIDIA GeForce GTX 660");
    EXPECT_EQ(entry.capability, "3.0");
  }
  EXPECT_EQ(log.count("GetVideoCardInfoEx:  NVIDIA GeForce GTX 660  - 9.18.13.4043 - 3.0\n"), 2);
  // The survey leaves the context's CUDA library open, unlike DetectVideoCard_CUDA, which closes
  // it.
  EXPECT_TRUE(context->nvidia.cuda.is_open()) << "the CUDA libraries stay loaded after the survey";
}

TEST_F(CardSurveyTest, CapabilityStaysEmptyWhenCudaFails) {
  sysfs.add(FakeDevice{"0000:01:00.0", 0x10de, 0x11c0, true, "nvidia"});
  // A failing cuInit leaves the capability empty even though the device data exists.
  scenario.set("cuda.init 100\ncuda.count 1\ncuda.0.name GeForce GTX 660\ncuda.0.cc 3 0\n");
  auto context = make_context();
  int count = 0;
  std::vector<Entry> entries = survey(*context, &count);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].capability, "");

  // Here init succeeds but the capability query returns error 1, and the field still stays empty.
  scenario.set("cuda.count 1\ncuda.0.name GeForce GTX 660\ncuda.0.cc_result 1\n");
  auto second = make_context();
  entries = survey(*second, &count);
  EXPECT_EQ(entries[0].capability, "");
}

TEST_F(CardSurveyTest, DriverVersionComesFromTheControllerList) {
  auto context = make_context();
  EXPECT_EQ(zov_check::GetDriverVersionByName(*context, "NVIDIA GeForce GTX 660"), "");  // empty list
  context->video_controllers = {{"AMD Radeon", "1.0"}, {"NVIDIA GeForce GTX 660 Ti", "2.0"},
                                {"NVIDIA GeForce GTX 660", "3.0"}};
  // The first controller whose name contains the query wins, so the "Ti" entry is found before the
  // exact match.
  EXPECT_EQ(zov_check::GetDriverVersionByName(*context, "NVIDIA GeForce GTX 660"), "2.0");  // first containing it
  // The name lookup is case-sensitive, so lower-case "nvidia" matches nothing.
  EXPECT_EQ(zov_check::GetDriverVersionByName(*context, "nvidia"), "");
}

TEST_F(CardSurveyTest, UnreadablePciTreeReportsNoSurvey) {
  platform::gpu::GpuEnvironment environment = checker_test::fake_environment();
  // A root that does not exist makes the PCI walk fail.
  environment.pci.sysfs_root = "/nonexistent-zov-sysfs";
  zov_check::CheckerContext context(std::move(environment));
  zov_check::DetectAllVideoCardInfos(context);
  EXPECT_TRUE(context.video_controllers.empty());
  int count = 7;
  EXPECT_EQ(zov_check::GetVideoCardInfoEx(context, nullptr, &count), 0);
  // On failure the count is left as it was, which the preset 7 shows.
  EXPECT_EQ(count, 7);
}

}  // namespace

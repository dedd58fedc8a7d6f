// The PCI display survey (names, order, enabled state, driver versions), the stand-in processor and the library
// holder, over fake trees in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/gpu/cpuid.h"
#include "platform/gpu/dynamic_library.h"
#include "platform/gpu/pci_display_survey.h"

namespace {

namespace fs = std::filesystem;
using platform::gpu::describe_pci_device;

// Each test gets a fresh temporary folder holding a small pci.ids and whatever sysfs files it
// writes; TearDown removes all of it.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern string must be writable and
    // then holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "zovgpu-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // The lines cover the lookup rules: a comment, a double-tab subsystem line, device names with
    // and without brackets, an empty bracket pair, and the class section that ends the vendors.
    write("pci.ids",
          "# comment\n"
          "10de  NVIDIA Corporation\n"
          "\t11c0  GK106 [GeForce GTX 660]\n"
          "\t\t10de 0995  sub-device that must not match\n"
          "\t1c82  GP107 [GeForce GTX 1050 Ti]\n"
          "\t2504  GA106 [GeForce RTX 3060 Lite Hash Rate]\n"
          "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
          "\t6779  Caicos [Radeon HD 6450/7450/8450 / R5 230 OEM]\n"
          "8086  Intel Corporation\n"
          "\t0412  Xeon E3-1200 v3/4th Gen Core Processor Integrated Graphics Controller\n"
          "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
          "1234  Technical Corp.\n"
          "\t1111  QEMU Virtual Video Controller\n"
          "\t2222  []\n"
          "C 03  Display controller\n"
          "\t00  VGA compatible controller\n");
  }
  void TearDown() override { fs::remove_all(root); }

  // Creates the parent folders first, so any relative path can be written.
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << text;
  }
  // Writes one fake PCI function under sys/bus/pci/devices; a null enable leaves that file out,
  // and a null driver leaves the function unbound.
  void device(const std::string& address, const char* class_code, const char* vendor, const char* id,
              const char* enable, const char* driver) {
    const fs::path dir = fs::path("sys/bus/pci/devices") / address;
    write(dir / "class", std::string(class_code) + "\n");
    write(dir / "vendor", std::string(vendor) + "\n");
    write(dir / "device", std::string(id) + "\n");
    if (enable != nullptr) write(dir / "enable", std::string(enable) + "\n");
    if (driver != nullptr) {
      // The survey takes the driver name from the last component of the symlink's target, so the
      // link to drivers/<driver> is what names it.
      fs::create_directories(root / "sys/bus/pci/drivers" / driver);
      fs::create_symlink(root / "sys/bus/pci/drivers" / driver, root / dir / "driver");
    }
  }
  // Points all three survey paths into the temporary folder so that nothing from the real machine
  // is read.
  platform::gpu::PciSurveySources sources() const {
    platform::gpu::PciSurveySources result;
    result.sysfs_root = (root / "sys").string();
    result.pci_ids_path = (root / "pci.ids").string();
    result.kernel_release_path = (root / "osrelease").string();
    return result;
  }
  fs::path root;
};

TEST_F(TempTree, DescriptionsReadLikeWindowsAdapterNames) {
  const std::string ids = platform::gpu::read_pci_ids((root / "pci.ids").string());
  ASSERT_FALSE(ids.empty());
  const struct {
    uint16_t vendor;
    uint16_t device;
    const char* description;
  } cases[] = {
      {0x10de, 0x11c0, "NVIDIA GeForce GTX 660"},
      {0x10de, 0x2504, "NVIDIA GeForce RTX 3060 Lite Hash Rate"},
      {0x10de, 0x0995, "NVIDIA Device 0995"},  // a subsystem id is no device line
      {0x1002, 0x6779, "AMD Radeon HD 6450/7450/8450 / R5 230 OEM"},
      {0x8086, 0x0412, "Intel Xeon E3-1200 v3/4th Gen Core Processor Integrated Graphics Controller"},
      {0x8086, 0x3e92, "Intel UHD Graphics 630"},
      {0x1234, 0x1111, "Technical Corp. QEMU Virtual Video Controller"},
      {0x1234, 0x2222, "Technical Corp. []"},
      {0x1234, 0x9999, "Technical Corp. Device 9999"},
      {0xabcd, 0x0001, "Vendor abcd Device 0001"},
  };
  // 0x1234:0x2222 shows the bracket rule: "[]" has nothing between its brackets, so marketing_name
  // keeps it whole and appends it to the vendor name.
  for (const auto& c : cases) {
    EXPECT_EQ(describe_pci_device(ids, c.vendor, c.device), c.description) << std::hex << c.vendor << ":" << c.device;
  }
  // Without pci.ids the graphics vendors still carry their brand.
  EXPECT_EQ(describe_pci_device("", 0x10de, 0x11c0), "NVIDIA Device 11c0");
  // A missing file gives empty text, so this takes the same path as the empty-text call above.
  EXPECT_EQ(describe_pci_device(platform::gpu::read_pci_ids((root / "missing.ids").string()), 0x1002, 0x6779),
            "AMD Device 6779");
}

TEST_F(TempTree, SurveyListsDisplayControllersInBusOrder) {
  // Only the nvidia module gets a version file, so the i915 device falls back to this kernel
  // release.
  write("osrelease", "6.1.0-18-amd64\n");
  write("sys/module/nvidia/version", "535.104.05\n");
  // Class 0x030200 has base class 0x03, so a 3D controller is listed.
  device("0000:03:00.0", "0x030200", "0x10de", "0x1c82", "1", "nvidia");  // 3D controller
  device("0000:00:02.0", "0x030000", "0x8086", "0x3e92", "1", "i915");
  device("0000:00:1f.3", "0x040300", "0x8086", "0xa348", "1", "snd_hda_intel");  // audio: not listed
  device("0000:01:00.0", "0x030000", "0x1002", "0x6779", "0", nullptr);
  device("0000:02:00.0", "0x038000", "0x1234", "0x1111", nullptr, nullptr);  // no enable file: enabled
  device("0000:04:00.0", "0x030000", "garbage", "0x1111", "1", nullptr);    // unreadable ids: left out

  std::vector<platform::gpu::PciDisplayDevice> devices;
  // Six functions are written; the audio one fails the class test and the one with a garbage
  // vendor fails hex parsing, which leaves four.
  ASSERT_TRUE(platform::gpu::survey_display_devices(sources(), &devices));
  ASSERT_EQ(devices.size(), 4u);
  // The rows follow sorted address order, not the order of the writes above: 00:02.0, 01:00.0,
  // 02:00.0, 03:00.0.
  const struct {
    const char* address;
    bool enabled;
    const char* driver;
    const char* version;
  } expected[] = {
      {"0000:00:02.0", true, "i915", "6.1.0-18-amd64"},
      {"0000:01:00.0", false, "", ""},
      {"0000:02:00.0", true, "", ""},
      {"0000:03:00.0", true, "nvidia", "535.104.05"},
  };
  for (size_t i = 0; i < devices.size(); ++i) {
    // Position counts listed devices only, so the excluded functions leave no gaps.
    EXPECT_EQ(devices[i].position, static_cast<int>(i));
    EXPECT_EQ(devices[i].address, expected[i].address);
    EXPECT_EQ(devices[i].enabled, expected[i].enabled) << expected[i].address;
    EXPECT_EQ(devices[i].driver, expected[i].driver) << expected[i].address;
    EXPECT_EQ(devices[i].driver_version, expected[i].version) << expected[i].address;
  }
  // Intel's short brand replaces the pci.ids vendor name, and the bracketed part gives the model.
  EXPECT_EQ(devices[0].description, "Intel UHD Graphics 630");
  EXPECT_EQ(devices[3].vendor_id, 0x10de);
  EXPECT_EQ(devices[3].device_id, 0x1c82);
  EXPECT_EQ(devices[3].class_code, 0x030200u);

  platform::gpu::PciSurveySources missing = sources();
  // There is no bus/pci/devices folder here, so the survey fails outright.
  missing.sysfs_root = (root / "nothing").string();
  EXPECT_FALSE(platform::gpu::survey_display_devices(missing, &devices));
  // The list is cleared before the failure, which drops the four entries of the first survey.
  EXPECT_TRUE(devices.empty());
}

TEST(EmulatedCpuid, AnswersSignatureAndBrandLeaves) {
  // 39 characters, so the brand reaches into the third leaf, whose bytes after the 39th are zero.
  const std::string brand = "Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz";
  const platform::gpu::CpuidFunction cpuid = platform::gpu::emulated_cpuid(0x306C3, brand);
  EXPECT_EQ(cpuid(0).eax, 1u);
  EXPECT_EQ(cpuid(1).eax, 0x306C3u);
  EXPECT_EQ(cpuid(0x80000000u).eax, 0x80000004u);
  // One byte past the 48 brand bytes stays zero, so the text is terminated even for a 48-byte
  // brand.
  char text[49] = {};
  // Reassembles the text in the register order emulated_cpuid filled, so the comparison holds on
  // any byte order.
  for (uint32_t leaf = 0; leaf < 3; ++leaf) {
    const platform::gpu::CpuidRegisters r = cpuid(0x80000002u + leaf);
    std::memcpy(text + 16 * leaf, &r.eax, 4);
    std::memcpy(text + 16 * leaf + 4, &r.ebx, 4);
    std::memcpy(text + 16 * leaf + 8, &r.ecx, 4);
    std::memcpy(text + 16 * leaf + 12, &r.edx, 4);
  }
  EXPECT_EQ(std::string(text), brand);
  // An empty brand caps the extended range at 0x80000000, so no brand leaves are reported.
  EXPECT_EQ(platform::gpu::emulated_cpuid(0x306C3, "")(0x80000000u).eax, 0x80000000u);
  EXPECT_GE(platform::gpu::native_cpuid(0).eax, 1u);  // every x86-64 processor has leaf 1
}

TEST(DynamicLibrary, LoadsResolvesAndFrees) {
  platform::gpu::DynamicLibrary library;
  EXPECT_FALSE(library.open("/nonexistent/libzov-none.so"));
  EXPECT_FALSE(library.error().empty());
  // The failed open left nothing loaded, so symbol lookup returns null.
  EXPECT_EQ(library.symbol("strlen"), nullptr);
  // libc.so.6 is the glibc library name, found through the usual search path.
  ASSERT_TRUE(library.open("libc.so.6"));
  EXPECT_NE(library.symbol("strlen"), nullptr);
  EXPECT_EQ(library.symbol("zov_no_such_symbol"), nullptr);
  platform::gpu::DynamicLibrary moved = std::move(library);
  // The moved-from holder has given up its handle.
  EXPECT_FALSE(library.is_open());
  // The first close frees the handle; the second finds none and returns false.
  EXPECT_TRUE(moved.close());
  EXPECT_FALSE(moved.close());
  // An empty name is refused before dlopen is called.
  EXPECT_FALSE(platform::gpu::can_load_library(""));
}

}  // namespace

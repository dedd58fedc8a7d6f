// Test helpers of the checker: temporary folders, fake sysfs trees, fake GPU scenarios and captured log lines.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "checker/check_logger.h"
#include "checker/checker_context.h"
#include "platform/gpu/gpu_environment.h"

namespace checker_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it when dropped.
class TempFolder {
 public:
  // mkdtemp replaces the trailing XXXXXX of the pattern in place with a unique suffix and creates
  // the folder. If that fails, path_ stays empty, so path() returns an empty path and the
  // destructor removes nothing.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zovcheck-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // The error_code overload of remove_all keeps a failed removal from throwing out of the
  // destructor.
  ~TempFolder() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates any missing parent folders, then replaces the file's whole content with `text`. The
// temporary stream is closed at the end of the statement.
inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened yields an empty string because nothing is copied from its buffer,
// so traced() called before trace() returns "".
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One display device of a fake sysfs tree.
struct FakeDevice {
  std::string address;        // "0000:01:00.0"
  unsigned vendor;
  unsigned device;
  bool enabled = true;
  std::string driver;         // empty: none bound
  unsigned class_code = 0x030000;
};

// A sysfs tree and a pci.ids file in a temporary folder.
class FakeSysfs {
 public:
  // Creating the devices folder up front means a tree with no added device is still an existing,
  // empty folder.
  FakeSysfs() { fs::create_directories(root() / "bus/pci/devices"); }
  fs::path root() const { return folder_.path() / "sys"; }
  fs::path pci_ids() const { return folder_.path() / "pci.ids"; }
  fs::path kernel_release() const { return folder_.path() / "osrelease"; }

  // Each value becomes a one-line file in the device folder, such as "0x10de\n" for vendor 0x10de.
  // A named driver becomes a symlink to a shared drivers folder, so devices with the same driver
  // point at one folder. Adding the same address twice with a driver throws, because the link
  // already exists.
  void add(const FakeDevice& device) {
    const fs::path dir = root() / "bus/pci/devices" / device.address;
    write_file(dir / "class", hex(device.class_code, 6) + "\n");
    write_file(dir / "vendor", hex(device.vendor, 4) + "\n");
    write_file(dir / "device", hex(device.device, 4) + "\n");
    write_file(dir / "enable", device.enabled ? "1\n" : "0\n");
    if (!device.driver.empty()) {
      const fs::path driver_dir = root() / "bus/pci/drivers" / device.driver;
      fs::create_directories(driver_dir);
      fs::create_symlink(driver_dir, dir / "driver");
    }
  }
  void set_module_version(const std::string& driver, const std::string& version) {
    write_file(root() / "module" / driver / "version", version + "\n");
  }
  void set_pci_ids(const std::string& text) { write_file(pci_ids(), text); }
  void set_kernel_release(const std::string& text) { write_file(kernel_release(), text + "\n"); }

  // Points an environment's survey at this tree.
  void apply(platform::gpu::GpuEnvironment* environment) const {
    // Only these three paths change; every other survey setting of the environment keeps its
    // value.
    environment->pci.sysfs_root = root().string();
    environment->pci.pci_ids_path = pci_ids().string();
    environment->pci.kernel_release_path = kernel_release().string();
  }

 private:
  static std::string hex(unsigned value, int digits) {
    char text[16];
    // The * takes the zero-padded width from `digits`: hex(0x3, 4) gives "0x0003" and
    // hex(0x030000, 6) gives "0x030000".
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
  }
  TempFolder folder_;
};

// A pci.ids with the vendors and devices the tests use.
inline const char* test_pci_ids() {
  // Vendor lines start at the margin, device lines sit under them with one tab and subsystem lines
  // with two, and the C section lists classes, following the pci.ids layout.
  return "# test pci.ids\n"
         "10de  NVIDIA Corporation\n"
         "\t11c0  GK106 [GeForce GTX 660]\n"
         "\t\t1043 842e  subsystem line\n"
         "\t1c82  GP107 [GeForce GTX 1050 Ti]\n"
         "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
         "\t67df  Ellesmere [Radeon RX 470/480/570/570X/580/580X/590]\n"
         "8086  Intel Corporation\n"
         "\t0412  Xeon E3-1200 v3/4th Gen Core Processor Integrated Graphics Controller\n"
         "\t0d26  Crystal Well Integrated Graphics Controller [Iris Pro Graphics 5200]\n"
         "1a03  ASPEED Technology, Inc.\n"
         "\t2000  ASPEED Graphics Family\n"
         "1b36  Red Hat, Inc.\n"
         "\t0100  QXL paravirtual graphic card\n"
         "5abc  NATIONAL Display Works\n"
         "\t0001  Panel Controller\n"
         "C 03  Display controller\n"
         "\t00  VGA compatible controller\n";
}

// The fake libraries built beside the tests.
inline platform::gpu::GpuEnvironment fake_environment() {
  platform::gpu::GpuEnvironment environment;
  // The FAKE_ macros are paths supplied by the build. The nvencode entry reuses the fake nvcuvid
  // library.
  environment.cuda_library = FAKE_CUDA_LIBRARY;
  environment.nvcuvid_library = FAKE_NVCUVID_LIBRARY;
  environment.nvcuvenc_library = FAKE_NVCUVENC_LIBRARY;
  environment.nvencode_library = FAKE_NVCUVID_LIBRARY;
  environment.opencl_library = FAKE_OPENCL_LIBRARY;
  environment.va.va_library = FAKE_VA_LIBRARY;
  environment.va.va_drm_library = FAKE_VA_LIBRARY;
  // 8 << 30 is 8589934592 bytes (8 GiB), whatever memory the test machine really has.
  environment.physical_memory = [] { return uint64_t{8} << 30; };
  environment.cpuid = platform::gpu::emulated_cpuid(0xA00F11, "AMD EPYC 7B13 64-Core Processor");
  return environment;
}

// The scenario file the fake libraries read; ZOV_FAKE_GPU_CONFIG points at it while the object lives.
class Scenario {
 public:
  // The variable names the scenario file even before set() creates it. It is process-wide, so two
  // Scenario objects alive at once share it, and the first one destroyed unsets it for both.
  Scenario() { ::setenv("ZOV_FAKE_GPU_CONFIG", file().c_str(), 1); }
  ~Scenario() {
    ::unsetenv("ZOV_FAKE_GPU_CONFIG");
    ::unsetenv("ZOV_FAKE_GPU_TRACE");
  }
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;
  void set(const std::string& lines) { write_file(file(), lines); }
  // Starts recording the fakes' calls.
  void trace() {
    // Empties the trace file first, so traced() shows only calls made after this point.
    write_file(trace_file(), "");
    ::setenv("ZOV_FAKE_GPU_TRACE", trace_file().c_str(), 1);
  }
  std::string traced() const { return read_file(trace_file()); }
  std::string file() const { return (folder_.path() / "scenario.txt").string(); }
  std::string trace_file() const { return (folder_.path() / "trace.txt").string(); }

 private:
  TempFolder folder_;
};

// Collects the checker's log lines (at every level) while it lives.
class CapturedLog {
 public:
  // Only the threshold is saved. The destructor sets the console back to std::cout, whatever it
  // was before.
  CapturedLog() : previous_threshold_(zov_check::GetCheckLogger().threshold()) {
    zov_check::GetCheckLogger().set_console(&lines_);
  }
  // This runs before lines_ is destroyed, so the logger never keeps pointing at a dead stream.
  ~CapturedLog() {
    zov_check::GetCheckLogger().set_console(&std::cout);
    zov_check::GetCheckLogger().set_threshold(previous_threshold_);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  std::string text() const { return lines_.str(); }
  // Occurrences of `needle` in the captured text.
  int count(const std::string& needle) const {
    const std::string all = text();
    int found = 0;
    // Searching again from at + 1 counts overlapping matches, so "aa" occurs twice in "aaa". An
    // empty needle matches at every position and at the end, giving size + 1.
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++found;
    return found;
  }

 private:
  std::ostringstream lines_;
  int previous_threshold_;
};

}  // namespace checker_test

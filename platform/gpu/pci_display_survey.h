// Display adapters from the PCI tree in sysfs: our stand-in for the SetupAPI display-class list and for WMI's
// video controller list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::gpu {

// Where the survey looks; every path can be pointed at a fake tree.
struct PciSurveySources {
  std::string sysfs_root = "/sys";                               // holds bus/pci/devices and module/
  std::string pci_ids_path;                                      // empty: the standard pci.ids places
  std::string kernel_release_path = "/proc/sys/kernel/osrelease";  // version of drivers built into the kernel
};

// One PCI function of base class 0x03 (display controller).
struct PciDisplayDevice {
  int position = 0;            // index in the list of present display devices (disabled ones included)
  std::string address;         // sysfs name, e.g. "0000:01:00.0"
  uint16_t vendor_id = 0;
  uint16_t device_id = 0;
  uint32_t class_code = 0;     // 24-bit class, e.g. 0x030000
  bool enabled = true;         // false when the kernel reports the function as disabled ("enable" reads 0)
  std::string driver;          // bound kernel driver, empty when none
  std::string driver_version;  // module version, else the kernel release for a bound driver, else empty
  std::string description;     // vendor and device names, see describe_pci_device
};

// Fills `devices` with the display devices under sources.sysfs_root in PCI address order; devices whose ids cannot
// be read are left out. Returns false (and an empty list) when the PCI device folder cannot be read at all.
bool survey_display_devices(const PciSurveySources& sources, std::vector<PciDisplayDevice>* devices);

// Describes a device the way Windows names display adapters: "<brand> <model>". For the graphics vendors the brand is
// their short name ("NVIDIA", "AMD", "Intel"), for others the pci.ids vendor name. The model is the marketing name in
// brackets of the pci.ids device name when it has one ("GK106 [GeForce GTX 660]" gives "GeForce GTX 660"), else the
// whole device name; it is not repeated behind a brand it already begins with. Without a pci.ids entry the model is
// "Device xxxx" and an unknown vendor is "Vendor xxxx". Never returns an empty text.
std::string describe_pci_device(const std::string& pci_ids_path, uint16_t vendor_id, uint16_t device_id);

// The first readable pci.ids of the standard places, or an empty text when none is installed.
std::string default_pci_ids_path();

}  // namespace platform::gpu

// Display adapters from the PCI tree in sysfs: our stand-in for the SetupAPI display-class list and for WMI's
// video controller list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// Fills `devices` with the display devices under sources.sysfs_root in PCI address order. Every file is read only
// when it is a regular file of at most a page (pci.ids: a few MiB, read once, and looked through once for the names
// of all devices), without waiting; anything else counts
// as unreadable. Devices whose class or ids cannot be read, or are no hex number of their width (24 bits for the
// class, 16 for the ids), are left out. An unreadable pci.ids leaves the names that a missing one leaves, an
// unreadable module version counts as none and an unreadable kernel release as empty. Returns false (and an empty
// list) when the PCI device folder cannot be read at all.
bool survey_display_devices(const PciSurveySources& sources, std::vector<PciDisplayDevice>* devices);

// The text of pci.ids at `path`, or of the first of the standard places that can be read when `path` is empty. Only
// a regular file of at most a few MiB is read, without waiting; the text is empty when there is none such.
std::string read_pci_ids(const std::string& path);

// Describes a device the way Windows names display adapters: "<brand> <model>", looked up in `pci_ids` (the text
// read_pci_ids gives, empty when none could be read). For the graphics vendors the brand is their short name
// ("NVIDIA", "AMD", "Intel"), for others the pci.ids vendor name. The model is the marketing name in brackets of the
// pci.ids device name when it has one ("GK106 [GeForce GTX 660]" gives "GeForce GTX 660"), else the whole device
// name; it is not repeated behind a brand it already begins with. Without a pci.ids entry the model is
// "Device xxxx" and an unknown vendor is "Vendor xxxx". Never returns an empty text.
std::string describe_pci_device(std::string_view pci_ids, uint16_t vendor_id, uint16_t device_id);

}  // namespace platform::gpu

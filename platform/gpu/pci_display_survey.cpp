// Reads display controllers from sysfs and names them from pci.ids.
#include "platform/gpu/pci_display_survey.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "platform/ascii_hex.h"
#include "platform/files/bounded_read.h"

namespace platform::gpu {
namespace {

namespace fs = std::filesystem;

// The kernel gives an attribute file at most a page; the kernel release and a module's version are shorter still.
constexpr std::size_t kAttributeMaxBytes = 4096;
// pci.ids holds about 1.3 MB and grows by some tens of kB a year.
constexpr std::size_t kPciIdsMaxBytes = std::size_t{8} << 20;
// Widest values of the ids: the class code is 24 bits wide, vendor and device ids 16.
constexpr uint32_t kMaxClassCode = 0xFFFFFF;
constexpr uint32_t kMaxId = 0xFFFF;

// Short brands of the graphics vendors, as their Windows drivers begin adapter names; the checker looks for them.
struct KnownVendor {
  uint16_t id;
  const char* brand;
};
constexpr KnownVendor kKnownVendors[] = {
    {0x10de, "NVIDIA"},
    {0x1002, "AMD"},
    {0x1022, "AMD"},
    {0x8086, "Intel"},
};

// "GK106 [GeForce GTX 660]" -> "GeForce GTX 660"; a name without a bracketed part stays whole.
std::string marketing_name(const std::string& device_name) {
  const size_t open = device_name.find('[');
  const size_t close = device_name.rfind(']');
  if (open == std::string::npos || close == std::string::npos || close <= open + 1) return device_name;
  return device_name.substr(open + 1, close - open - 1);
}

// The first line of a small file (a sysfs attribute, the kernel release), without its line end and trailing blanks.
// Empty when it is anything but a regular file of at most kAttributeMaxBytes: a pipe or a device at its name is never
// waited on nor read.
std::string read_first_line(const fs::path& path) {
  std::string text;
  if (read_whole_file(path.string(), kAttributeMaxBytes, &text) != FileStatus::ok) return {};
  text.erase(std::min(text.find('\n'), text.size()));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The value of an id as sysfs writes it ("0x10de"; the "0x" may be missing): hex digits only, at most `max_value`.
// False for anything else (empty, a sign, blanks, a value wider than the id), as for an id that cannot be read.
bool parse_hex_id(std::string_view text, uint32_t max_value, uint32_t* value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty()) return false;
  uint32_t result = 0;
  for (const char c : text) {
    const int digit = ascii_hex_value(c);
    if (digit < 0 || result > (max_value - static_cast<uint32_t>(digit)) / 16) return false;
    result = result * 16 + static_cast<uint32_t>(digit);
  }
  *value = result;
  return true;
}

std::string hex4(uint16_t value) {
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i, value >>= 4) text[i] = ascii_hex_digit(value);
  return text;
}

// The name behind an id on a line of pci.ids: from the first non-blank at or after `from`; empty when there is none.
std::string name_from(std::string_view line, std::size_t from) {
  const std::size_t start = line.find_first_not_of(' ', from);
  return start == std::string_view::npos ? std::string() : std::string(line.substr(start));
}

// The names pci.ids gives some vendors and devices.
struct PciNames {
  std::unordered_map<uint16_t, std::string> vendors;
  std::unordered_map<uint32_t, std::string> devices;  // by vendor << 16 | device
};

uint32_t device_key(uint16_t vendor_id, uint16_t device_id) { return uint32_t{vendor_id} << 16 | device_id; }

// Looks the vendors and devices of `wanted` (device_key each) up in the text of pci.ids, all in one reading of it:
// vendor lines start with four hex digits, device lines with one tab. A vendor's names are those of its first
// section; the device lines of a section end at the next line that is neither, and the class section ("C ") ends
// the vendors.
PciNames lookup_pci_ids(std::string_view ids, const std::vector<uint32_t>& wanted) {
  // The wanted ids as the lines write them: a vendor's four digits, and those of the vendor and the device.
  std::unordered_map<std::string, uint16_t> vendor_keys;
  std::unordered_map<std::string, uint32_t> device_keys;
  for (const uint32_t key : wanted) {
    const std::string vendor = hex4(static_cast<uint16_t>(key >> 16));
    vendor_keys.emplace(vendor, static_cast<uint16_t>(key >> 16));
    device_keys.emplace(vendor + hex4(static_cast<uint16_t>(key)), key);
  }
  PciNames names;
  std::string in_vendor;  // the digits of the wanted vendor whose first section the lines are in, empty when none
  for (std::size_t start = 0; start < ids.size();) {
    const std::size_t end = std::min(ids.find('\n', start), ids.size());
    const std::string_view line = ids.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      in_vendor.clear();                          // the section's device lines are over
      if (line.compare(0, 2, "C ") == 0) break;  // class section: no more vendors
      if (line.size() <= 6 || line[4] != ' ') continue;
      const auto vendor = vendor_keys.find(std::string(line.substr(0, 4)));
      if (vendor == vendor_keys.end() || names.vendors.count(vendor->second) != 0) continue;
      in_vendor = vendor->first;
      names.vendors[vendor->second] = name_from(line, 4);
      continue;
    }
    if (in_vendor.empty() || line.size() < 7 || line[1] == '\t' || line[5] != ' ') continue;
    const auto device = device_keys.find(in_vendor + std::string(line.substr(1, 4)));
    if (device != device_keys.end()) names.devices.emplace(device->second, name_from(line, 5));
  }
  return names;
}

// describe_pci_device with the names looked up already.
std::string describe(const PciNames& names, uint16_t vendor_id, uint16_t device_id) {
  const auto vendor = names.vendors.find(vendor_id);
  const auto device = names.devices.find(device_key(vendor_id, device_id));
  std::string vendor_name = vendor != names.vendors.end() ? vendor->second : std::string();
  const std::string device_name = device != names.devices.end() ? device->second : std::string();
  for (const KnownVendor& known : kKnownVendors) {
    if (known.id == vendor_id) vendor_name = known.brand;
  }
  if (vendor_name.empty()) vendor_name = "Vendor " + hex4(vendor_id);
  const std::string model = device_name.empty() ? "Device " + hex4(device_id) : marketing_name(device_name);
  if (model.compare(0, vendor_name.size(), vendor_name) == 0) return model;
  return vendor_name + " " + model;
}

std::string driver_version_of(const PciSurveySources& sources, const std::string& driver) {
  if (driver.empty()) return {};
  const std::string module_version = read_first_line(fs::path(sources.sysfs_root) / "module" / driver / "version");
  if (!module_version.empty()) return module_version;
  return read_first_line(sources.kernel_release_path);
}

}  // namespace

std::string read_pci_ids(const std::string& path) {
  std::string ids;
  if (!path.empty()) {
    read_whole_file(path, kPciIdsMaxBytes, &ids);
    return ids;
  }
  for (const char* candidate : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"}) {
    if (read_whole_file(candidate, kPciIdsMaxBytes, &ids) == FileStatus::ok) break;
  }
  return ids;
}

std::string describe_pci_device(std::string_view pci_ids, uint16_t vendor_id, uint16_t device_id) {
  return describe(lookup_pci_ids(pci_ids, {device_key(vendor_id, device_id)}), vendor_id, device_id);
}

bool survey_display_devices(const PciSurveySources& sources, std::vector<PciDisplayDevice>* devices) {
  devices->clear();
  const fs::path devices_dir = fs::path(sources.sysfs_root) / "bus" / "pci" / "devices";
  std::error_code error;
  std::vector<std::string> addresses;
  fs::directory_iterator it(devices_dir, error);
  if (error) return false;
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    addresses.push_back(it->path().filename().string());
  }
  // Fixed-width PCI addresses sort in bus order as plain text.
  std::sort(addresses.begin(), addresses.end());
  const std::string pci_ids = read_pci_ids(sources.pci_ids_path);  // once for every device

  for (const std::string& address : addresses) {
    const fs::path dir = devices_dir / address;
    uint32_t class_code = 0, vendor = 0, device = 0;
    if (!parse_hex_id(read_first_line(dir / "class"), kMaxClassCode, &class_code) || (class_code >> 16) != 0x03) {
      continue;
    }
    if (!parse_hex_id(read_first_line(dir / "vendor"), kMaxId, &vendor) ||
        !parse_hex_id(read_first_line(dir / "device"), kMaxId, &device)) {
      continue;
    }
    PciDisplayDevice entry;
    entry.position = static_cast<int>(devices->size());
    entry.address = address;
    entry.vendor_id = static_cast<uint16_t>(vendor);
    entry.device_id = static_cast<uint16_t>(device);
    entry.class_code = class_code;
    const std::string enable = read_first_line(dir / "enable");
    entry.enabled = enable.empty() || enable != "0";
    const fs::path driver_link = fs::read_symlink(dir / "driver", error);
    entry.driver = error ? std::string() : driver_link.filename().string();
    error.clear();
    entry.driver_version = driver_version_of(sources, entry.driver);
    devices->push_back(std::move(entry));
  }
  // Every device named in one reading of pci.ids, however many there are.
  std::vector<uint32_t> wanted;
  for (const PciDisplayDevice& device : *devices) wanted.push_back(device_key(device.vendor_id, device.device_id));
  const PciNames names = lookup_pci_ids(pci_ids, wanted);
  for (PciDisplayDevice& device : *devices) device.description = describe(names, device.vendor_id, device.device_id);
  return true;
}

}  // namespace platform::gpu

// Reads display controllers from sysfs and names them from pci.ids.
#include "platform/gpu/pci_display_survey.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform::gpu {
namespace {

namespace fs = std::filesystem;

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

std::string read_first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\n')) line.pop_back();
  return line;
}

bool parse_hex(const std::string& text, unsigned long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoul(text.c_str(), &end, 16);
  return end != text.c_str() && *end == '\0';
}

std::string hex4(uint16_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i, value >>= 4) text[i] = digits[value & 0xF];
  return text;
}

// Looks the vendor and device up in pci.ids: vendor lines start with four hex digits, device lines with one tab.
void lookup_pci_ids(const std::string& path, uint16_t vendor_id, uint16_t device_id, std::string* vendor_name,
                    std::string* device_name) {
  std::ifstream in(path);
  if (!in) return;
  const std::string vendor_key = hex4(vendor_id);
  const std::string device_key = hex4(device_id);
  bool in_vendor = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      if (in_vendor) return;                // the vendor's device lines are over
      if (line.compare(0, 2, "C ") == 0) return;  // class section: no more vendors
      if (line.size() > 6 && line.compare(0, 4, vendor_key) == 0 && line[4] == ' ') {
        in_vendor = true;
        *vendor_name = line.substr(line.find_first_not_of(' ', 4));
      }
      continue;
    }
    if (!in_vendor || line.size() < 7 || line[1] == '\t') continue;
    if (line.compare(1, 4, device_key) == 0 && line[5] == ' ') {
      *device_name = line.substr(line.find_first_not_of(' ', 5));
      return;
    }
  }
}

std::string driver_version_of(const PciSurveySources& sources, const std::string& driver) {
  if (driver.empty()) return {};
  const std::string module_version = read_first_line(fs::path(sources.sysfs_root) / "module" / driver / "version");
  if (!module_version.empty()) return module_version;
  return read_first_line(sources.kernel_release_path);
}

}  // namespace

std::string default_pci_ids_path() {
  for (const char* candidate : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"}) {
    std::ifstream in(candidate);
    if (in) return candidate;
  }
  return {};
}

std::string describe_pci_device(const std::string& pci_ids_path, uint16_t vendor_id, uint16_t device_id) {
  std::string vendor_name;
  std::string device_name;
  if (!pci_ids_path.empty()) lookup_pci_ids(pci_ids_path, vendor_id, device_id, &vendor_name, &device_name);
  for (const KnownVendor& known : kKnownVendors) {
    if (known.id == vendor_id) vendor_name = known.brand;
  }
  if (vendor_name.empty()) vendor_name = "Vendor " + hex4(vendor_id);
  const std::string model = device_name.empty() ? "Device " + hex4(device_id) : marketing_name(device_name);
  if (model.compare(0, vendor_name.size(), vendor_name) == 0) return model;
  return vendor_name + " " + model;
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
  const std::string pci_ids = sources.pci_ids_path.empty() ? default_pci_ids_path() : sources.pci_ids_path;

  for (const std::string& address : addresses) {
    const fs::path dir = devices_dir / address;
    unsigned long class_code = 0, vendor = 0, device = 0;
    if (!parse_hex(read_first_line(dir / "class"), &class_code) || (class_code >> 16) != 0x03) continue;
    if (!parse_hex(read_first_line(dir / "vendor"), &vendor) || !parse_hex(read_first_line(dir / "device"), &device)) {
      continue;
    }
    PciDisplayDevice entry;
    entry.position = static_cast<int>(devices->size());
    entry.address = address;
    entry.vendor_id = static_cast<uint16_t>(vendor);
    entry.device_id = static_cast<uint16_t>(device);
    entry.class_code = static_cast<uint32_t>(class_code);
    const std::string enable = read_first_line(dir / "enable");
    entry.enabled = enable.empty() || enable != "0";
    const fs::path driver_link = fs::read_symlink(dir / "driver", error);
    entry.driver = error ? std::string() : driver_link.filename().string();
    error.clear();
    entry.driver_version = driver_version_of(sources, entry.driver);
    entry.description = describe_pci_device(pci_ids, entry.vendor_id, entry.device_id);
    devices->push_back(std::move(entry));
  }
  return true;
}

}  // namespace platform::gpu

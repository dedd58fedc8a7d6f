// PackageList's XML side: reading and writing "update.xml", "config.xml" and "scan_result.xml" with TinyXML.
#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "install/file_utils.h"
#include "install/xml_loader.h"
#include "platform/files/atomic_file.h"
#include "updater/package/entry_path.h"
#include "updater/package/package_list.h"

namespace {

std::string text_attribute(const TiXmlElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value != nullptr ? std::string(value) : std::string();
}

// A size attribute, read like atoi (0 when absent or not a number). Returns false for a value that cannot be a
// size: negative, or beyond 32 bits.
bool size_attribute(const TiXmlElement& element, const char* name, int32_t& out) {
  const char* value = element.Attribute(name);
  out = 0;
  if (value == nullptr) return true;
  errno = 0;
  const long long parsed = std::strtoll(value, nullptr, 10);
  if (errno == ERANGE || parsed < 0 || parsed > INT32_MAX) return false;
  out = static_cast<int32_t>(parsed);
  return true;
}

// An entry's FullName is a path below the installation folder: empty (a package) or a plain relative path.
bool full_name_is_plain(const TiXmlElement& element) {
  const std::string name = text_attribute(element, "FullName");
  std::string checked;
  return name.empty() || safe_relative_path(name, checked);
}

// Every name and size in the subtree can be taken as it stands.
bool config_nodes_are_sane(const TiXmlElement& element) {
  for (const TiXmlElement* child = element.FirstChildElement("ConfigNode"); child != nullptr;
       child = child->NextSiblingElement("ConfigNode")) {
    int32_t size = 0;
    const std::string zip_name = text_attribute(*child, "ZipFileName");
    if (!size_attribute(*child, "ZipSize", size) || !full_name_is_plain(*child)) return false;
    if (!zip_name.empty() && !is_plain_file_name(zip_name)) return false;
    if (!config_nodes_are_sane(*child)) return false;
  }
  return true;
}

// Archive names are joined to the download folder and entry names to the installation: a downloaded list must not
// steer either path elsewhere, nor carry a size that cannot be one.
bool list_is_sane(const TiXmlElement& config) {
  for (const TiXmlElement* zip = config.FirstChildElement("ZipNode"); zip != nullptr;
       zip = zip->NextSiblingElement("ZipNode")) {
    const std::string name = text_attribute(*zip, "ZipFileName");
    if (!name.empty() && !is_plain_file_name(name)) return false;
    int32_t size = 0;
    if (!size_attribute(*zip, "ZipSize", size) || !config_nodes_are_sane(*zip)) return false;
  }
  return true;
}

// Reads the ConfigNode children of `element` into `parent` and lets each child element go once it is read: the
// list's nodes take the place of the document's, so that loading a list never holds both whole.
void read_config_nodes(TiXmlElement& element, PackageNode& parent) {
  TiXmlElement* next = nullptr;
  for (TiXmlElement* child = element.FirstChildElement("ConfigNode"); child != nullptr; child = next) {
    next = child->NextSiblingElement("ConfigNode");
    const std::string zip_name = text_attribute(*child, "ZipFileName");
    if (zip_name.empty() || zip_name == parent.ZipFileName) {  // else it belongs to another package
      auto node = std::make_unique<PackageNode>();
      node->ZipFileName = zip_name;
      node->FullName = text_attribute(*child, "FullName");
      node->MD5 = text_attribute(*child, "MD5");
      size_attribute(*child, "ZipSize", node->ZipSize);
      node->parent = &parent;
      read_config_nodes(*child, *node);
      parent.children.push_back(std::move(node));
    }
    element.RemoveChild(child);
  }
}

void write_node(const PackageNode& node, TiXmlElement& parent, bool withChildren) {
  auto* element = new TiXmlElement(node.parent != nullptr ? "ConfigNode" : "ZipNode");
  element->SetAttribute("ZipFileName", node.ZipFileName.c_str());
  element->SetAttribute("FullName", node.FullName.c_str());
  element->SetAttribute("MD5", node.MD5.c_str());
  element->SetAttribute("ZipSize", node.ZipSize);
  element->SetAttribute("ShowInUpdate", node.ShowInUpdate ? "true" : "false");
  if (withChildren) {
    for (const auto& child : node.children) write_node(*child, *element, true);
  }
  parent.LinkEndChild(element);
}

bool save_document(const std::string& path, TiXmlDocument& document) {
  if (!folder_exists(path.c_str())) make_folders(path.c_str());
  TiXmlPrinter printer;
  document.Accept(&printer);
  return platform::write_file_atomically(path, printer.CStr(), printer.Size()).ok();
}

}  // namespace

bool PackageList::load(const std::string& path) {
  TiXmlDocument document;
  if (load_xml_file(path, kPackageListXmlLimits, TIXML_DEFAULT_ENCODING, document) != XmlLoadResult::ok) return false;
  TiXmlElement* config = document.FirstChildElement("Config");
  if (config == nullptr || !list_is_sane(*config)) return false;

  if (config->Attribute("version") != nullptr) version_ = text_attribute(*config, "version");
  // The packages by name, as findOrAddPackage finds them (the first of a name), without looking through all of
  // them once per ZipNode: a list of many packages loads in one pass.
  std::unordered_map<std::string_view, PackageNode*> by_name = packagesByName();
  TiXmlElement* next = nullptr;
  for (TiXmlElement* zip = config->FirstChildElement("ZipNode"); zip != nullptr; zip = next) {
    next = zip->NextSiblingElement("ZipNode");
    const std::string name = text_attribute(*zip, "ZipFileName");
    const auto found = by_name.find(name);
    PackageNode& package = found != by_name.end() ? *found->second : addPackage(name);
    if (found == by_name.end()) by_name.emplace(package.ZipFileName, &package);
    package.MD5 = text_attribute(*zip, "MD5");
    if (zip->Attribute("ShowInUpdate") != nullptr)
      package.ShowInUpdate = text_attribute(*zip, "ShowInUpdate") == "true";
    size_attribute(*zip, "ZipSize", package.ZipSize);
    read_config_nodes(*zip, package);
    config->RemoveChild(zip);
  }
  return true;
}

bool PackageList::save(const std::string& path) {
  TiXmlDocument document;
  auto* config = new TiXmlElement("Config");
  config->SetAttribute("version", "1.0");
  for (const auto& package : packages_) write_node(*package, *config, true);
  document.LinkEndChild(config);
  return save_document(path, document);
}

bool PackageList::saveUpdateXml(const std::string& path) {
  TiXmlDocument document;
  auto* config = new TiXmlElement("Config");
  config->SetAttribute("version", "1.0");
  for (const auto& package : packages_) {
    if (package->ShowInUpdate && package->ZipSize != 0) write_node(*package, *config, false);
  }
  document.LinkEndChild(config);
  return save_document(path, document);
}

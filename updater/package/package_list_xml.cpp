// PackageList's XML side: reading and writing "update.xml", "config.xml" and "scan_result.xml" with TinyXML.
#include "updater/package/package_list.h"

#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "updater/package/atomic_output.h"
#include "updater/package/xml_depth.h"
#include "updater/util/file_utils.h"
#include "updater/util/plain_name.h"

namespace zov::package {

namespace {

constexpr std::streamoff max_list_bytes = 64 << 20;  // far beyond any real list; keeps a hostile download small

std::string text_attribute(const TiXmlElement& element, const char* name) {
    const char* value = element.Attribute(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Integer attributes read like atoi (0 when absent or not a number), clamped to the 32-bit range.
int32_t int_attribute(const TiXmlElement& element, const char* name) {
    const char* value = element.Attribute(name);
    if (value == nullptr) return 0;
    const long long parsed = std::strtoll(value, nullptr, 10);
    if (parsed > INT32_MAX) return INT32_MAX;
    if (parsed < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(parsed);
}

bool read_text_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > max_list_bytes) return false;
    in.seekg(0, std::ios::beg);
    text.assign(static_cast<size_t>(size), '\0');
    if (size > 0 && !in.read(&text[0], size)) return false;
    return true;
}

// Archive names are joined to the download folder: a downloaded list must not steer that path elsewhere.
bool package_names_are_plain(const TiXmlElement& config) {
    for (const TiXmlElement* zip = config.FirstChildElement("ZipNode"); zip != nullptr;
         zip = zip->NextSiblingElement("ZipNode")) {
        const std::string name = text_attribute(*zip, "ZipFileName");
        if (!name.empty() && !is_plain_name(name)) return false;
    }
    return true;
}

void read_config_nodes(const TiXmlElement& element, PackageNode& parent) {
    for (const TiXmlElement* child = element.FirstChildElement("ConfigNode"); child != nullptr;
         child = child->NextSiblingElement("ConfigNode")) {
        const std::string zip_name = text_attribute(*child, "ZipFileName");
        if (!zip_name.empty() && zip_name != parent.ZipFileName) continue;  // belongs to another package
        auto node = std::make_unique<PackageNode>();
        node->ZipFileName = zip_name;
        node->FullName = text_attribute(*child, "FullName");
        node->MD5 = text_attribute(*child, "MD5");
        node->ZipSize = int_attribute(*child, "ZipSize");
        node->parent = &parent;
        read_config_nodes(*child, *node);
        parent.children.push_back(std::move(node));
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
    return write_file_atomically(path, printer.CStr(), printer.Size());
}

}  // namespace

bool PackageList::load(const std::string& path) {
    std::string text;
    if (!read_text_file(path, text)) return false;
    if (!xml_depth_within(text, max_package_list_depth)) return false;
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (document.Error()) return false;
    const TiXmlElement* config = document.FirstChildElement("Config");
    if (config == nullptr || !package_names_are_plain(*config)) return false;

    if (config->Attribute("version") != nullptr) version_ = text_attribute(*config, "version");
    for (const TiXmlElement* zip = config->FirstChildElement("ZipNode"); zip != nullptr;
         zip = zip->NextSiblingElement("ZipNode")) {
        PackageNode& package = findOrAddPackage(text_attribute(*zip, "ZipFileName"));
        package.MD5 = text_attribute(*zip, "MD5");
        if (zip->Attribute("ShowInUpdate") != nullptr) package.ShowInUpdate = text_attribute(*zip, "ShowInUpdate") == "true";
        package.ZipSize = int_attribute(*zip, "ZipSize");
        read_config_nodes(*zip, package);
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

}  // namespace zov::package

// Reading the update service's XML answers: latest versions, update information and recommendation.
#include "updater/net/service_answers.h"

#include <tinyxml.h>

#include "install/plain_name.h"
#include "install/xml_loader.h"
#include "shared/log/log.h"
#include "updater/net/changes_html.h"
#include "updater/net/transfer_caps.h"

namespace {

// Parses `answer` as UTF-8 XML into `document` through the guarded loader. Returns the root element, or null when
// there is none (empty, unparsable, oversized or too deeply nested answer).
const TiXmlElement* parse_answer(const std::string& answer, TiXmlDocument& document) {
  const XmlLimits limits{transfer_caps::largest_answer, max_answer_depth};
  if (parse_xml_text(answer, limits, TIXML_ENCODING_UTF8, document) != XmlLoadResult::ok) return nullptr;
  return document.RootElement();
}

std::string attribute_text(const TiXmlElement* element, const char* name) {
  const char* value = element != nullptr ? element->Attribute(name) : nullptr;
  return value != nullptr ? value : "";
}

// The changes' raw text: the value of the first child node (text or CDATA: its text; an element: its name).
std::string first_child_value(const TiXmlElement* element) {
  const TiXmlNode* child = element->FirstChild();
  return child != nullptr && child->Value() != nullptr ? child->Value() : "";
}

// Element text of `name` under `root`; false when the element is absent or has no text.
bool element_text(const TiXmlElement* root, const char* name, std::string& out) {
  const TiXmlElement* element = root->FirstChildElement(name);
  if (element == nullptr || element->GetText() == nullptr) return false;
  out = element->GetText();
  return true;
}

}  // namespace

bool read_versions_answer(const std::string& answer, LatestVersions& out) {
  out = LatestVersions{};
  TiXmlDocument document;
  const TiXmlElement* root = parse_answer(answer, document);
  if (root == nullptr || root->ValueStr() != "versions") return false;
  LatestVersions read{attribute_text(root->FirstChildElement("official"), "value"),
                      attribute_text(root->FirstChildElement("beta"), "value")};
  for (const std::string* text : {&read.official, &read.beta}) {
    if (!text->empty() && !is_plain_file_name(*text)) {
      log_printf("Unusable version text in the service's answer.\n");
      return false;
    }
  }
  out = read;
  return true;
}

bool read_update_info_answer(const std::string& answer, UpdateInfo& info) {
  TiXmlDocument document;
  const TiXmlElement* root = parse_answer(answer, document);
  if (root == nullptr) return false;
  const std::string version = attribute_text(root, "version");
  if (version != "1.0") {
    info.deny = "1";
    return true;
  }
  log_printf("Update version: %s\n", version.c_str());

  // Element, field, log line (null: not logged); read in this order.
  struct FieldRow {
    const char* element;
    std::string UpdateInfo::*field;
    const char* log_line;
  };
  static const FieldRow rows[] = {
      {"status", &UpdateInfo::status, "Status is: %s\n"},
      {"download", &UpdateInfo::download, "Download url: %s\n"},
      {"baseurl", &UpdateInfo::baseurl, "Base url: %s\n"},
      {"changes", &UpdateInfo::changes, nullptr},
      {"date", &UpdateInfo::date, "Version Data: %s\n"},
      {"deny", &UpdateInfo::deny, nullptr},
  };
  for (const FieldRow& row : rows) {
    const TiXmlElement* element = root->FirstChildElement(row.element);
    if (element == nullptr) continue;
    if (row.field == &UpdateInfo::changes) {
      info.changes = changes_to_html(first_child_value(element));
      continue;
    }
    info.*row.field = attribute_text(element, "value");
    if (row.log_line != nullptr) log_printf(row.log_line, (info.*row.field).c_str());
  }
  return true;
}

int read_recommend_answer(const std::string& answer, RecommendAnswer& out) {
  TiXmlDocument document;
  const TiXmlElement* root = parse_answer(answer, document);
  if (root == nullptr || attribute_text(root, "version") != "1.0") return -1;
  out.has_image = root->FirstChildElement("img") != nullptr;
  element_text(root, "img", out.image_url);
  out.has_link = element_text(root, "url", out.link_url);
  out.has_title = element_text(root, "title", out.title);
  return 1;
}

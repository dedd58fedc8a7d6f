// Guarded XML loading: the size and shape checks and the padded text every TinyXML parse goes through.
#include "install/xml_loader.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/files/bounded_read.h"

namespace {

// TinyXML steps over a whole UTF-8 sequence (up to four bytes, as its lead byte says) without looking for the
// terminating zero inside it; this many zeros after the text keep every such step inside the buffer.
constexpr std::size_t kEndPadding = 8;

// TinyXML's own readers of names, white space and markup kinds, which it keeps protected: the nesting walk reads
// every byte as the parser will, because it reads it with the same code. Nodes that Identify makes are the
// caller's to delete.
class TinyXmlReaders : public TiXmlDocument {
 public:
  using TiXmlBase::ReadName;
  using TiXmlBase::SkipWhiteSpace;
  using TiXmlBase::StringEqual;
  TiXmlNode* identify(const char* at, TiXmlEncoding encoding) { return Identify(at, encoding); }
};

// The encoding a document parsed with TIXML_DEFAULT_ENCODING takes from its first XML declaration, decided as the
// parser decides it.
TiXmlEncoding declared_encoding(const TiXmlDeclaration& declaration) {
  const char* name = declaration.Encoding();
  if (*name == 0) return TIXML_ENCODING_UTF8;
  for (const char* utf8 : {"UTF-8", "UTF8"}) {
    if (TinyXmlReaders::StringEqual(name, utf8, true, TIXML_ENCODING_UNKNOWN)) return TIXML_ENCODING_UTF8;
  }
  return TIXML_ENCODING_LEGACY;
}

// The heap block an object of `bytes` takes: the allocator keeps a word before each block and rounds it to 16 bytes.
constexpr std::size_t heap_block(std::size_t bytes) { return (bytes + sizeof(void*) + 15) / 16 * 16; }

constexpr std::size_t kAttributeBlock = heap_block(sizeof(TiXmlAttribute));

// The block TinyXML allocates for a node of this type (the document itself is not counted).
std::size_t node_block(const TiXmlNode& node) {
  switch (node.Type()) {
    case TiXmlNode::TINYXML_ELEMENT:
      return heap_block(sizeof(TiXmlElement));
    case TiXmlNode::TINYXML_COMMENT:
      return heap_block(sizeof(TiXmlComment));
    case TiXmlNode::TINYXML_TEXT:
      return heap_block(sizeof(TiXmlText));
    case TiXmlNode::TINYXML_DECLARATION:
      return heap_block(sizeof(TiXmlDeclaration));
    default:
      return heap_block(sizeof(TiXmlUnknown));
  }
}

bool starts_with_byte_order_mark(const std::string& text) { return text.compare(0, 3, "\xEF\xBB\xBF") == 0; }

// Whether `text` is UTF-8 throughout (RFC 3629: every sequence whole, no overlong form, no surrogate, nothing past
// U+10FFFF).
bool is_utf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p++;
    if (lead < 0x80) continue;
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end - p < more || *p < low || *p > high) return false;
    for (int i = 1; i < more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += more;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The forms XML gives a declaration's values (each may also be left out, as TinyXML allows): a version is
// [0-9]+ "." [0-9]+, an encoding name [A-Za-z] then [A-Za-z0-9._-], standalone "yes" or "no".
bool is_version_number(const std::string& value) {
  const std::size_t dot = value.find('.');
  return dot != std::string::npos && dot > 0 && dot + 1 < value.size() &&
         std::all_of(value.begin(), value.begin() + dot, is_digit) &&
         std::all_of(value.begin() + dot + 1, value.end(), is_digit);
}
bool is_encoding_name(const std::string& value) {
  return is_letter(value[0]) && std::all_of(value.begin(), value.end(), [](char c) {
           return is_letter(c) || is_digit(c) || c == '.' || c == '_' || c == '-';
         });
}
bool is_standalone_value(const std::string& value) { return value == "yes" || value == "no"; }

bool empty_or(const char* text, bool (*is_form)(const std::string&)) { return *text == 0 || is_form(text); }

// Finds a declaration whose values TinyXML would not write back as they were read: it prints them as they stand,
// so a quote in one ends its value early and the rest of the text reads as something else.
class DeclarationCheck : public TiXmlVisitor {
 public:
  bool Visit(const TiXmlDeclaration& declaration) override {
    sound_ = sound_ && empty_or(declaration.Version(), is_version_number) &&
             empty_or(declaration.Encoding(), is_encoding_name) &&
             empty_or(declaration.Standalone(), is_standalone_value);
    return sound_;
  }
  bool sound() const { return sound_; }

 private:
  bool sound_ = true;
};

// Where reading a start tag left the walk.
enum class StartTag {
  empty,    // "<name .../>": nothing opened
  opened,   // "<name ...>": its content follows
  too_wide,  // more than kMaxXmlAttributes attributes
  stopped,  // the parser stops here with an error
};

// Reads the start tag at `at` ('<' and a name) as TiXmlElement::Parse does, up to and including its '>'. `at` is
// moved past it; `end_tag` receives "</" and the name, `attributes` the number of attributes read.
StartTag read_start_tag(const char*& at, TiXmlEncoding encoding, std::string& end_tag, std::size_t& attributes) {
  const char* p = TinyXmlReaders::SkipWhiteSpace(at, encoding);
  if (p == nullptr || *p != '<') return StartTag::stopped;
  std::string name;
  p = TinyXmlReaders::ReadName(TinyXmlReaders::SkipWhiteSpace(p + 1, encoding), &name, encoding);
  if (p == nullptr || *p == 0) return StartTag::stopped;
  end_tag = "</" + name;
  std::unordered_set<std::string> attribute_names;
  for (;;) {
    attributes = attribute_names.size();
    p = TinyXmlReaders::SkipWhiteSpace(p, encoding);
    if (p == nullptr || *p == 0) return StartTag::stopped;
    if (*p == '/') {
      if (p[1] != '>') return StartTag::stopped;
      at = p + 2;
      return StartTag::empty;
    }
    if (*p == '>') {
      at = p + 1;
      return StartTag::opened;
    }
    if (attribute_names.size() >= static_cast<std::size_t>(kMaxXmlAttributes)) return StartTag::too_wide;
    TiXmlAttribute attribute;
    p = attribute.Parse(p, nullptr, encoding);
    // The parser refuses an attribute it has already read in this tag.
    if (p == nullptr || *p == 0 || !attribute_names.insert(attribute.NameTStr()).second) return StartTag::stopped;
  }
}

}  // namespace

const char* xml_load_result_name(XmlLoadResult result) {
  switch (result) {
    case XmlLoadResult::ok:
      return "ok";
    case XmlLoadResult::missing:
      return "missing";
    case XmlLoadResult::unreadable:
      return "unreadable";
    case XmlLoadResult::not_a_file:
      return "not_a_file";
    case XmlLoadResult::too_large:
      return "too_large";
    case XmlLoadResult::not_text:
      return "not_text";
    case XmlLoadResult::too_deep:
      return "too_deep";
    case XmlLoadResult::too_wide:
      return "too_wide";
    case XmlLoadResult::too_many_nodes:
      return "too_many_nodes";
    case XmlLoadResult::malformed:
      return "malformed";
  }
  return "unknown";
}

std::string xml_parser_input(const std::string& text) {
  std::string out;
  out.reserve(text.size() + kEndPadding);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  out.append(kEndPadding, '\0');
  return out;
}

namespace {

// check_xml_shape, which also gives in `spare` what the text's item budget leaves once the items it counted are
// taken out of it.
//
// The walk mirrors TiXmlDocument::Parse, TiXmlElement::Parse and TiXmlElement::ReadValue, the only parts of the
// parser that recurse; every other node is read by the parser's own node class.
XmlLoadResult walk_xml_shape(const std::string& parser_input, int max_depth, TiXmlEncoding encoding,
                             std::size_t& spare) {
  TinyXmlReaders readers;
  std::vector<std::string> open_end_tags;  // "</name" of each element whose content is open, innermost last
  // The item objects the parse will make, against what the text may make. Items TinyXML makes before it stops at
  // an error count too: it makes them before it lets them go.
  spare = xml_item_budget(parser_input.size() - std::min(parser_input.size(), kEndPadding));
  const auto keep = [&spare](std::size_t bytes) {
    if (bytes > spare) return false;
    spare -= bytes;
    return true;
  };
  const char* p = parser_input.c_str();
  if (*p == 0) return XmlLoadResult::ok;
  const auto* bytes = reinterpret_cast<const unsigned char*>(p);
  if (encoding == TIXML_ENCODING_UNKNOWN && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    encoding = TIXML_ENCODING_UTF8;
  }
  const char* before_space = p;  // where the white space before `p` began, for text kept whole
  p = TinyXmlReaders::SkipWhiteSpace(p, encoding);
  while (p != nullptr && *p != 0) {
    const bool in_element = !open_end_tags.empty();
    if (in_element && *p != '<') {
      TiXmlText text("");
      p = text.Parse(TiXmlBase::IsWhiteSpaceCondensed() ? p : before_space, nullptr, encoding);
      if (!keep(node_block(text))) return XmlLoadResult::too_many_nodes;
    } else if (TinyXmlReaders::StringEqual(p, "</", false, encoding)) {
      if (!in_element) return XmlLoadResult::malformed;
      const std::string& end_tag = open_end_tags.back();
      if (!TinyXmlReaders::StringEqual(p, end_tag.c_str(), false, encoding)) return XmlLoadResult::ok;
      p = TinyXmlReaders::SkipWhiteSpace(p + end_tag.size(), encoding);
      if (p == nullptr || *p != '>') return XmlLoadResult::ok;
      ++p;
      open_end_tags.pop_back();
    } else {
      const std::unique_ptr<TiXmlNode> node(readers.identify(p, encoding));
      if (node == nullptr) return XmlLoadResult::ok;  // text outside every element ends the document
      if (!keep(node_block(*node))) return XmlLoadResult::too_many_nodes;
      if (node->ToElement() != nullptr) {
        std::string end_tag;
        std::size_t attributes = 0;
        const StartTag tag = read_start_tag(p, encoding, end_tag, attributes);
        if (!keep(attributes * kAttributeBlock)) return XmlLoadResult::too_many_nodes;
        switch (tag) {
          case StartTag::empty:
            break;
          case StartTag::opened:
            if (open_end_tags.size() >= static_cast<std::size_t>(max_depth)) return XmlLoadResult::too_deep;
            open_end_tags.push_back(std::move(end_tag));
            break;
          case StartTag::too_wide:
            return XmlLoadResult::too_wide;
          case StartTag::stopped:
            return XmlLoadResult::ok;
        }
      } else {
        p = node->Parse(p, nullptr, encoding);
        if (!in_element && encoding == TIXML_ENCODING_UNKNOWN && node->ToDeclaration() != nullptr) {
          encoding = declared_encoding(*node->ToDeclaration());
        }
      }
    }
    before_space = p;
    p = TinyXmlReaders::SkipWhiteSpace(p, encoding);
  }
  return XmlLoadResult::ok;
}

}  // namespace

XmlLoadResult check_xml_shape(const std::string& parser_input, int max_depth, TiXmlEncoding encoding) {
  std::size_t spare = 0;
  return walk_xml_shape(parser_input, max_depth, encoding, spare);
}

std::size_t xml_item_budget(std::size_t text_bytes) {
  return text_bytes * kXmlItemBytesPerTextByte + kFreeXmlItemBytes;
}

std::size_t xml_item_bytes(const TiXmlNode& node) {
  std::size_t bytes = node_block(node);
  if (const TiXmlElement* element = node.ToElement()) {
    for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) bytes += kAttributeBlock;
  }
  return bytes;
}

std::optional<TiXmlEncoding> xml_read_encoding(const std::string& text, TiXmlEncoding encoding) {
  if (encoding == TIXML_ENCODING_LEGACY || is_utf8(text)) return encoding;
  if (starts_with_byte_order_mark(text)) return std::nullopt;
  return TIXML_ENCODING_LEGACY;
}

bool xml_declarations_write_back(const TiXmlDocument& document) {
  DeclarationCheck declarations;
  document.Accept(&declarations);
  return declarations.sound();
}

XmlLoadResult parse_xml_text(const std::string& text, const XmlLimits& limits, TiXmlEncoding encoding,
                             TiXmlDocument& document, std::size_t* spare_item_bytes) {
  document.Clear();
  document.ClearError();
  if (spare_item_bytes != nullptr) *spare_item_bytes = 0;
  if (text.size() > limits.max_bytes) return XmlLoadResult::too_large;
  if (text.find('\0') != std::string::npos) return XmlLoadResult::not_text;
  const std::optional<TiXmlEncoding> read_as = xml_read_encoding(text, encoding);
  if (!read_as) return XmlLoadResult::malformed;
  const std::string input = xml_parser_input(text);
  std::size_t spare = 0;
  const XmlLoadResult shape = walk_xml_shape(input, limits.max_depth, *read_as, spare);
  if (shape != XmlLoadResult::ok) return shape;
  document.Parse(input.c_str(), nullptr, *read_as);
  if (document.Error() || document.RootElement() == nullptr || !xml_declarations_write_back(document)) {
    document.Clear();
    return XmlLoadResult::malformed;
  }
  if (spare_item_bytes != nullptr) *spare_item_bytes = spare;
  return XmlLoadResult::ok;
}

XmlLoadResult load_xml_file(const std::string& path, const XmlLimits& limits, TiXmlEncoding encoding,
                            TiXmlDocument& document, std::size_t* spare_item_bytes) {
  document.Clear();
  std::string text;
  switch (platform::read_whole_file(path, limits.max_bytes, &text).status()) {
    case platform::FileStatus::ok:
      break;
    case platform::FileStatus::not_found:
      return XmlLoadResult::missing;
    case platform::FileStatus::not_a_file:
      return XmlLoadResult::not_a_file;
    case platform::FileStatus::too_large:
      return XmlLoadResult::too_large;
    case platform::FileStatus::access_denied:
    case platform::FileStatus::busy:
    case platform::FileStatus::io_error:
    case platform::FileStatus::exists:
    case platform::FileStatus::cross_device:
    case platform::FileStatus::no_memory:
    case platform::FileStatus::link:
      return XmlLoadResult::unreadable;
  }
  return parse_xml_text(text, limits, encoding, document, spare_item_bytes);
}

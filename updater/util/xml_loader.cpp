// Guarded XML loading: the size and nesting checks and the padded text every TinyXML parse goes through.
#include "updater/util/xml_loader.h"

#include "platform/files/file_system.h"

namespace {

// TinyXML steps over a whole UTF-8 sequence (up to four bytes, as its lead byte says) without looking for the
// terminating zero inside it; this many zeros after the text keep every such step inside the buffer.
constexpr std::size_t kEndPadding = 8;

// The text with "\r\n" and lone "\r" turned into "\n", followed by the padding zeros.
std::string padded_text(const std::string& text) {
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
    case XmlLoadResult::malformed:
      return "malformed";
  }
  return "unknown";
}

bool xml_depth_within(const std::string& text, int max_depth) {
  int depth = 0;
  std::size_t at = 0;
  const std::size_t size = text.size();
  auto skip_past = [&](const char* terminator) {
    const std::size_t end = text.find(terminator, at);
    at = end == std::string::npos ? size : end + std::char_traits<char>::length(terminator);
  };
  while (at < size) {
    at = text.find('<', at);
    if (at == std::string::npos) break;
    if (text.compare(at, 4, "<!--") == 0) {
      skip_past("-->");
    } else if (text.compare(at, 9, "<![CDATA[") == 0) {
      skip_past("]]>");
    } else if (text.compare(at, 2, "<?") == 0) {
      skip_past("?>");
    } else if (text.compare(at, 2, "<!") == 0) {
      skip_past(">");
    } else if (text.compare(at, 2, "</") == 0) {
      --depth;
      skip_past(">");
    } else {
      // A start tag: find its end outside quoted attribute values; "/>" closes it at once.
      char quote = 0;
      std::size_t i = at + 1;
      for (; i < size; ++i) {
        const char c = text[i];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (i >= size) break;
      if (text[i - 1] != '/' && ++depth > max_depth) return false;
      at = i + 1;
    }
  }
  return true;
}

XmlLoadResult parse_xml_text(const std::string& text, const XmlLimits& limits, TiXmlEncoding encoding,
                             TiXmlDocument& document) {
  document.Clear();
  document.ClearError();
  if (text.size() > limits.max_bytes) return XmlLoadResult::too_large;
  if (text.find('\0') != std::string::npos) return XmlLoadResult::not_text;
  if (!xml_depth_within(text, limits.max_depth)) return XmlLoadResult::too_deep;
  const std::string padded = padded_text(text);
  document.Parse(padded.c_str(), nullptr, encoding);
  if (document.Error() || document.RootElement() == nullptr) {
    document.Clear();
    return XmlLoadResult::malformed;
  }
  return XmlLoadResult::ok;
}

XmlLoadResult load_xml_file(const std::string& path, const XmlLimits& limits, TiXmlEncoding encoding,
                            TiXmlDocument& document) {
  document.Clear();
  std::string text;
  switch (platform::read_regular_file(path, limits.max_bytes, text)) {
    case platform::ReadFileResult::ok:
      break;
    case platform::ReadFileResult::missing:
      return XmlLoadResult::missing;
    case platform::ReadFileResult::not_a_file:
      return XmlLoadResult::not_a_file;
    case platform::ReadFileResult::too_large:
      return XmlLoadResult::too_large;
    case platform::ReadFileResult::failed:
      return XmlLoadResult::unreadable;
  }
  return parse_xml_text(text, limits, encoding, document);
}

// The XML shape walk against TinyXML itself: whatever the walk lets through, TinyXML builds no deeper than the
// bound (an empty element below it) and with no more item memory than the text may make, and what it refuses as
// too deep, TinyXML nests that deep. The first byte chooses the encoding a caller asks for and the bound; the rest
// is the text, read with the encoding the loader settles on for it.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/xml_loader.h"
#include "testkit/support/xml_tree_depth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t choice = input.byte();
  static const TiXmlEncoding encodings[] = {TIXML_DEFAULT_ENCODING, TIXML_ENCODING_UTF8, TIXML_ENCODING_LEGACY};
  const TiXmlEncoding asked = encodings[(choice & 3) % 3];
  const int bound = 1 + ((choice >> 2) & 3);
  const std::string text = input.rest();
  if (text.find('\0') != std::string::npos) return 0;  // the loader refuses these before any parse
  const std::optional<TiXmlEncoding> read_as = xml_read_encoding(text, asked);
  if (!read_as) {
    TiXmlDocument refused;
    fuzz::check(parse_xml_text(text, XmlLimits{1u << 20, bound}, asked, refused) == XmlLoadResult::malformed,
                "the loader took a text it refuses to read");
    return 0;
  }
  const TiXmlEncoding encoding = *read_as;

  const std::string parser_input = xml_parser_input(text);
  const XmlLoadResult nesting = check_xml_shape(parser_input, bound, encoding);
  TiXmlDocument document;
  document.Parse(parser_input.c_str(), nullptr, encoding);
  const int depth = testing_support::xml_tree_depth(document);
  if (nesting == XmlLoadResult::ok) fuzz::check(depth <= bound + 1, "the walk passed a text TinyXML nests deeper");
  if (nesting == XmlLoadResult::too_deep) fuzz::check(depth > bound, "the walk refused a text TinyXML nests less");

  // The loader as its callers use it, with the same bound.
  TiXmlDocument loaded;
  const XmlLoadResult result = parse_xml_text(text, XmlLimits{1u << 20, bound}, asked, loaded);
  fuzz::check(result == XmlLoadResult::ok || nesting != XmlLoadResult::ok || document.Error() ||
                  document.RootElement() == nullptr || !xml_declarations_write_back(document),
              "the loader refused a text that parsed within its bound");
  if (result == XmlLoadResult::ok) {
    fuzz::check(testing_support::xml_tree_depth(loaded) <= bound + 1, "the loader passed a text nested too deep");
    fuzz::check(testing_support::xml_tree_item_bytes(loaded) <= xml_item_budget(text.size()),
                "the loader passed a text whose items take more than its bound");
  }
  return 0;
}

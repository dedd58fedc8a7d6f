// The XML shape walk against TinyXML itself: whatever the walk lets through, TinyXML builds no deeper than the
// bound (an empty element below it) and with no more item memory than the text may make, and what it refuses as
// too deep, TinyXML nests that deep. The first byte chooses the encoding the parse is given and the bound; the
// rest is the text.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/xml_loader.h"
#include "testkit/support/xml_tree_depth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t choice = input.byte();
  static const TiXmlEncoding encodings[] = {TIXML_DEFAULT_ENCODING, TIXML_ENCODING_UTF8, TIXML_ENCODING_LEGACY};
  const TiXmlEncoding encoding = encodings[(choice & 3) % 3];
  const int bound = 1 + ((choice >> 2) & 3);
  const std::string text = input.rest();
  if (text.find('\0') != std::string::npos) return 0;  // the loader refuses these before any parse

  const std::string parser_input = xml_parser_input(text);
  const XmlLoadResult nesting = check_xml_shape(parser_input, bound, encoding);
  TiXmlDocument document;
  document.Parse(parser_input.c_str(), nullptr, encoding);
  const int depth = testing_support::xml_tree_depth(document);
  if (nesting == XmlLoadResult::ok) fuzz::check(depth <= bound + 1, "the walk passed a text TinyXML nests deeper");
  if (nesting == XmlLoadResult::too_deep) fuzz::check(depth > bound, "the walk refused a text TinyXML nests less");

  // The loader as its callers use it, with the same bound.
  TiXmlDocument loaded;
  const XmlLoadResult result = parse_xml_text(text, XmlLimits{1u << 20, bound}, encoding, loaded);
  fuzz::check(result == XmlLoadResult::ok || nesting != XmlLoadResult::ok || document.Error() ||
                  document.RootElement() == nullptr,
              "the loader refused a text that parsed within its bound");
  if (result == XmlLoadResult::ok) {
    fuzz::check(testing_support::xml_tree_depth(loaded) <= bound + 1, "the loader passed a text nested too deep");
    fuzz::check(testing_support::xml_tree_item_bytes(loaded) <= xml_item_budget(text.size()),
                "the loader passed a text whose items take more than its bound");
  }
  return 0;
}

// The guarded XML loader every TinyXML caller goes through: nesting counted without recursion, and texts that
// are too large, too deep, not text at all or cut inside a character refused or parsed within their buffer.
#include "updater/util/xml_loader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the guarded loader's depth counter and text parser. Attribute values in the nested texts
// hold "<b>", and comments, declarations and CDATA hold tags too; only real start tags may count
// toward depth. The table runs parse_xml_text with a 64-byte, 3-level bound and checks both the
// result and that a root element exists only on ok.
TEST(XmlLoader, DepthCountsElementsOnlyAndStopsAtTheLimit) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a x=\"<b>\">";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  EXPECT_TRUE(xml_depth_within(nested(10), 10));
  EXPECT_FALSE(xml_depth_within(nested(11), 10));
  EXPECT_TRUE(xml_depth_within("<?xml version=\"1.0\"?><!-- <a><a><a> --><a/><a/><a/>", 1));
  EXPECT_TRUE(xml_depth_within("<a><![CDATA[<b><b><b>]]></a>", 1));
  std::string unclosed;
  for (int i = 0; i < 100000; ++i) unclosed += "<a>";
  // Depth rises with each unclosed start tag, so 100000 of them pass the package-list bound of
  // 128, and the counter returns false there.
  EXPECT_FALSE(xml_depth_within(unclosed, kPackageListXmlLimits.max_depth));
}

TEST(XmlLoader, TextsAreBoundedAndParsedOnlyWithinThemselves) {
  // "<r>" plus 58 x's plus "</r>" is 65 bytes, one over 64; self-closing innermost tags add no
  // depth, so four levels nest three deep and five nest four.
  const XmlLimits limits{64, 3};
  const struct {
    const char* what;
    std::string text;
    XmlLoadResult result;
  } rows[] = {
      {"plain", "<r a=\"1\"><b/></r>", XmlLoadResult::ok},
      {"line ends made one", "<r a=\"1\"\r\n b=\"2\"/>", XmlLoadResult::ok},
      {"one byte over the size", "<r>" + std::string(58, 'x') + "</r>", XmlLoadResult::too_large},
      {"zero byte", std::string("<r>\0</r>", 8), XmlLoadResult::not_text},
      {"four levels", "<a><b><c><d/></c></b></a>", XmlLoadResult::ok},
      {"five levels", "<a><b><c><d><e/></d></c></b></a>", XmlLoadResult::too_deep},
      {"empty", "", XmlLoadResult::malformed},
      {"no element", "<!-- nothing -->", XmlLoadResult::malformed},
      {"cut inside a character, text", "<?xml version=\"1.0\"?><r>\xF0", XmlLoadResult::malformed},
      {"cut inside a character, attribute", "<?xml version=\"1.0\"?><r a=\"\xE2\x82", XmlLoadResult::malformed},
  };
  for (const auto& row : rows) {
    TiXmlDocument document;
    EXPECT_EQ(parse_xml_text(row.text, limits, TIXML_DEFAULT_ENCODING, document), row.result)
        << row.what << ": " << xml_load_result_name(parse_xml_text(row.text, limits, TIXML_DEFAULT_ENCODING, document));
    EXPECT_EQ(document.RootElement() != nullptr, row.result == XmlLoadResult::ok) << row.what;
  }
  TiXmlDocument document;
  // The CRLF inside the value reaches TinyXML as a single newline.
  ASSERT_EQ(parse_xml_text("<r a=\"x\r\ny\"/>", limits, TIXML_DEFAULT_ENCODING, document), XmlLoadResult::ok);
  EXPECT_STREQ(document.RootElement()->Attribute("a"), "x\ny");
}

}  // namespace

// The guarded XML loader every TinyXML caller goes through: nesting counted without recursion, and texts that
// are too large, too deep, not text at all or cut inside a character refused or parsed within their buffer.
#include "install/xml_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testkit/support/peak_memory.h"
#include "testkit/support/test_folder.h"
#include "testkit/support/xml_tree_depth.h"

namespace {

using testing_support::xml_tree_depth;

XmlLoadResult nesting(const std::string& text, int max_depth, TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING) {
  return check_xml_shape(xml_parser_input(text), max_depth, encoding);
}

// `count` copies of `text`.
std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

TEST(XmlLoader, DepthCountsElementsOnlyAndStopsAtTheLimit) {
  auto nested = [](int depth) { return repeated("<a x=\"<b>\">", depth) + repeated("</a>", depth); };
  EXPECT_EQ(nesting(nested(10), 10), XmlLoadResult::ok);
  EXPECT_EQ(nesting(nested(11), 10), XmlLoadResult::too_deep);
  EXPECT_EQ(nesting("<?xml version=\"1.0\"?><!-- <a><a><a> --><a/><a/><a/>", 1), XmlLoadResult::ok);
  EXPECT_EQ(nesting("<a><![CDATA[<b><b><b>]]></a>", 1), XmlLoadResult::ok);
  EXPECT_EQ(nesting(repeated("<a>", 100000), kPackageListXmlLimits.max_depth), XmlLoadResult::too_deep);
}

// Texts whose markup a scan for '<' and '>' reads otherwise than the parser: each trick nests 40 elements where a
// plain scan sees few or none. The walk must count what TinyXML builds: whatever it lets through, TinyXML nests
// no deeper than the bound (and an empty element below it); `parser_deeper` says the text really nests deeper in
// TinyXML, so a row cannot pass by reading nothing.
TEST(XmlLoader, NestingTricksAreCountedAsTheParserReadsThem) {
  constexpr int kBound = 4;
  const std::string deep = repeated("<a>", 40);
  const struct {
    const char* what;
    std::string text;
    TiXmlEncoding encoding;
    XmlLoadResult result;
    bool parser_deeper;
  } rows[] = {
      {"end tags before the root", repeated("</x>", 40) + "<r>" + deep, TIXML_DEFAULT_ENCODING,
       XmlLoadResult::malformed, true},
      {"end tag after the root", "<r></r></x>", TIXML_DEFAULT_ENCODING, XmlLoadResult::malformed, false},
      {"end tag of another name", "<r></x>" + deep, TIXML_DEFAULT_ENCODING, XmlLoadResult::ok, false},
      {"processing instruction ends at its first '>'", "<r><?pi " + deep + " ?>", TIXML_DEFAULT_ENCODING,
       XmlLoadResult::too_deep, true},
      {"DOCTYPE ends at its first '>'", "<!DOCTYPE r [<!ENTITY e '" + deep + "'>]><r/>", TIXML_DEFAULT_ENCODING,
       XmlLoadResult::too_deep, true},
      {"comment holding tags", "<r><!--" + deep + "--></r>", TIXML_DEFAULT_ENCODING, XmlLoadResult::ok, false},
      {"comment whose start looks closed", "<r><!-->" + deep + "--></r>", TIXML_DEFAULT_ENCODING, XmlLoadResult::ok,
       false},
      {"CDATA holding tags", "<r><![CDATA[" + deep + "]]></r>", TIXML_DEFAULT_ENCODING, XmlLoadResult::ok, false},
      {"quoted attribute value holding tags", "<r a='" + deep + "' b=\">\"/>", TIXML_DEFAULT_ENCODING,
       XmlLoadResult::ok, false},
      {"unquoted attribute value", "<r a=b>" + repeated("<a c=d>", 40), TIXML_DEFAULT_ENCODING, XmlLoadResult::too_deep,
       true},
      {"declaration with a quoted '>'", "<?xml version='?>' encoding=\">\"?>" + deep, TIXML_DEFAULT_ENCODING,
       XmlLoadResult::too_deep, true},
      {"character reference hiding a comment's start", "<r>&#x<!--x1;" + deep + "-->", TIXML_DEFAULT_ENCODING,
       XmlLoadResult::too_deep, true},
      {"lead byte hiding a comment's start", "<r>\xF0<!--" + deep + "-->", TIXML_ENCODING_UTF8, XmlLoadResult::too_deep,
       true},
      {"lead byte hiding a closing quote", "<r x=\"\xF0\"> <b y=\">" + deep + "\">", TIXML_ENCODING_UTF8,
       XmlLoadResult::too_deep, true},
      {"lead byte after a UTF-8 declaration",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r x=\"\xF0\"> <b y=\">" + deep + "\">", TIXML_DEFAULT_ENCODING,
       XmlLoadResult::too_deep, true},
      {"lead byte after a byte-order mark", "\xEF\xBB\xBF<r x=\"\xF0\"> <b y=\">" + deep + "\">",
       TIXML_DEFAULT_ENCODING, XmlLoadResult::too_deep, true},
      {"the same byte in a one-byte encoding",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r x=\"\xF0\"> <b y=\">" + deep + "\">", TIXML_DEFAULT_ENCODING,
       XmlLoadResult::ok, false},
      {"name beginning with a high byte", "<r>" + repeated("<\xC3\xA9>", 40), TIXML_DEFAULT_ENCODING,
       XmlLoadResult::too_deep, true},
      {"tags after a self-closed root", "<r/>" + deep, TIXML_DEFAULT_ENCODING, XmlLoadResult::too_deep, true},
      {"text outside every element", "x" + deep, TIXML_DEFAULT_ENCODING, XmlLoadResult::ok, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string input = xml_parser_input(row.text);
    const XmlLoadResult result = check_xml_shape(input, kBound, row.encoding);
    EXPECT_EQ(result, row.result) << xml_load_result_name(result);
    TiXmlDocument document;
    document.Parse(input.c_str(), nullptr, row.encoding);
    const int parser_depth = xml_tree_depth(document);
    EXPECT_EQ(parser_depth > kBound + 1, row.parser_deeper) << parser_depth << " levels in TinyXML";
    if (result == XmlLoadResult::ok) {
      EXPECT_LE(parser_depth, kBound + 1);
    }
  }
}

// TinyXML's cost per element grows with the square of its attributes; the bound counts them as the parser reads
// them (a repeated name stops the parser, so it is not counted past).
TEST(XmlLoader, AttributesPerElementAreBounded) {
  auto attributes = [](int count, int first = 0) {
    std::string text;
    for (int i = first; i < first + count; ++i) text += " a" + std::to_string(i) + "=''";
    return text;
  };
  const struct {
    const char* what;
    std::string text;
    XmlLoadResult result;
  } rows[] = {
      {"at the bound", "<r" + attributes(kMaxXmlAttributes) + "/>", XmlLoadResult::ok},
      {"one over, empty element", "<r" + attributes(kMaxXmlAttributes + 1) + "/>", XmlLoadResult::too_wide},
      {"one over, nested", "<r><s" + attributes(kMaxXmlAttributes + 1) + "></s></r>", XmlLoadResult::too_wide},
      {"unquoted values", "<r b=c" + attributes(kMaxXmlAttributes) + "/>", XmlLoadResult::too_wide},
      {"spread over elements", "<r" + attributes(kMaxXmlAttributes) + "><s" + attributes(kMaxXmlAttributes) + "/></r>",
       XmlLoadResult::ok},
      {"declaration attributes", "<?xml" + attributes(1000) + "?><r/>", XmlLoadResult::ok},
      {"a repeated name ends the parse first", "<r a0='' a0=''" + attributes(kMaxXmlAttributes, 1) + "/>",
       XmlLoadResult::ok},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(nesting(row.text, 4), row.result) << row.what;
  }
}

TEST(XmlLoader, TextsAreBoundedAndParsedOnlyWithinThemselves) {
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
  ASSERT_EQ(parse_xml_text("<r a=\"x\r\ny\"/>", limits, TIXML_DEFAULT_ENCODING, document), XmlLoadResult::ok);
  EXPECT_STREQ(document.RootElement()->Attribute("a"), "x\ny");
}

// One element of `count` attributes "aN", each with a value of `value_bytes` 'v's.
std::string element_of_attributes(int count, std::size_t value_bytes) {
  std::string text = "<e";
  for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"" + std::string(value_bytes, 'v') + "\"";
  return text + "/>";
}

// A text of about `bytes`: `unit` repeated inside one root element.
std::string filled_with(const std::string& unit, std::size_t bytes) {
  std::string text = "<r>";
  text.reserve(bytes);
  while (text.size() + unit.size() + 4 <= bytes) text += unit;
  return text + "</r>";
}

// The texts that need the most memory per byte: each kind of item TinyXML makes, small and many, and names and
// values that TinyXML stores apart. `inside` gives each item text just enough to stay within the node bound, the
// other its least text, which is past it.
struct CostlyShape {
  const char* what;
  std::string least;   // the item with the least text
  std::string inside;  // the item with just enough text
};

std::vector<CostlyShape> costly_shapes() {
  const std::string spaces(32, ' ');
  return {
      {"empty elements", "<a/>", "<a/>" + spaces.substr(0, 17)},
      {"unknown markup", "<>", "<>" + spaces.substr(0, 9)},
      {"comments", "<!---->", "<!---->" + spaces.substr(0, 4)},
      {"text between elements", "x<a/>", std::string(28, 'x') + "<a/>"},
      {"long element names", "<a/>", "<" + std::string(19, 'n') + "/>"},
      {"attributes", element_of_attributes(kMaxXmlAttributes, 0), element_of_attributes(kMaxXmlAttributes, 6)},
      {"attributes with values on the heap", element_of_attributes(kMaxXmlAttributes, 0),
       element_of_attributes(kMaxXmlAttributes, 16)},
  };
}

TEST(XmlLoader, TextsWhoseItemsWouldTakeTooMuchMemoryAreRefused) {
  for (const CostlyShape& shape : costly_shapes()) {
    SCOPED_TRACE(shape.what);
    TiXmlDocument document;
    const std::string past = filled_with(shape.least, 1u << 20);
    EXPECT_EQ(parse_xml_text(past, kSettingsXmlLimits, TIXML_DEFAULT_ENCODING, document),
              XmlLoadResult::too_many_nodes);
    EXPECT_EQ(document.RootElement(), nullptr);
    const std::string inside = filled_with(shape.inside, 1u << 20);
    ASSERT_EQ(parse_xml_text(inside, kSettingsXmlLimits, TIXML_DEFAULT_ENCODING, document), XmlLoadResult::ok);
    EXPECT_LE(testing_support::xml_tree_item_bytes(document), xml_item_budget(inside.size()));
  }
  // The bound counts what the parser keeps: whitespace between elements makes no item, and a small text has its
  // allowance whatever it holds.
  TiXmlDocument document;
  EXPECT_EQ(parse_xml_text(repeated("<a/>", 200), kSettingsXmlLimits, TIXML_DEFAULT_ENCODING, document),
            XmlLoadResult::ok);
}

// The promise of the bound, measured: loading a settings file of each costly shape just inside it, as large as
// a settings file may be, takes at most 16 times the file's size at the peak.
TEST(XmlLoader, NoTextTheLoaderTakesNeedsMoreThanSixteenTimesItsSize) {
  if (!testing_support::memory_is_measurable()) GTEST_SKIP() << "a sanitizer's allocator measures otherwise";
  testing_util::TestFolder folder;
  const std::string path = folder / "update_config.xml";
  for (const CostlyShape& shape : costly_shapes()) {
    SCOPED_TRACE(shape.what);
    const std::string text = filled_with(shape.inside, kSettingsXmlLimits.max_bytes);
    testing_util::write_text(path, text);
    const auto probe = testing_support::run_memory_probe(ZOV_SETTINGS_LOAD_PROBE, path);
    ASSERT_TRUE(probe.has_value()) << "the probe did not answer";
    EXPECT_TRUE(probe->done) << "the settings did not load";
    const double ratio = static_cast<double>(probe->growth) / static_cast<double>(text.size());
    std::printf("%-36s %zu bytes: peak %llu bytes, %.2f times its size\n", shape.what, text.size(),
                static_cast<unsigned long long>(probe->growth), ratio);
    EXPECT_LE(ratio, 16.0);
  }
}

// TinyXML writes a declaration's values back as they stand: a declaration whose values are not of the forms XML
// gives them (a quote in one above all) would not read back as it was read, and is refused.
TEST(XmlLoader, DeclarationsHoldOnlyWhatWritesBack) {
  const XmlLimits limits{1024, 8};
  const struct {
    const char* what;
    std::string text;
    XmlLoadResult result;
  } rows[] = {
      {"plain", "<?xml version=\"1.0\"?><r/>", XmlLoadResult::ok},
      {"every value", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?><r/>", XmlLoadResult::ok},
      {"none", "<?xml ?><r/>", XmlLoadResult::ok},
      {"quote in the encoding", "<?xml version=\"1.0\" encoding=\"a&quot;b\"?><r/>", XmlLoadResult::malformed},
      {"quote in the version", "<?xml version='1\"0'?><r/>", XmlLoadResult::malformed},
      {"version without its dot", "<?xml version=\"1\"?><r/>", XmlLoadResult::malformed},
      {"standalone of another word", "<?xml version=\"1.0\" standalone=\"maybe\"?><r/>", XmlLoadResult::malformed},
      {"declaration inside the root", "<r><?xml version=\"1.0\" encoding=\"&lt;\"?></r>", XmlLoadResult::malformed},
  };
  for (const auto& row : rows) {
    TiXmlDocument document;
    const XmlLoadResult result = parse_xml_text(row.text, limits, TIXML_DEFAULT_ENCODING, document);
    EXPECT_EQ(result, row.result) << row.what << ": " << xml_load_result_name(result);
  }
}

// TinyXML reading UTF-8 steps over as many bytes as a lead byte announces: a text that is not UTF-8 is read byte by
// byte instead, so that a stray byte hides no quote or entity and a value saved from it reads back the same.
TEST(XmlLoader, TextsThatAreNotUtf8AreReadByteByByte) {
  const XmlLimits limits{1024, 8};
  const std::string declaration = "<?xml version=\"1.0\"?>";
  const struct {
    const char* what;
    std::string text;
    XmlLoadResult result;
    std::string value;  // of the root's attribute "a"
  } rows[] = {
      {"stray byte before an entity", declaration + "<r a=\"x\xEA&amp;b;c\"/>", XmlLoadResult::ok, "x\xEA&b;c"},
      {"stray byte before the closing quote", declaration + "<r a=\"caf\xE9\" b=\"&lt;\"/>", XmlLoadResult::ok,
       "caf\xE9"},
      {"UTF-8 declared outright", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"\xF0&quot;\"/>",
       XmlLoadResult::ok, "\xF0\""},
      {"UTF-8 with a character reference", declaration + "<r a=\"\xC3\xA9&#xE9;\"/>", XmlLoadResult::ok,
       "\xC3\xA9\xC3\xA9"},
      {"byte-order mark on a text that is not UTF-8", "\xEF\xBB\xBF<r a=\"caf\xE9\"/>", XmlLoadResult::malformed, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TiXmlDocument document;
    const XmlLoadResult result = parse_xml_text(row.text, limits, TIXML_DEFAULT_ENCODING, document);
    ASSERT_EQ(result, row.result) << xml_load_result_name(result);
    if (result != XmlLoadResult::ok) continue;
    ASSERT_NE(document.RootElement()->Attribute("a"), nullptr);
    EXPECT_EQ(document.RootElement()->Attribute("a"), row.value);
  }
}

}  // namespace

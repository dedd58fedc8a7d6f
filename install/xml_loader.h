// The one way XML texts reach TinyXML: bounded in size, nesting and attributes per element, and ended so the parser
// cannot read past them.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <optional>
#include <string>

// Bounds of one XML text. TinyXML recurses once per nested element while it parses, prints and frees a document,
// so the nesting bound keeps a hostile text from exhausting the stack.
struct XmlLimits {
  std::size_t max_bytes;
  int max_depth;
};

// "update_config.xml": a few elements two levels deep, and a file list that can grow to a few hundred kilobytes.
constexpr XmlLimits kSettingsXmlLimits{8u << 20, 64};
// Package lists: Config, ZipNode, then one ConfigNode per folder level of an installation.
constexpr XmlLimits kPackageListXmlLimits{64u << 20, 128};

// The most attributes one element of any text may carry. TinyXML looks each attribute it reads up among those of
// its element read before, so an element's cost grows with the square of its attributes (100,000 of them in a
// 1 MiB text take a minute); the settings elements carry a few dozen.
constexpr int kMaxXmlAttributes = 256;

// TinyXML makes one heap object per element, attribute, text, comment, declaration and other markup it keeps, a
// block of 112 to 224 bytes, for items that take as little as 2 bytes of text ("<>"): a text of nothing but such
// items would need some 56 times its size. So the items a text makes may take at most this many times its size in
// those blocks, beyond the allowance below that every text has. With the text itself, twice while it is parsed,
// and the names and values of the items, which TinyXML grows to at most 3 times their bytes, no text the loader
// takes needs more than 16 times its size and the allowance.
constexpr std::size_t kXmlItemBytesPerTextByte = 11;
// Item objects any text may make whatever its size: a few hundred elements, some 64 KiB.
constexpr std::size_t kFreeXmlItemBytes = 64 * 1024;

// How loading a text or file ended.
enum class XmlLoadResult {
  ok,
  missing,     // no file at the path
  unreadable,  // the file could not be read
  not_a_file,  // a folder, device or pipe
  too_large,   // more bytes than the limit
  not_text,    // holds a zero byte, which no XML text can
  too_deep,    // elements nest deeper than the limit
  too_wide,    // an element carries more than kMaxXmlAttributes attributes
  too_many_nodes,  // its items would take more memory than kXmlItemBytesPerTextByte lets it
  malformed,   // empty, or TinyXML refused it
};

// Returns a short English name of the result ("too_deep"); the text is static.
const char* xml_load_result_name(XmlLoadResult result);

// The encoding `text` is read with when a caller asks for `encoding`; nullopt when the text is refused for it.
// TinyXML steps over a UTF-8 sequence as far as its lead byte says, so in a text read as UTF-8 a byte that begins no
// whole sequence hides the markup after it (a closing quote, an entity), and what is read from there would not write
// back as it was read. A text that is not UTF-8 is therefore read byte by byte (TIXML_ENCODING_LEGACY), whatever its
// declaration says; one that starts with a UTF-8 byte-order mark, which claims UTF-8 outright, is refused.
std::optional<TiXmlEncoding> xml_read_encoding(const std::string& text, TiXmlEncoding encoding);

// Whether every XML declaration in `document` holds values of the forms XML gives them (version [0-9]+ "." [0-9]+,
// encoding [A-Za-z][A-Za-z0-9._-]*, standalone "yes" or "no"; each may be left out). TinyXML writes these values back
// as they stand, so a document with another one would not read back as it was read: parse_xml_text refuses it.
bool xml_declarations_write_back(const TiXmlDocument& document);

// Parses `text` into `document` (cleared first) with `encoding` (TIXML_DEFAULT_ENCODING lets an XML declaration
// decide) as xml_read_encoding settles it, through xml_parser_input and check_xml_shape. Returns ok when the
// document parsed; otherwise the document holds nothing usable (malformed for a text xml_read_encoding refuses, and
// for one whose declarations xml_declarations_write_back refuses). With `spare_item_bytes`, an ok parse also gives
// what the text's item budget (xml_item_budget) leaves once the document's items are counted, 0 otherwise: a caller
// that makes many objects of its own out of the document's items (one per name of a list held in one attribute,
// say) counts them against it, so that the text and all that is made of it stay within the bound's promise.
XmlLoadResult parse_xml_text(const std::string& text, const XmlLimits& limits, TiXmlEncoding encoding,
                             TiXmlDocument& document, std::size_t* spare_item_bytes = nullptr);

// Reads the regular file at `path` (refused before reading when it is anything else or larger than the limit)
// and parses it as parse_xml_text does.
XmlLoadResult load_xml_file(const std::string& path, const XmlLimits& limits, TiXmlEncoding encoding,
                            TiXmlDocument& document, std::size_t* spare_item_bytes = nullptr);

// The bytes TinyXML is handed for `text`: "\r\n" and lone "\r" made "\n", as TinyXML's own file loader does, then
// zero bytes enough for the longest multi-byte step the parser takes, so a text that stops inside a UTF-8
// character cannot carry it past the end.
std::string xml_parser_input(const std::string& text);

// Follows TinyXML's parse of `parser_input` (as xml_parser_input made it) step for step, with TinyXML's own readers
// for every piece of markup and an explicit stack instead of the parser's recursion, and counts the elements whose
// content is open, the attributes of each element and the memory of the items TinyXML keeps. Returns too_deep as
// soon as more than `max_depth` are open (a document that passes thus builds no element deeper than max_depth + 1
// levels, an empty one at the bottom), too_wide for an element with more than kMaxXmlAttributes attributes,
// too_many_nodes as soon as the items take more than xml_item_budget of the text, malformed for an end tag
// outside every element (TinyXML would skip it), ok otherwise; where TinyXML stops at an error the walk stops too,
// with ok, and the parser reports the error. `encoding` is the one the parse is given (TIXML_DEFAULT_ENCODING lets
// a byte-order mark or an XML declaration decide, as in the parser).
XmlLoadResult check_xml_shape(const std::string& parser_input, int max_depth, TiXmlEncoding encoding);

// The bytes of item objects a text of `text_bytes` may make: kXmlItemBytesPerTextByte per byte, and the allowance.
std::size_t xml_item_budget(std::size_t text_bytes);

// The bytes TinyXML allocates for `node` as the bound counts them: the heap block of its object, and those of its
// attributes for an element (its children, names and values not).
std::size_t xml_item_bytes(const TiXmlNode& node);

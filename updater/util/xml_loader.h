// The one way XML texts reach TinyXML: bounded in size and nesting, and ended so the parser cannot read past them.
#pragma once

#include <tinyxml.h>

#include <cstddef>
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

// How loading a text or file ended.
enum class XmlLoadResult {
  ok,
  missing,     // no file at the path
  unreadable,  // the file could not be read
  not_a_file,  // a folder, device or pipe
  too_large,   // more bytes than the limit
  not_text,    // holds a zero byte, which no XML text can
  too_deep,    // elements nest deeper than the limit
  malformed,   // empty, or TinyXML refused it
};

// Returns a short English name of the result ("too_deep"); the text is static.
const char* xml_load_result_name(XmlLoadResult result);

// Parses `text` into `document` (cleared first) with `encoding` (TIXML_DEFAULT_ENCODING lets an XML declaration
// decide). Line ends are made "\n" first, as TinyXML's own file loader does. The text handed to the parser ends
// with zero bytes enough for the longest multi-byte step the parser takes, so a text that stops inside a UTF-8
// character cannot carry it past the end. Returns ok when the document parsed; otherwise the document holds
// nothing usable.
XmlLoadResult parse_xml_text(const std::string& text, const XmlLimits& limits, TiXmlEncoding encoding,
                             TiXmlDocument& document);

// Reads the regular file at `path` (refused before reading when it is anything else or larger than the limit)
// and parses it as parse_xml_text does.
XmlLoadResult load_xml_file(const std::string& path, const XmlLimits& limits, TiXmlEncoding encoding,
                            TiXmlDocument& document);

// Returns false when elements in `text` nest deeper than `max_depth`. Markup that is not an element (declarations,
// comments, CDATA, processing instructions) and quoted attribute values are skipped; a malformed text returns
// true so the parser reports it. Runs without recursion.
bool xml_depth_within(const std::string& text, int max_depth);

// A pre-parse check that an XML text does not nest elements deeper than a limit.
#pragma once

#include <string>

namespace zov::package {

// Deepest element nesting a package list can have: Config, ZipNode, then one ConfigNode per folder level; no
// installation has anywhere near this many folder levels.
constexpr int max_package_list_depth = 128;

// Returns false when elements in text nest deeper than max_depth. Markup that is not an element (declarations,
// comments, CDATA, processing instructions) and quoted attribute values are skipped; a malformed text returns true
// so the parser reports it. Runs without recursion, so a hostile text cannot exhaust the stack here.
bool xml_depth_within(const std::string& text, int max_depth);

}  // namespace zov::package

// Element depth check run before TinyXML, whose parser recurses once per nested element.
#include "updater/package/xml_depth.h"

namespace zov::package {

bool xml_depth_within(const std::string& text, int max_depth) {
    int depth = 0;
    size_t at = 0;
    const size_t size = text.size();
    // Moves at just past the next terminator; if there is none it moves to the end, which ends the
    // scan.
    auto skip_past = [&](const char* terminator) {
        const size_t end = text.find(terminator, at);
        at = end == std::string::npos ? size : end + std::char_traits<char>::length(terminator);
    };
    while (at < size) {
        at = text.find('<', at);
        if (at == std::string::npos) break;
        // Comments and CDATA are tested before the general "<!" case, because they end with their
        // own terminators rather than at the first '>'.
        if (text.compare(at, 4, "<!--") == 0) {
            skip_past("-->");
        } else if (text.compare(at, 9, "<![CDATA[") == 0) {
            skip_past("]]>");
        } else if (text.compare(at, 2, "<?") == 0) {
            skip_past("?>");
        } else if (text.compare(at, 2, "<!") == 0) {
            skip_past(">");
        } else if (text.compare(at, 2, "</") == 0) {
            // Closing tags lower the depth without matching names, so malformed text can drive the
            // depth below zero without failing.
            --depth;
            skip_past(">");
        } else {
            // A start tag: find its end outside quoted attribute values; "/>" closes it at once.
            char quote = 0;
            size_t i = at + 1;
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
            // A start tag with no closing '>' ends the scan with true, which leaves the parser to
            // report it.
            if (i >= size) break;
            // A self-closing tag adds no level; with max_depth 2, "<a><b><c>" reaches depth 3 at
            // <c> and returns false, while "<a><b><c/>" passes.
            if (text[i - 1] != '/' && ++depth > max_depth) return false;
            at = i + 1;
        }
    }
    return true;
}

}  // namespace zov::package

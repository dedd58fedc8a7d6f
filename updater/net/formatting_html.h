// Texts of the update service shown as rich text: they keep their formatting and refer to nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Ends a text of the service that is cut because it is too long to show: "…".
constexpr const char* kLeftOutMark = "\xE2\x80\xA6";

// Returns `html` as HTML that a rich-text view shows with its formatting but that makes the view load nothing
// (no picture, style sheet, link target or other resource, local or remote). Kept: the bare tags of a small
// formatting set (b, strong, i, em, u, s, sub, sup, small, big, code, tt, pre, p, div, span, br, ul, ol, li,
// h1 to h6, blockquote), without any attribute, nested at most 32 deep; each item left open at the end is
// closed, so the text cannot reach into what follows it. Dropped: every other tag (its text stays), comments,
// declarations and processing instructions, and the content of script and style elements. A "<", ">" or "&"
// that starts no tag or character reference is escaped, and so is all that follows a tag that never ends. Linear
// in the length of `html`. Once the result holds `max_bytes` bytes, the rest of the text is left out: the result
// ends there (never inside a character or a reference) with "…" and its open items closed, and *cut (when
// given) is set; it is cleared otherwise.
std::string formatting_only_html(std::string_view html, std::size_t max_bytes = std::string::npos,
                                 bool* cut = nullptr);

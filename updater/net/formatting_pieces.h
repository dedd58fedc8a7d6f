// The reader and the writer behind formatting_only_html: a service text read piece by piece (a character, a
// reference, a tag, a comment...) and the HTML those pieces make, shared by every renderer of such texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace formatting {

// What one piece of a service text is, and so what it writes.
enum class piece_kind : std::uint8_t {
  character,   // a byte of text: itself
  greater,     // ">": "&gt;"
  reference,   // a character reference ("&name;", "&#123;", "&#x1F;"): itself
  ampersand,   // "&" that starts no reference: "&amp;"
  less,        // "<" that starts no tag: "&lt;"
  unended,     // "<" of a tag, declaration or instruction that never ends: "&lt;", and all that follows is text
  dropped,     // a comment, declaration, instruction, tag outside the kept set, or script or style element: nothing
  kept_open,   // a start tag of the kept set: the bare tag (when the nesting allows it)
  kept_close,  // an end tag of the kept set: closes its element (when it is open)
};

// The kept tags, by index (piece::tag): formatting only, none of them makes a rich-text view load anything once its
// attributes are gone.
inline constexpr std::string_view kKeptTags[] = {
    "b",  "big", "blockquote", "br",  "code", "div",   "em",   "h1",     "h2",  "h3",  "h4", "h5", "h6", "i",
    "li", "ol",  "p",          "pre", "s",    "small", "span", "strong", "sub", "sup", "tt", "u",  "ul"};
constexpr std::size_t kKeptTagCount = std::size(kKeptTags);
// "br" has no content and no end tag.
constexpr std::uint8_t kEmptyTag = 3;
static_assert(kKeptTags[kEmptyTag] == "br");
// The deepest nesting of kept tags written.
constexpr std::size_t kMaxDepth = 32;

struct piece {
  piece_kind kind;
  std::size_t end;   // position just after the piece
  std::uint8_t tag;  // kept_open and kept_close: index in kKeptTags
};

// The far searches of read_piece in one text (the end of a comment, the end tag of a script or style element),
// remembered where they went far: a search from a later place up to the match it found finds the same match, so
// pieces read from many places of the text look for each far end once. Holds one entry per search that went
// farther than a few hundred bytes.
class FarSearches {
 public:
  enum kind { comment_end, script_end, style_end, kinds };
  // The result a remembered search gives for a search of `what` from `from`; npos when none is remembered.
  std::size_t recall(kind what, std::size_t from) const;
  // Remembers that a search of `what` from `from` matched at `match` (the end of the text when nothing matched),
  // with `result`.
  void remember(kind what, std::size_t from, std::size_t match, std::size_t result);

 private:
  struct search {
    std::size_t match;
    std::size_t result;
  };
  std::map<std::size_t, search> searches_[kinds];  // by the place each search started from
};

// Returns the piece of `html` that starts at `at` (< html.size()): in markup, or, when `text_only`, in a text where a
// "<" starts nothing. Looks only at `at` and what follows it. Linear in the length of the piece, except that a
// script or style element is searched for its end tag. With `far`, uses and keeps the far searches of `html`.
piece read_piece(std::string_view html, std::size_t at, bool text_only, FarSearches* far = nullptr);

// The HTML of a text's pieces, written in order, at most `max_bytes` of it (see formatting_only_html).
class FormattingWriter {
 public:
  // `expected_bytes`: about how much the output may hold, to reserve room for it.
  FormattingWriter(std::size_t max_bytes, std::size_t expected_bytes);

  // True when the text is cut before the piece that starts at `at` of `html`: the output holds `max_bytes` and
  // that piece does not continue a character. The output then ends with "…"; write nothing more but finish().
  bool cut_before(std::string_view html, std::size_t at);
  // Writes the piece `written` that starts at `at` of `html`.
  void write(std::string_view html, std::size_t at, const piece& written);
  // Writes the characters from `at` of `html` on that are text wherever they stand (all bytes but "<", ">" and
  // "&"), as their pieces would, up to where the text would be cut; returns where it stopped.
  std::size_t write_plain_text(std::string_view html, std::size_t at);
  // True once a tag that never ends has made the rest of the text plain text.
  bool text_only() const { return text_only_; }

  // The pieces whose next write adds to the output, as bits of `piece_events`: text always, a kept start tag while
  // the nesting has room, a kept end tag whose element is open.
  std::uint32_t events() const;

  // Closes each item left open and returns the output; *cut (when given) says whether it was cut.
  std::string finish(bool* cut);

 private:
  void open(std::uint8_t tag);
  void close(std::uint8_t tag);

  std::string out_;
  std::size_t max_bytes_;
  bool cut_ = false;
  bool text_only_ = false;
  std::vector<std::uint8_t> open_;  // open kept elements, innermost last
  std::uint8_t open_count_[kKeptTagCount] = {};
  std::uint32_t open_events_ = 0;  // tag_event of each tag in open_
};

// Bits that say when a piece adds to the output: piece_events(p) & FormattingWriter::events() is not 0 then.
constexpr std::uint32_t kTextEvent = 1u << 31;  // always
constexpr std::uint32_t kOpenEvent = 1u << 30;  // a kept start tag, while the nesting has room
constexpr std::uint32_t tag_event(std::uint8_t tag) { return 1u << tag; }  // a kept end tag, while open
std::uint32_t piece_events(const piece& read);

}  // namespace formatting

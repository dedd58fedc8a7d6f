// The reader and the writer behind formatting_only_html.
//
// The output holds no tag but the bare ones written here from the kept set, so whatever the input hides in
// attributes (src, href, background, style with url(), a style sheet link) never reaches the view, and a piece this
// reader misjudges ends up as escaped text, never as markup.
#include "updater/net/formatting_pieces.h"

#include <algorithm>
#include <iterator>

#include "platform/ascii_case.h"
#include "platform/ascii_hex.h"
#include "updater/net/formatting_html.h"

namespace formatting {

namespace {

// Elements whose content is not text to show, and the far search of each one's end.
constexpr std::string_view kHiddenContentTags[] = {"script", "style"};
constexpr FarSearches::kind kHiddenContentEnds[] = {FarSearches::script_end, FarSearches::style_end};
constexpr std::size_t kMaxReferenceName = 32;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return platform::ascii_hex_value(c) >= 0; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// A byte inside a UTF-8 sequence, after its first: a text is never cut before one.
bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Position just after the ">" that ends a tag whose attributes start at `from`; quoted attribute values may hold
// ">". npos when the text ends first.
std::size_t tag_end(std::string_view html, std::size_t from) {
  for (std::size_t i = from; i < html.size();) {
    const char c = html[i];
    if (c == '>') return i + 1;
    ++i;
    if (c != '=') continue;
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
      const std::size_t close = html.find(html[i], i + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + 1;
    }
  }
  return std::string_view::npos;
}

// Length of the character reference ("&name;", "&#123;", "&#x1F;") at `at`; 0 when there is none.
std::size_t reference_length(std::string_view html, std::size_t at) {
  std::size_t i = at + 1;
  std::size_t digits = 0;
  if (i < html.size() && html[i] == '#') {
    ++i;
    const bool hex = i < html.size() && (html[i] == 'x' || html[i] == 'X');
    if (hex) ++i;
    while (i < html.size() && digits < 8 && (hex ? is_hex_digit(html[i]) : is_digit(html[i]))) ++i, ++digits;
  } else {
    while (i < html.size() && digits < kMaxReferenceName && (is_letter(html[i]) || is_digit(html[i]))) {
      ++i, ++digits;
    }
    if (digits > 0 && !is_letter(html[at + 1])) digits = 0;
  }
  return digits > 0 && i < html.size() && html[i] == ';' ? i + 1 - at : 0;
}

// Position after the end tag "</name ...>" found at or after `from` (name compared without case); the end of the
// text when there is none. *match is where that end tag starts (the end of the text when there is none).
std::size_t after_end_tag(std::string_view html, std::string_view name, std::size_t from, std::size_t* match) {
  for (std::size_t i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2)) {
    const std::size_t start = i + 2;
    if (html.size() - start < name.size()) break;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = platform::ascii_to_lower(html[start + k]) == name[k];
    const std::size_t after_name = start + name.size();
    if (!same || (after_name < html.size() && (is_letter(html[after_name]) || is_digit(html[after_name])))) {
      continue;
    }
    *match = i;
    const std::size_t end = tag_end(html, after_name);
    return end == std::string_view::npos ? html.size() : end;
  }
  *match = html.size();
  return html.size();
}

// A search that goes at least this far is remembered by FarSearches.
constexpr std::size_t kFarSearch = 256;

// After the content of the hidden element `hidden` (index in kHiddenContentTags) that starts at `from`.
std::size_t hidden_content_end(std::string_view html, std::size_t hidden, std::size_t from, FarSearches* far) {
  const FarSearches::kind what = kHiddenContentEnds[hidden];
  const std::size_t known = far ? far->recall(what, from) : std::string_view::npos;
  if (known != std::string_view::npos) return known;
  std::size_t match = 0;
  const std::size_t end = after_end_tag(html, kHiddenContentTags[hidden], from, &match);
  if (far && match - from >= kFarSearch) far->remember(what, from, match, end);
  return end;
}

// The end of the comment whose text starts at `from`: after its "-->", or the end of the text.
std::size_t comment_end(std::string_view html, std::size_t from, FarSearches* far) {
  const std::size_t known = far ? far->recall(FarSearches::comment_end, from) : std::string_view::npos;
  if (known != std::string_view::npos) return known;
  const std::size_t match = std::min(html.find("-->", from), html.size());
  const std::size_t end = match == html.size() ? match : match + 3;
  if (far && match - from >= kFarSearch) far->remember(FarSearches::comment_end, from, match, end);
  return end;
}

// Index of `name` (lower case) in `names`; `count` when it is not there.
template <std::size_t N>
std::size_t index_in(const std::string_view (&names)[N], std::string_view name) {
  return static_cast<std::size_t>(std::find(std::begin(names), std::end(names), name) - std::begin(names));
}

}  // namespace

std::size_t FarSearches::recall(kind what, std::size_t from) const {
  const auto after = searches_[what].upper_bound(from);
  if (after == searches_[what].begin()) return std::string_view::npos;
  const search& before = std::prev(after)->second;
  return from <= before.match ? before.result : std::string_view::npos;
}

void FarSearches::remember(kind what, std::size_t from, std::size_t match, std::size_t result) {
  searches_[what][from] = {match, result};
}

piece read_piece(std::string_view html, std::size_t at, bool text_only, FarSearches* far) {
  const char c = html[at];
  if (c == '>') return {piece_kind::greater, at + 1, 0};
  if (c == '&') {
    const std::size_t length = reference_length(html, at);
    return length > 0 ? piece{piece_kind::reference, at + length, 0} : piece{piece_kind::ampersand, at + 1, 0};
  }
  if (c != '<') return {piece_kind::character, at + 1, 0};
  if (text_only) return {piece_kind::less, at + 1, 0};
  if (html.compare(at, 4, "<!--") == 0) return {piece_kind::dropped, comment_end(html, at + 4, far), 0};
  // A tag: "<name ...>" or "</name ...>"; a declaration "<!...>" or instruction "<?...>" is dropped whole.
  std::size_t name_start = at + 1;
  const bool closing = name_start < html.size() && html[name_start] == '/';
  if (closing) ++name_start;
  std::size_t name_end = name_start;
  if (name_start < html.size() && is_letter(html[name_start])) {
    while (name_end < html.size() && (is_letter(html[name_end]) || is_digit(html[name_end]))) ++name_end;
  } else if (closing || name_start >= html.size() || (html[name_start] != '!' && html[name_start] != '?')) {
    return {piece_kind::less, at + 1, 0};  // starts no tag: it is text
  }
  const std::size_t end = tag_end(html, name_end);
  if (end == std::string_view::npos) return {piece_kind::unended, at + 1, 0};
  if (name_end == name_start) return {piece_kind::dropped, end, 0};
  std::string name(html.substr(name_start, name_end - name_start));
  for (char& letter : name) letter = platform::ascii_to_lower(letter);
  const std::size_t hidden = index_in(kHiddenContentTags, name);
  if (!closing && hidden < std::size(kHiddenContentTags)) {
    return {piece_kind::dropped, hidden_content_end(html, hidden, end, far), 0};
  }
  const std::size_t tag = index_in(kKeptTags, name);
  if (tag == kKeptTagCount) return {piece_kind::dropped, end, 0};
  return {closing ? piece_kind::kept_close : piece_kind::kept_open, end, static_cast<std::uint8_t>(tag)};
}

std::uint32_t piece_events(const piece& read) {
  switch (read.kind) {
    case piece_kind::dropped:
      return 0;
    case piece_kind::kept_open:
      return read.tag == kEmptyTag ? kTextEvent : kOpenEvent;
    case piece_kind::kept_close:
      // "br" is never open: its end tag writes nothing.
      return read.tag == kEmptyTag ? 0 : tag_event(read.tag);
    default:
      return kTextEvent;
  }
}

FormattingWriter::FormattingWriter(std::size_t max_bytes, std::size_t expected_bytes) : max_bytes_(max_bytes) {
  out_.reserve(std::min(expected_bytes, max_bytes));
}

bool FormattingWriter::cut_before(std::string_view html, std::size_t at) {
  if (out_.size() < max_bytes_ || continues_character(html[at])) return false;
  out_ += kLeftOutMark;
  cut_ = true;
  return true;
}

void FormattingWriter::write(std::string_view html, std::size_t at, const piece& written) {
  switch (written.kind) {
    case piece_kind::character:
      out_ += html[at];
      break;
    case piece_kind::greater:
      out_ += "&gt;";
      break;
    case piece_kind::reference:
      out_.append(html.substr(at, written.end - at));
      break;
    case piece_kind::ampersand:
      out_ += "&amp;";
      break;
    case piece_kind::unended:
      text_only_ = true;
      [[fallthrough]];
    case piece_kind::less:
      out_ += "&lt;";
      break;
    case piece_kind::dropped:
      break;
    case piece_kind::kept_open:
      open(written.tag);
      break;
    case piece_kind::kept_close:
      close(written.tag);
      break;
  }
}

std::size_t FormattingWriter::write_plain_text(std::string_view html, std::size_t at) {
  std::size_t end = at;
  for (; end < html.size(); ++end) {
    const char c = html[end];
    if (c == '<' || c == '>' || c == '&') break;
    if (out_.size() + (end - at) >= max_bytes_ && !continues_character(c)) break;
  }
  out_.append(html.substr(at, end - at));
  return end;
}

std::uint32_t FormattingWriter::events() const {
  return kTextEvent | (open_.size() < kMaxDepth ? kOpenEvent : 0) | open_events_;
}

void FormattingWriter::open(std::uint8_t tag) {
  if (tag == kEmptyTag) {
    out_ += "<br>";
    return;
  }
  if (open_.size() >= kMaxDepth) return;
  out_ += '<';
  out_ += kKeptTags[tag];
  out_ += '>';
  open_.push_back(tag);
  if (open_count_[tag]++ == 0) open_events_ |= tag_event(tag);
}

// An end tag closes its element and every element opened inside it; one with no open element is dropped.
void FormattingWriter::close(std::uint8_t tag) {
  if (open_count_[tag] == 0) return;
  for (;;) {
    const std::uint8_t inner = open_.back();
    open_.pop_back();
    if (--open_count_[inner] == 0) open_events_ &= ~tag_event(inner);
    out_ += "</";
    out_ += kKeptTags[inner];
    out_ += '>';
    if (inner == tag) return;
  }
}

std::string FormattingWriter::finish(bool* cut) {
  while (!open_.empty()) close(open_.back());
  if (cut != nullptr) *cut = cut_;
  return std::move(out_);
}

}  // namespace formatting

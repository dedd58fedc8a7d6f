// Texts of the update service shown as rich text: they keep their formatting and refer to nothing.
//
// The output holds no tag but the bare ones written here from the kept set, so whatever the input hides in
// attributes (src, href, background, style with url(), a style sheet link) never reaches the view, and a piece this
// reader misjudges ends up as escaped text, never as markup.
#include "updater/net/formatting_html.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

namespace {

// Formatting only: none of these makes a rich-text view load anything once its attributes are gone.
constexpr std::string_view kKeptTags[] = {"b",  "big",   "blockquote", "br",     "code", "div", "em", "h1", "h2",
                                          "h3", "h4",    "h5",         "h6",     "i",    "li",  "ol", "p",  "pre",
                                          "s",  "small", "span",       "strong", "sub",  "sup", "tt", "u",  "ul"};
constexpr std::string_view kEmptyTag = "br";  // has no content and no end tag
// Elements whose content is not text to show.
constexpr std::string_view kHiddenContentTags[] = {"script", "style"};
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxReferenceName = 32;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// A byte inside a UTF-8 sequence, after its first: a text is never cut before one.
bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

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
// text when there is none.
std::size_t after_end_tag(std::string_view html, std::string_view name, std::size_t from) {
  for (std::size_t i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2)) {
    const std::size_t start = i + 2;
    if (html.size() - start < name.size()) break;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(html[start + k]) == name[k];
    const std::size_t after_name = start + name.size();
    if (!same || (after_name < html.size() && (is_letter(html[after_name]) || is_digit(html[after_name])))) {
      continue;
    }
    const std::size_t end = tag_end(html, after_name);
    return end == std::string_view::npos ? html.size() : end;
  }
  return html.size();
}

// Writes the kept tags, keeping them balanced and within kMaxDepth.
class TagWriter {
 public:
  explicit TagWriter(std::string& out) : out_(out) {}

  void open(const std::string& name) {
    if (name == kEmptyTag) {
      out_ += "<br>";
      return;
    }
    if (open_.size() >= kMaxDepth) return;
    out_ += "<" + name + ">";
    open_.push_back(name);
  }
  // An end tag closes its element and every element opened inside it; one with no open element is dropped.
  void close(const std::string& name) {
    const auto found = std::find(open_.rbegin(), open_.rend(), name);
    if (found == open_.rend()) return;
    const std::size_t keep = static_cast<std::size_t>(open_.rend() - found) - 1;
    while (open_.size() > keep) {
      out_ += "</" + open_.back() + ">";
      open_.pop_back();
    }
  }
  void closeAll() {
    while (!open_.empty()) close(open_.back());
  }

 private:
  std::string& out_;
  std::vector<std::string> open_;
};

}  // namespace

std::string formatting_only_html(const std::string& text, std::size_t max_bytes, bool* cut) {
  if (cut != nullptr) *cut = false;
  const std::string_view html(text);
  std::string out;
  out.reserve(std::min(html.size(), max_bytes));
  TagWriter tags(out);
  // Set once a "<" starts a tag that never ends: no markup follows then, and the rest is text. (Scanning on from
  // each later "<" to the end again would take time in the square of the length.)
  bool text_only = false;
  for (std::size_t i = 0; i < html.size();) {
    const char c = html[i];
    if (out.size() >= max_bytes && !continues_character(c)) {
      out += kLeftOutMark;
      if (cut != nullptr) *cut = true;
      break;
    }
    if (c == '>') {
      out += "&gt;";
      ++i;
    } else if (c == '&') {
      const std::size_t length = reference_length(html, i);
      if (length > 0) {
        out.append(html.substr(i, length));
        i += length;
      } else {
        out += "&amp;";
        ++i;
      }
    } else if (c != '<') {
      out += c;
      ++i;
    } else if (text_only) {
      out += "&lt;";
      ++i;
    } else if (html.compare(i, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
    } else {
      // A tag: "<name ...>" or "</name ...>"; a declaration "<!...>" or instruction "<?...>" is dropped whole.
      std::size_t at = i + 1;
      const bool closing = at < html.size() && html[at] == '/';
      if (closing) ++at;
      std::size_t end = std::string_view::npos;
      bool scanned = false;
      std::string name;
      if (at < html.size() && is_letter(html[at])) {
        std::size_t name_end = at;
        while (name_end < html.size() && (is_letter(html[name_end]) || is_digit(html[name_end]))) ++name_end;
        end = tag_end(html, name_end);
        scanned = true;
        for (std::size_t k = at; k < name_end; ++k) name += lower(html[k]);
      } else if (!closing && at < html.size() && (html[at] == '!' || html[at] == '?')) {
        end = tag_end(html, at);
        scanned = true;
      }
      if (end == std::string_view::npos) {
        out += "&lt;";  // starts no tag: it is text
        text_only = scanned;
        ++i;
        continue;
      }
      i = end;
      if (name.empty()) continue;
      if (!closing && listed(kHiddenContentTags, name)) {
        i = after_end_tag(html, name, i);
      } else if (listed(kKeptTags, name)) {
        closing ? tags.close(name) : tags.open(name);
      }
    }
  }
  tags.closeAll();
  return out;
}

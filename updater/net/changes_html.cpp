// Turns the service's list of changes ("<line>" items) into the HTML block the dialog shows.
#include "updater/net/changes_html.h"

#include <optional>
#include <string_view>

#include "updater/net/formatting_html.h"
#include "updater/net/formatting_suffixes.h"

namespace {

// The most of the service's text the page shows: a rich text much longer than any list of changes would keep the
// window busy laying it out (a whole answer of 1 MiB: seconds).
constexpr std::size_t kMaxShownBytes = 64 * 1024;
const char division_opener[] =
    "<div style=\"border:#aaa solid 1px;  padding:30px 40px; width:920px; color:#2d2d2d;\">";
const char heading_opener[] = "<p style=\"font-size:14px; font-weight:bold;\">";
const char list_opener[] = "<ul style=\"list-style-type:square;padding-left:-20px; margin-left:-10px\">";
const char item_opener[] = "<li style=\"line-height:16px;\">";
const char line_open[] = "<line>";
const char line_close[] = "</line>";
constexpr std::size_t line_open_length = sizeof line_open - 1;

}  // namespace

std::string changes_to_html(const std::string& raw) {
  // Each "</line>" ends one item, in the order they stand; an item starts at the first "<line>" after the end of
  // the one before. A "</line>" before that "<line>" gives an item that runs to the end of the text: such items are
  // rendered by one reader of the text's suffixes, which reads the text once for all of them. Every other item is a
  // part of the text of its own. So the text is read about once, whatever its marks.
  const std::string_view text(raw);
  std::string out;
  std::size_t open = text.find(line_open);
  std::size_t close = text.find(line_close);
  std::optional<FormattingSuffixes> suffixes;
  bool cut = false;
  for (int i = 0; open != std::string_view::npos && close != std::string_view::npos && !cut; ++i) {
    if (out.size() >= kMaxShownBytes) {
      // Items are left out: the list says so.
      out += std::string(item_opener) + kLeftOutMark + "</li>";
      break;
    }
    // The service's text keeps its formatting but can make the page load nothing.
    const std::size_t start = open + line_open_length;
    std::string item;
    if (close > open) {
      item = formatting_only_html(text.substr(start, close - start), kMaxShownBytes - out.size(), &cut);
    } else {
      if (!suffixes) suffixes.emplace(text, line_open);
      item = suffixes->render(start, kMaxShownBytes - out.size(), &cut);
    }
    if (i == 0) {
      out = std::string(division_opener) + heading_opener + item + "</p>" + list_opener;
    } else {
      out += std::string(item_opener) + item + "</li>";
    }
    // No "<line>" lies between two "</line>" before the next "<line>": it stays the next one.
    if (open < close) open = text.find(line_open, close);
    close = text.find(line_close, close + 1);
  }
  if (out.empty()) return formatting_only_html(raw, kMaxShownBytes);
  return out + "</ul></div>";
}

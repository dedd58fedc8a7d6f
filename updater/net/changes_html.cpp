// Turns the service's list of changes ("<line>" items) into the HTML block the dialog shows.
#include "updater/net/changes_html.h"

#include "updater/net/formatting_html.h"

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
  std::string out;
  std::size_t open = raw.find(line_open);
  std::size_t close = raw.find(line_close);
  bool cut = false;
  for (int i = 0; open != std::string::npos && close != std::string::npos && !cut; ++i) {
    if (out.size() >= kMaxShownBytes) {
      // Items are left out: the list says so.
      out += std::string(item_opener) + kLeftOutMark + "</li>";
      break;
    }
    // A "</line>" before its "<line>" gives an item that runs to the end of the text.
    // The service's text keeps its formatting but can make the page load nothing.
    const std::string item = formatting_only_html(
        close >= open + line_open_length ? raw.substr(open + line_open_length, close - open - line_open_length)
                                         : raw.substr(open + line_open_length),
        kMaxShownBytes - out.size(), &cut);
    if (i == 0) {
      out = std::string(division_opener) + heading_opener + item + "</p>" + list_opener;
    } else {
      out += std::string(item_opener) + item + "</li>";
    }
    open = raw.find(line_open, close);
    close = raw.find(line_close, close + 1);
  }
  if (out.empty()) return formatting_only_html(raw, kMaxShownBytes);
  return out + "</ul></div>";
}

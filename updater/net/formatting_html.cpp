// Texts of the update service shown as rich text: they keep their formatting and refer to nothing.
#include "updater/net/formatting_html.h"

#include "updater/net/formatting_pieces.h"

std::string formatting_only_html(std::string_view html, std::size_t max_bytes, bool* cut) {
  formatting::FormattingWriter writer(max_bytes, html.size());
  for (std::size_t at = 0; at < html.size() && !writer.cut_before(html, at);) {
    const std::size_t after_text = writer.write_plain_text(html, at);
    if (after_text != at) {
      at = after_text;
      continue;
    }
    const formatting::piece read = formatting::read_piece(html, at, writer.text_only());
    writer.write(html, at, read);
    at = read.end;
  }
  return writer.finish(cut);
}

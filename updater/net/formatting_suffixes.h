// Many suffixes of one service text shown as formatting_only_html shows each, without reading the text once per
// suffix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "updater/net/formatting_pieces.h"

// Renders suffixes of one text, each exactly as formatting_only_html renders it alone, without reading the text
// once per suffix. Where a piece of the text ends depends only on where it starts, so suffixes that reach a place
// read the same pieces from there on: the markup they meet (tags, comments, declarations, script and style
// elements) is read once and kept, with what makes each piece write something (a kept start tag while the nesting
// has room, a kept end tag while its element is open), and a suffix passes over markup that writes nothing in its
// state a block at a time. A suffix reads text itself, which writes, so no more of it than it shows. A suffix that
// reads markup where no kept piece starts (its start lies inside a tag or comment as the others read it) passes over
// the pieces that write nothing there as those that read them before did, and far searches for the end of a comment
// or of a script or style element are made once; kept tags that only such a suffix meets it reads one by one. So
// suffixes together cost about one reading of the text plus what they write. Suffixes are found fastest right after a
// piece that ends with `marker`, asked for in order of their starts; any start and order give the same results. Holds
// 12 bytes per kept piece (pieces that write nothing in a row are kept as one), a bit per byte of the text, and an
// entry per far search and per run passed over by a suffix that reads differently. Keeps a view of the text: the text
// must outlive it. Throws std::length_error for a text of 4 GiB or more. Non-copyable.
class FormattingSuffixes {
 public:
  FormattingSuffixes(std::string_view text, std::string_view marker);
  FormattingSuffixes(const FormattingSuffixes&) = delete;
  FormattingSuffixes& operator=(const FormattingSuffixes&) = delete;

  // Returns formatting_only_html(text.substr(from), max_bytes, cut).
  std::string render(std::size_t from, std::size_t max_bytes, bool* cut);

 private:
  // One piece of markup read at its place (whatever suffix reads it there, it is the same piece), or several in a
  // row that write nothing, whoever reads them. Stretches lie in the order of the text.
  struct stretch {
    std::uint32_t start;
    std::uint32_t end;
    formatting::piece_kind kind;
    std::uint8_t tag;
    bool text_after;  // the next piece is text (or markup read only later): a search for events stops here
  };

  std::uint32_t events_of(const stretch& read) const;
  void set_text_after(std::size_t index);
  // Index of the stretch that starts at `position`, when the text there is markup read already or read now (at
  // and after the end of the last stretch), or of the run of pieces that write nothing that holds a piece starting
  // there. None when the piece there is text or starts where no piece read before starts.
  std::size_t stretch_at(std::size_t position);
  bool piece_starts_at(std::size_t position) const;
  // True when the text before `end` is the marker: a suffix may start there.
  bool ends_after_marker(std::size_t end) const;
  // Where the pieces from `position` on that write nothing, read from there, end: at a piece that writes, at a
  // piece of a stretch, or at the end of the text. For markup that no stretch starts at.
  std::size_t silent_run_from(std::size_t position);
  // Index of the first stretch from `index` on that writes under `events` (FormattingWriter::events) or has text
  // after it; the number of stretches when none has.
  std::size_t next_stop(std::size_t index, std::uint32_t events) const;
  // Writes or passes over the markup at `position` and what follows it up to the next piece that writes; `next` is
  // the stretch that may start there, and becomes the one that may start where this call stops. Returns where it
  // stops: `position` itself when the piece there is text, or markup that writes and has no stretch there (the
  // caller reads it).
  std::size_t write_markup(std::size_t position, formatting::FormattingWriter& writer, std::size_t& next);

  std::string_view text_;
  std::string_view marker_;
  std::vector<stretch> stretches_;
  std::vector<std::uint32_t> block_events_;  // events_of all stretches of each block, combined
  std::vector<std::uint64_t> piece_starts_;  // a bit for each place of the text where a piece of a stretch starts
  formatting::FarSearches far_searches_;
  // Where silent_run_from has read from, and where the run it found from there ends.
  std::unordered_map<std::uint32_t, std::uint32_t> silent_runs_;
};

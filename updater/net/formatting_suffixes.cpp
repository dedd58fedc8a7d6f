// Many suffixes of one service text shown as formatting_only_html shows each.
//
// Where a piece ends depends only on where it starts, so every suffix that reaches a place reads the same pieces
// from there on. Text (a character, a reference, an escaped "<", ">" or "&") writes something whatever came before,
// so a suffix reads it itself, and so reads no more of it than it writes. Markup is read once into stretches, which
// record where each piece ends and which writer states make it write: a kept start tag while the nesting has room,
// a kept end tag while its element is open. A suffix then looks for the next stretch that writes in its state, a
// block of stretches at a time while a block holds none.
#include "updater/net/formatting_suffixes.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

using formatting::piece;
using formatting::piece_kind;

namespace {

// Stretches per block of the search; each block keeps the events of its stretches combined.
constexpr std::size_t kBlock = 64;
// The event bit of a stretch followed by text: every search stops there.
constexpr std::uint32_t kTextAfterEvent = 1u << 29;
static_assert(formatting::kKeptTagCount < 29, "tag events overlap the stretch events");
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// The bytes of a start tag with a name of one letter.
constexpr std::size_t kShortestStretch = 3;

// Text, which a suffix reads itself.
bool is_text(piece_kind kind) {
  return kind == piece_kind::character || kind == piece_kind::greater || kind == piece_kind::reference ||
         kind == piece_kind::ampersand || kind == piece_kind::less;
}

}  // namespace

FormattingSuffixes::FormattingSuffixes(std::string_view text, std::string_view marker) : text_(text), marker_(marker) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("text too long for FormattingSuffixes");
  // Room for as many stretches as a text of one-letter tags holds ("<b><b>..."), so that they are seldom moved;
  // the memory is only touched as stretches are read.
  const std::size_t most = text.size() / kShortestStretch + 1;
  stretches_.reserve(most);
  block_events_.reserve(most / kBlock + 1);
  piece_starts_.resize(text.size() / 64 + 1);
}

bool FormattingSuffixes::piece_starts_at(std::size_t position) const {
  return (piece_starts_[position / 64] >> (position % 64)) & 1;
}

std::uint32_t FormattingSuffixes::events_of(const stretch& read) const {
  return formatting::piece_events({read.kind, read.end, read.tag}) | (read.text_after ? kTextAfterEvent : 0);
}

void FormattingSuffixes::set_text_after(std::size_t index) {
  stretches_[index].text_after = true;
  block_events_[index / kBlock] |= kTextAfterEvent;
}

std::size_t FormattingSuffixes::stretch_at(std::size_t position) {
  if (!stretches_.empty() && position < stretches_.back().end) {
    if (!piece_starts_at(position)) return kNone;
    // The stretch that starts there, or else the one before it, a run of pieces that write nothing.
    const auto after = std::upper_bound(stretches_.begin(), stretches_.end(), position,
                                        [](std::size_t at, const stretch& read) { return at < read.start; });
    return static_cast<std::size_t>(after - stretches_.begin()) - 1;
  }
  // Markup not read yet: read it on up to the next text, joining pieces that write nothing. A piece that is the
  // marker ends its stretch, so that a suffix that starts after it finds a stretch of its own there.
  std::size_t first = kNone;
  bool joinable = false;  // the last stretch writes nothing and may take the next such piece
  for (std::size_t at = position; at < text_.size();) {
    const piece read = formatting::read_piece(text_, at, false, &far_searches_);
    if (is_text(read.kind)) break;
    piece_starts_[at / 64] |= std::uint64_t{1} << (at % 64);
    if (joinable && read.kind == piece_kind::dropped) {
      stretches_.back().end = static_cast<std::uint32_t>(read.end);
    } else {
      if (!stretches_.empty() && stretches_.back().end != at) set_text_after(stretches_.size() - 1);
      if (stretches_.size() % kBlock == 0) block_events_.push_back(0);
      stretches_.push_back(
          {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(read.end), read.kind, read.tag, false});
      block_events_.back() |= events_of(stretches_.back());
    }
    if (first == kNone) first = stretches_.size() - 1;
    // All that follows a tag that never ends is text.
    if (read.kind == piece_kind::unended) break;
    joinable = read.kind == piece_kind::dropped && !ends_after_marker(read.end);
    at = read.end;
  }
  return first;
}

bool FormattingSuffixes::ends_after_marker(std::size_t end) const {
  return end >= marker_.size() && text_.compare(end - marker_.size(), marker_.size(), marker_) == 0;
}

std::size_t FormattingSuffixes::silent_run_from(std::size_t position) {
  // Followed from run to run, each run ending where a piece ends after the marker (where suffixes start), and the
  // runs passed remembered as reaching the end of the last: the next suffix that starts at any of them gets there
  // at once.
  std::vector<std::uint32_t> passed;
  std::size_t at = position;
  while (at < text_.size() && (stretches_.empty() || at >= stretches_.back().end || !piece_starts_at(at))) {
    const auto known = silent_runs_.find(static_cast<std::uint32_t>(at));
    if (known != silent_runs_.end()) {
      passed.push_back(known->first);
      at = known->second;
      continue;
    }
    std::size_t end = at;
    for (;;) {
      const piece read = formatting::read_piece(text_, end, false, &far_searches_);
      if (read.kind != piece_kind::dropped) break;
      end = read.end;
      if (end >= text_.size() || ends_after_marker(end) ||
          (!stretches_.empty() && end < stretches_.back().end && piece_starts_at(end)))
        break;
    }
    if (end == at) break;
    passed.push_back(static_cast<std::uint32_t>(at));
    at = end;
  }
  for (const std::uint32_t from : passed) silent_runs_[from] = static_cast<std::uint32_t>(at);
  return at;
}

std::size_t FormattingSuffixes::next_stop(std::size_t index, std::uint32_t events) const {
  events |= kTextAfterEvent;
  while (index < stretches_.size()) {
    if (index % kBlock == 0 && (block_events_[index / kBlock] & events) == 0) {
      index += kBlock;
      continue;
    }
    if (events_of(stretches_[index]) & events) return index;
    ++index;
  }
  return stretches_.size();
}

std::size_t FormattingSuffixes::write_markup(std::size_t position, formatting::FormattingWriter& writer,
                                             std::size_t& next) {
  if (next == kNone || stretches_[next].start != position) next = stretch_at(position);
  const std::size_t at = next;
  next = kNone;
  // Markup this suffix reads where no stretch starts: runs of pieces that write nothing are passed over as the
  // suffixes that read them the same way before passed over them.
  if (at == kNone) return silent_run_from(position);
  // A piece inside a run that writes nothing: so does the rest of the run.
  if (stretches_[at].start != position) return stretches_[at].end;
  // The stretches passed over write nothing, and none of them could cut the text: were the output full, it would
  // have been cut where this search starts.
  const std::size_t stop = next_stop(at, writer.events());
  if (stop == stretches_.size()) return stretches_.back().end;  // the markup read so far ends here: read on from it
  const stretch& found = stretches_[stop];
  if ((events_of(found) & writer.events()) == 0) return found.end;  // it writes nothing, and text follows it
  const piece read{found.kind, found.kind == piece_kind::unended ? found.start + std::size_t{1} : found.end, found.tag};
  writer.write(text_, found.start, read);
  if (stop + 1 < stretches_.size()) next = stop + 1;
  return read.end;
}

std::string FormattingSuffixes::render(std::size_t from, std::size_t max_bytes, bool* cut) {
  formatting::FormattingWriter writer(max_bytes, text_.size() - std::min(from, text_.size()));
  std::size_t next = kNone;  // the stretch that may start where the last one written ended
  for (std::size_t position = from; position < text_.size() && !writer.cut_before(text_, position);) {
    const std::size_t after_text = writer.write_plain_text(text_, position);
    if (after_text != position) {
      position = after_text;
      continue;
    }
    if (!writer.text_only() && text_[position] == '<') {
      const std::size_t after = write_markup(position, writer, next);
      if (after != position) {
        position = after;
        continue;
      }
    }
    // Text, or markup that writes something and that this suffix alone reads there.
    const piece read = formatting::read_piece(text_, position, writer.text_only(), &far_searches_);
    writer.write(text_, position, read);
    position = read.end;
  }
  return writer.finish(cut);
}

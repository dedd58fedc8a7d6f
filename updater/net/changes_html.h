// Turns the service's list of changes ("<line>" items) into the HTML block the dialog shows.
#pragma once

#include <string>

// Returns the HTML for `raw`: the first "<line>" item becomes a bold heading paragraph, every further item a
// list entry, all inside one bordered division. A text without a complete "<line>...</line>" item is returned
// as it is. Either way the service's text passes through formatting_only_html: it keeps its formatting, and
// nothing in it makes the dialog load a picture, a style sheet or any other resource. At most 64 KiB of it are
// shown: a longer text is cut, and ends with "…" (a further list entry of its own when whole items are left out).
std::string changes_to_html(const std::string& raw);

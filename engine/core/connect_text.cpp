// A bounded scanner for the connect text, matching what the scan format accepts and refusing what it would
// silently truncate or misread.
#include "engine/core/connect_text.h"

#include <cctype>
#include <cstdio>
#include <limits>

namespace zovcore {
namespace {

// Cursor over the text that follows the scan-format rules one directive at a time.
class format_scanner {
 public:
  explicit format_scanner(const std::string& text) : text_(text) {}

  bool at_end() const { return position_ >= text_.size(); }

  // True when the text at the cursor, after white space, starts with `prefix` (the cursor does not move).
  bool next_is(const char* prefix) const {
    std::size_t at = position_;
    while (at < text_.size() && std::isspace(static_cast<unsigned char>(text_[at]))) ++at;
    return text_.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
  }

  // A blank in the format: skips any run of white space, also none.
  void skip_blanks() {
    while (!at_end() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
  }

  // Literal characters of the format must follow exactly.
  bool literal(const char* expected) {
    for (const char* c = expected; *c != '\0'; ++c) {
      if (*c == ' ') {
        skip_blanks();
        continue;
      }
      if (at_end() || text_[position_] != *c) return false;
      ++position_;
    }
    return true;
  }

  enum class word_result { ok, missing, too_long };

  // %s: skips white space, then reads one blank-free word of at most max_fifo_name_length characters.
  word_result word(std::string& out) {
    skip_blanks();
    const std::size_t start = position_;
    while (!at_end() && !std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    if (position_ == start) return word_result::missing;
    if (position_ - start > max_fifo_name_length) return word_result::too_long;
    out.assign(text_, start, position_ - start);
    return word_result::ok;
  }

  enum class number_result { ok, missing, out_of_range };

  // %d: skips white space, reads an optional sign and decimal digits into an int32.
  number_result number(int32_t& out) {
    skip_blanks();
    bool negative = false;
    if (!at_end() && (text_[position_] == '+' || text_[position_] == '-')) {
      negative = text_[position_] == '-';
      ++position_;
    }
    const std::size_t digits_start = position_;
    int64_t value = 0;
    bool overflow = false;
    while (!at_end() && std::isdigit(static_cast<unsigned char>(text_[position_]))) {
      value = value * 10 + (text_[position_] - '0');
      if (value > std::numeric_limits<int32_t>::max()) overflow = true, value = std::numeric_limits<int32_t>::max();
      ++position_;
    }
    if (position_ == digits_start) return number_result::missing;
    if (overflow) return number_result::out_of_range;
    out = static_cast<int32_t>(negative ? -value : value);
    return number_result::ok;
  }

 private:
  const std::string& text_;
  std::size_t position_ = 0;
};

}  // namespace

bool parse_connect_text(const std::string& full_text, connect_request& result, std::string& error) {
  const std::string text = full_text.substr(0, full_text.find('\0'));
  format_scanner scan(text);
  result = connect_request();

  // Input part: a scan that fails before the input size leaves that size at zero, as the format scan would.
  std::string input_name;
  if (!scan.literal("input:name ")) {
    error = "input fifostream size is zero";
    return false;
  }
  const auto input_word = scan.word(input_name);
  if (input_word == format_scanner::word_result::too_long) {
    error = "fifo name is too long";
    return false;
  }
  int32_t input_size = 0;
  if (input_word != format_scanner::word_result::ok || !scan.literal(" |size ")) {
    error = "input fifostream size is zero";
    return false;
  }
  const auto input_number = scan.number(input_size);
  if (input_number == format_scanner::number_result::out_of_range || input_size < 0 ||
      input_size > max_data_fifo_size) {
    error = "input fifostream size is out of range";
    return false;
  }
  if (input_number == format_scanner::number_result::missing || input_size == 0) {
    error = "input fifostream size is zero";
    return false;
  }
  result.input_name = input_name;
  result.input_size = input_size;

  // Output part: absent means no output; present, it must be whole.
  scan.skip_blanks();
  if (scan.at_end()) return true;
  std::string output_name;
  int32_t output_size = 0;
  if (!scan.literal(",output:name ")) {
    error = "output part is malformed";
    return false;
  }
  // A parent without an output writes no name at all ("output:name  |size 0"); that form is accepted with size 0.
  const bool unnamed_output = scan.next_is("|size");
  const auto output_word = unnamed_output ? format_scanner::word_result::ok : scan.word(output_name);
  if (output_word == format_scanner::word_result::too_long) {
    error = "fifo name is too long";
    return false;
  }
  if (output_word != format_scanner::word_result::ok || !scan.literal(" |size ")) {
    error = "output part is malformed";
    return false;
  }
  const auto output_number = scan.number(output_size);
  if (output_number == format_scanner::number_result::missing) {
    error = "output part is malformed";
    return false;
  }
  if (output_number == format_scanner::number_result::out_of_range || output_size < 0 ||
      output_size > max_data_fifo_size) {
    error = "output fifostream size is out of range";
    return false;
  }
  if (unnamed_output && output_size != 0) {
    error = "output fifo name is missing";
    return false;
  }
  scan.skip_blanks();
  if (!scan.at_end()) {
    error = "connect text has trailing characters";
    return false;
  }
  if (output_size != 0) {
    result.output_name = output_name;
    result.output_size = output_size;
  }
  return true;
}

std::string format_connect_text(const std::string& input_name, int32_t input_size, const std::string& output_name,
                                int32_t output_size) {
  return "input:name " + input_name + " |size " + std::to_string(input_size) + " ,output:name " + output_name +
         " |size " + std::to_string(output_size) + " ";
}

}  // namespace zovcore

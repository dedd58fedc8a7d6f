// The "--name value" option texts of the H.264 and H.265 encoders.
#pragma once
#include <string>
#include <vector>

namespace zovcore {

struct encoder_option {
  std::string name;
  std::string value;   // empty when the option has no value (or the next word is an option)
  bool has_value;
};

// Splits an option text into options in text order. The first option is at the start of the text when it begins
// with "--"; each next one starts at the next "--" found from two characters after the previous start (anywhere,
// inside a value too). Its name is the word after "--" and its value the following word, unless that word starts
// with "--". Names longer than `max_name` and values longer than
// `max_value` characters are cut to those lengths.
std::vector<encoder_option> parse_option_text(const std::string& text, std::size_t max_name, std::size_t max_value);

// A value in double quotes loses them (a lone quote stays as it is).
std::string unquote(const std::string& value);

}  // namespace zovcore

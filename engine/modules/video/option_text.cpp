// Splitting "--name value" option texts.
#include "engine/modules/video/option_text.h"

#include <cctype>

namespace zovcore {
namespace {

// The next blank-separated word at or after `from`; `from` moves past it.
std::string next_word(const std::string& text, std::size_t& from) {
  while (from < text.size() && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
  std::size_t start = from;
  while (from < text.size() && !std::isspace(static_cast<unsigned char>(text[from]))) ++from;
  return text.substr(start, from - start);
}

}  // namespace

std::vector<encoder_option> parse_option_text(const std::string& text, std::size_t max_name, std::size_t max_value) {
  std::vector<encoder_option> options;
  // Only a text that starts with "--" yields an option at its start; the search for the next option always
  // begins two characters after the previous start.
  std::size_t at = text.compare(0, 2, "--") == 0 ? 0 : text.find("--", 2);
  while (at != std::string::npos) {
    std::size_t cursor = at + 2;
    std::string name = next_word(text, cursor);
    if (!name.empty()) {
      std::string value = next_word(text, cursor);
      bool has_value = !value.empty() && value.compare(0, 2, "--") != 0;
      if (!has_value) value.clear();
      if (name.size() > max_name) name.resize(max_name);
      if (value.size() > max_value) value.resize(max_value);
      options.push_back({name, value, has_value});
    }
    at = text.find("--", at + 2);
  }
  return options;
}

std::string unquote(const std::string& value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace zovcore

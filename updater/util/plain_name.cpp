// The plain-name rule for names joined to a folder.
#include "updater/util/plain_name.h"

bool is_plain_name(const std::string& text) {
  if (text.empty() || text.size() > 255 || text == "." || text == "..") return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

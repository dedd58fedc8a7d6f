// ZovCopy: the post-update copier. Its arguments, joined by blanks, are its command line.
#include <string>

#include "tools/copier/zov_copy.h"

int main(int argc, char** argv) {
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  return WinMain(nullptr, nullptr, command_line.c_str(), 0);
}

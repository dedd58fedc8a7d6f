// ZovCopy: the post-update copier. Its command line is its one argument, taken exactly as it is (a path may hold
// blanks, tabs, quotes and commas); a start that splits it into several arguments is taken as their texts joined by
// one blank.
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

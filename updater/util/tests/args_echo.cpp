// Test helper: writes its working folder and each argument on a line of the file named by its first argument,
// then exits with the number of arguments after that file name.
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 101;
  char folder[4096];
  std::fprintf(out, "%s\n", ::getcwd(folder, sizeof folder) ? folder : "?");
  for (int i = 2; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
  std::fclose(out);
  return argc - 2;
}

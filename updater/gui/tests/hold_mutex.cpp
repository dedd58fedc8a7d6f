// Test helper: holds the named mutex given as its argument (as the main application does while it runs) until
// it is killed.
#include <unistd.h>

#include <cstdio>

#include "platform/named_mutex.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  platform::NamedMutex mutex;
  if (!mutex.open(argv[1])) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0; i < 600; ++i) ::sleep(1);
  return 0;
}

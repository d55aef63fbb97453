// trvRecorderUpdate: downloads the files the update server announces and restarts trvRecorder.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trvRecorderUpdate \"PATH-OF-trvRecorder\"\n");
    return 2;
  }
  std::fprintf(stderr, "trvRecorderUpdate: updating is not available in this build\n");
  return 1;
}

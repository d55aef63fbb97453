// pagepress: turns one office document into JPG page pictures.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pagepress \"DOCUMENT\" \"PAGE-NAME-PREFIX\"\n");
    return 2;
  }
  std::fprintf(stderr, "pagepress: document import is not available in this build\n");
  return 1;
}

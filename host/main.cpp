// Program entry. Until the start-up sequence exists this only proves the folders link.
#include <cstdio>

int main(int, char **) {
  std::setvbuf(stdout, nullptr, _IOLBF, 8192);
  std::setvbuf(stderr, nullptr, _IOLBF, 8192);
  std::printf("vantrel: main() entered\n");
  return 0;
}

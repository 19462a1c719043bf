#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) {
    std::fputs("usage: tarnivel-server install|run|recover|verify|rechain|backup|restore [options]\n", stderr);
    return 1;
  }
  std::fputs("tarnivel-server: the commands are not available in this build yet\n", stderr);
  return 1;
}

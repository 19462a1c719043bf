#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "server/startup/dispatch_command.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string failure;
  try {
    auto done = tarnivel::dispatch_command(words);
    if (done) return 0;
    failure = done.error();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  failure += "\n";
  std::fwrite(failure.data(), 1, failure.size(), stderr);
  std::fflush(stderr);
  return 1;
}

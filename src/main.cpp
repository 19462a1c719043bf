#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/private_file.h"
#include "server/startup/dispatch_command.h"

int main(int argc, char** argv) {
  // What any command writes (the books, keys, backups) is the running user's alone.
  tarnivel::keep_new_files_private();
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

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "platform/private_file.h"
#include "server/http/transport_limits.h"
#include "server/startup/dispatch_command.h"

int main(int argc, char** argv) {
  // What any command writes (the books, keys, backups) is the running user's alone.
  tarnivel::keep_new_files_private();
  // The listener's heap trim hands back what is free past kHeapTrimFree every interval;
  // below that, the arenas keep their free tops for the next commit.
  tarnivel::keep_free_heap_up_to(tarnivel::kHeapTrimFree);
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

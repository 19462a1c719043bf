// Every benchmark runs with its heap set up as the server sets up its own at its start
// (src/main.cpp), so that what it measures of the code is what the server's threads get.
#include "platform/memory.h"
#include "server/http/transport_limits.h"

namespace {

const bool kHeapSetUp = [] {
  tarnivel::keep_free_heap_up_to(tarnivel::kHeapTrimFree);
  return true;
}();

}  // namespace

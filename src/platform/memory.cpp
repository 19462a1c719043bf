#include "platform/memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#ifdef TARNIVEL_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

#ifdef TARNIVEL_JEMALLOC
// The allocator keeps the pages freed until return_free_memory hands them back (the
// listener's trim pass, when the free bytes have grown by kHeapTrimFree), as glibc's does
// with its trim threshold raised. By default it hands them back gradually over ten
// seconds and faults them in again at the next allocations: that doubled the ledger card's
// time over a year of a million lines (112 ms against 55 with pages kept).
extern "C" {
const char* malloc_conf = "dirty_decay_ms:-1,muzzy_decay_ms:-1";
}
#endif

namespace tarnivel {

#ifdef TARNIVEL_JEMALLOC

namespace {

// "arena.<i>.purge" and "stats.arenas.<i>.*" with this index act on every arena at once.
#define TARNIVEL_ALL_ARENAS "4096"

std::size_t allocator_value(const char* name) {
  std::size_t value = 0, length = sizeof value;
  return ::mallctl(name, &value, &length, nullptr, 0) == 0 ? value : 0;
}

}  // namespace

void return_free_memory() { ::mallctl("arena." TARNIVEL_ALL_ARENAS ".purge", nullptr, nullptr, nullptr, 0); }

// The allocator keeps every page it freed until return_free_memory (malloc_conf above),
// not only those at an arena's top: nothing to set.
void keep_free_heap_up_to(std::size_t) {}

std::size_t free_heap_bytes() {
  // The statistics are a snapshot taken at each new epoch.
  std::uint64_t epoch = 1;
  std::size_t length = sizeof epoch;
  ::mallctl("epoch", &epoch, &length, &epoch, length);
  const std::size_t pages = allocator_value("stats.arenas." TARNIVEL_ALL_ARENAS ".pdirty") +
                            allocator_value("stats.arenas." TARNIVEL_ALL_ARENAS ".pmuzzy");
  return pages * allocator_value("arenas.page");
}

#undef TARNIVEL_ALL_ARENAS

#else

void return_free_memory() { ::malloc_trim(0); }

void keep_free_heap_up_to(std::size_t bytes) {
  // Setting the threshold also fixes the threshold above which a block is mapped on its
  // own at its default (128 KiB): large blocks go straight back to the system when freed.
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes));
}

std::size_t free_heap_bytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.fordblks;
}

#endif

std::size_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
  std::fclose(statm);
  const long page = ::sysconf(_SC_PAGESIZE);
  return read && page > 0 ? resident * static_cast<std::size_t>(page) : 0;
}

}  // namespace tarnivel

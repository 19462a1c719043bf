#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// jemalloc's control interface, present when the program is linked with it (the server
// is); its malloc then serves the whole process, and the C library's heap is left unused.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) __attribute__((weak));

namespace tarnivel {

namespace {

bool jemalloc() { return mallctl != nullptr; }

// jemalloc's statistics are a snapshot taken at the last change of its epoch: this takes
// one now; false when it keeps none.
bool jemalloc_snapshot() {
  std::uint64_t epoch = 1;
  std::size_t length = sizeof epoch;
  return mallctl("epoch", &epoch, &length, &epoch, sizeof epoch) == 0;
}

// A statistic of the last snapshot; 0 when there is none.
std::size_t jemalloc_count(const char* name) {
  std::size_t value = 0;
  std::size_t length = sizeof value;
  return mallctl(name, &value, &length, nullptr, 0) == 0 ? value : 0;
}

}  // namespace

void return_free_memory() {
  if (jemalloc()) {
    // Every arena's free pages (4096: all of them).
    mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
  ::malloc_trim(0);
}

void keep_free_heap_up_to(std::size_t bytes) {
  if (jemalloc()) {
    // jemalloc hands back the pages freed in each arena bit by bit over ten seconds, on
    // the threads that allocate, and they fault in again when next used: a ledger card of
    // 40,000 lines built its cells in fresh pages at every run and took twice as long
    // (111 ms against 53). It keeps them instead, in the arenas there are and in those
    // made later, until return_free_memory: the server does so when its heap's free pages
    // grew (kHeapTrimFree), as with the C library's heap.
    ssize_t never = -1;
    mallctl("arenas.dirty_decay_ms", nullptr, nullptr, &never, sizeof never);
    unsigned arenas = 0;
    std::size_t length = sizeof arenas;
    if (mallctl("arenas.narenas", &arenas, &length, nullptr, 0) != 0) return;
    for (unsigned i = 0; i < arenas; ++i) {
      // An arena not made yet refuses, and takes the default above when it is.
      const std::string name = "arena." + std::to_string(i) + ".dirty_decay_ms";
      mallctl(name.c_str(), nullptr, nullptr, &never, sizeof never);
    }
    return;
  }
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes));
  // Setting the trim threshold also fixes the threshold above which a block is mapped on
  // its own, at 128 KiB unless set too. A block mapped on its own is fresh memory at each
  // allocation, a page fault for each of its pages as they are written, and goes back to
  // the system when freed; a query's answer of a few hundred KiB would pay that every
  // time. Half the trim threshold is the relation glibc keeps when it adjusts both itself.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes / 2));
}

void populate_for_writing(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + page - 1) / page * page;
  const std::uintptr_t end = (at + size) / page * page;
  // Best effort: a kernel without it (before Linux 5.14) refuses with EINVAL, and the
  // pages are then faulted in as they are written, as without the call.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

std::size_t free_heap_bytes() {
  if (jemalloc()) {
    // The pages its arenas hold free, not yet handed back (dirty) or only marked as
    // reclaimable (muzzy), both of one snapshot.
    if (!jemalloc_snapshot()) return 0;
    const std::size_t pages = jemalloc_count("stats.arenas.4096.pdirty") + jemalloc_count("stats.arenas.4096.pmuzzy");
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  }
  const struct mallinfo2 info = ::mallinfo2();
  return info.fordblks;
}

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

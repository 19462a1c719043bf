#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace tarnivel {

void return_free_memory() { ::malloc_trim(0); }

void keep_free_heap_up_to(std::size_t bytes) {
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

#include "platform/memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace tarnivel {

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

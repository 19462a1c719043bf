#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarnivel::memory_test {
namespace {

// Backing a buffer's pages ahead of the writes never touches what it holds: a block of its
// own (1 MiB) and one from the heap, whole, from an odd offset to an odd end, and empty.
TEST(PopulateForWriting, KeepsWhatTheBufferHolds) {
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{3000}}) {
    std::string buffer(size, '\0');
    for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<char>('a' + i % 26);
    const std::string before = buffer;
    populate_for_writing(buffer.data(), size);
    populate_for_writing(buffer.data() + 5, size - 11);
    populate_for_writing(buffer.data() + 1, 0);
    EXPECT_EQ(buffer, before) << size;
    buffer[size - 1] = '!';
    EXPECT_EQ(buffer[size - 1], '!');
  }
}

#ifdef TARNIVEL_TEST_JEMALLOC
// Set up as the server sets up its heap, the pages it holds free are counted and handed
// back on request: 64 MiB of blocks freed show in the count, which falls once they are
// handed back (the blocks the thread keeps cached for its next allocations stay).
TEST(FreeHeap, IsCountedAndHandedBack) {
  constexpr std::size_t kBlock = 4096, kBlocks = 16384, kMiB = std::size_t{1} << 20;
  keep_free_heap_up_to(16 * kMiB);
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.emplace_back(new char[kBlock]);
    std::memset(blocks.back().get(), 1, kBlock);
  }
  return_free_memory();
  const std::size_t before = free_heap_bytes();
  blocks.clear();
  EXPECT_GE(free_heap_bytes(), before + 32 * kMiB);
  return_free_memory();
  EXPECT_LE(free_heap_bytes(), before + 4 * kMiB);
}
#endif

}  // namespace
}  // namespace tarnivel::memory_test

#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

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

}  // namespace
}  // namespace tarnivel::memory_test

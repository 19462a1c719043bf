// The overlay's table of pages by number: what a page was last set to, across the chunks
// and the growths of its index, and readers that look pages up while the table grows.
#include "engine/pages/page_overlay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tarnivel::page_overlay_test {
namespace {

TEST(OverlayTable, FindsWhatEachPageWasLastSetTo) {
  static std::uint8_t bytes[4];
  struct Step {
    std::uint64_t page;
    const std::uint8_t* set;  // null: dropped
  };
  // Page numbers in the first chunk, at the edges of the next ones, and far beyond
  // (each growing the index), then some set again or dropped.
  const Step steps[] = {{2, &bytes[0]},       {511, &bytes[1]},        {512, &bytes[2]},
                        {513, &bytes[3]},      {100'000, &bytes[0]},    {7, nullptr},
                        {2, &bytes[3]},        {512, nullptr},          {10'000'000, &bytes[1]},
                        {100'000, nullptr},    {40'000'000, nullptr}};
  OverlayTable table;
  std::vector<std::pair<std::uint64_t, const std::uint8_t*>> expected;
  for (const Step& step : steps) {
    table.set(step.page, step.set);
    std::erase_if(expected, [&](const auto& e) { return e.first == step.page; });
    if (step.set) expected.emplace_back(step.page, step.set);
    for (const auto& [page, set] : expected) EXPECT_EQ(table.find(page), set) << "page " << page;
  }
  for (std::uint64_t page : {0ull, 1ull, 3ull, 510ull, 512ull, 514ull, 99'999ull, 100'000ull, 40'000'000ull})
    EXPECT_EQ(table.find(page), nullptr) << "page " << page;
}

// Readers look up pages set before they began while the writer adds pages further and
// further out, each growth a new index: every look-up finds its page's buffer.
TEST(OverlayTable, ReadersFindTheirPagesWhileTheIndexGrows) {
  constexpr std::uint64_t kHeld = 64;
  static std::uint8_t bytes[kHeld];
  OverlayTable table;
  for (std::uint64_t p = 0; p < kHeld; ++p) table.set(p * 37, &bytes[p]);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      // At least one round whatever the writer's speed, and on until it is done.
      do {
        for (std::uint64_t p = 0; p < kHeld; ++p)
          if (table.find(p * 37) != &bytes[p]) wrong.fetch_add(1);
      } while (!done.load());
    });
  }
  static std::uint8_t other;
  for (std::uint64_t p = 1; p < (std::uint64_t{1} << 24); p = p * 3 / 2 + 512) {
    table.set(kHeld * 37 + p, &other);
    table.set(kHeld * 37 + p, nullptr);
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0u);
}

}  // namespace
}  // namespace tarnivel::page_overlay_test

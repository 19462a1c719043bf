// The pool of page buffers: what is given back is kept up to the bound, whichever of the
// two lists is the longer, and the list given is left empty.
#include "engine/pages/page_buffer_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarnivel::page_buffer_pool_test {
namespace {

std::vector<std::unique_ptr<PageBytes>> buffers(std::size_t n) {
  std::vector<std::unique_ptr<PageBytes>> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::make_unique<PageBytes>());
  return out;
}

TEST(PageBufferPool, KeepsWhatIsGivenBackUpToItsBound) {
  constexpr std::size_t kMost = PageBufferPool::kMost;
  struct Case {
    std::size_t held, given;
  };
  for (const Case c : {Case{0, 0}, Case{0, 3}, Case{3, 0}, Case{2, 5}, Case{5, 2}, Case{0, kMost + 7},
                       Case{4, kMost - 1}, Case{kMost - 1, 4}, Case{kMost, kMost}}) {
    SCOPED_TRACE(std::to_string(c.held) + " held, " + std::to_string(c.given) + " given");
    PageBufferPool pool;
    auto held = buffers(c.held);
    auto given = buffers(c.given);
    std::set<const PageBytes*> before;
    for (const auto& b : held) before.insert(b.get());
    for (const auto& b : given) before.insert(b.get());
    pool.give_back(held);
    pool.give_back(given);
    EXPECT_TRUE(given.empty());
    std::vector<std::unique_ptr<PageBytes>> kept = pool.take_all();
    EXPECT_EQ(kept.size(), std::min(kMost, c.held + c.given));
    std::set<const PageBytes*> distinct;
    for (const auto& b : kept) {
      ASSERT_NE(b, nullptr);
      EXPECT_TRUE(before.contains(b.get()));
      distinct.insert(b.get());
    }
    EXPECT_EQ(distinct.size(), kept.size());
    EXPECT_TRUE(pool.take_all().empty());
  }
}

}  // namespace
}  // namespace tarnivel::page_buffer_pool_test

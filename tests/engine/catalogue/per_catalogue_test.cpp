/*
 * Checks a cache that keeps one value per catalogue object, told apart by identity and not by
 * content. A counting maker function shows when a value is really made, and eight threads then ask
 * for the same catalogue together.
 */
#include "engine/catalogue/per_catalogue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarnivel::per_catalogue_test {
namespace {

TEST(PerCatalogueValues, MadeOncePerCatalogueObject) {
  PerCatalogue<std::size_t> cache;
  std::atomic<int> made = 0;
  auto count_tables = [&](const Catalogue& catalogue) {
    ++made;
    return catalogue.tables.size();
  };
  auto first = std::make_shared<const Catalogue>(Catalogue{{1, 0}, {Table{}, Table{}}});
  auto equal = std::make_shared<const Catalogue>(*first);  // equal content, another object

  EXPECT_EQ(*cache.get(first, count_tables), 2u);
  EXPECT_EQ(*cache.get(first, count_tables), 2u);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(*cache.get(equal, count_tables), 2u);
  EXPECT_EQ(made, 2);

  // Many threads asking at once share one value.
  auto shared = std::make_shared<const Catalogue>(Catalogue{{1, 0}, {Table{}}});
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own slot and nothing is reallocated.
  std::vector<std::shared_ptr<const std::size_t>> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = cache.get(shared, count_tables); });
  for (auto& thread : threads) thread.join();
  // Compares the pointers, so equal counts in separate objects would fail.
  for (const auto& value : seen) EXPECT_EQ(value, seen[0]);

  // A value outlives its catalogue for whoever holds it.
  auto kept = cache.get(first, count_tables);
  first.reset();
  EXPECT_EQ(*kept, 2u);
}

}  // namespace
}  // namespace tarnivel

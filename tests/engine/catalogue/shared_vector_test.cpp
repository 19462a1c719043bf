#include "engine/catalogue/shared_vector.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnivel::shared_vector_test {
namespace {

struct Named {
  std::string name;
  bool hidden = false;
  bool operator==(const Named&) const = default;
};

// Names found by the place of their first visible element, through the table of places;
// a hidden element or a name never given is absent; many names, and names of every length
// about the hash's eight-byte steps, find their own places.
TEST(SharedVector, VisiblePlacesAreThoseOfTheFirstVisibleElementOfTheName) {
  const SharedVector<Named> few{{"id", false}, {"name", true}, {"name", false}, {"kind", false}, {"kind", false},
                                {"", false}};
  struct Case {
    const char* name;
    std::optional<std::size_t> place;
  };
  const Case cases[] = {{"id", 0}, {"name", 2}, {"kind", 3}, {"", 5}, {"Name", std::nullopt}, {"nam", std::nullopt},
                        {"names", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(few.visible_place(c.name), c.place) << c.name;
  EXPECT_EQ(SharedVector<Named>().visible_place("id"), std::nullopt);

  std::vector<Named> many;
  for (std::size_t i = 0; i < 300; ++i) many.push_back({std::string(i % 20, 'c') + std::to_string(i), i % 7 == 3});
  const SharedVector<Named> wide(many);
  for (std::size_t i = 0; i < many.size(); ++i) {
    const std::optional<std::size_t> expected = many[i].hidden ? std::nullopt : std::optional<std::size_t>(i);
    EXPECT_EQ(wide.visible_place(many[i].name), expected) << many[i].name;
  }
}

// A copy shares the table of places; a change made through edit() drops it, so that the
// changed elements are found where they are now.
TEST(SharedVector, AChangeIsFoundAfterIt) {
  SharedVector<Named> columns{{"a", false}, {"b", false}};
  const SharedVector<Named> copy = columns;
  ASSERT_EQ(columns.visible_place("b"), 1u);
  columns.edit()[1].hidden = true;
  columns.push_back({"c", false});
  EXPECT_EQ(columns.visible_place("b"), std::nullopt);
  EXPECT_EQ(columns.visible_place("c"), 2u);
  EXPECT_EQ(copy.visible_place("b"), 1u);
  EXPECT_EQ(copy.visible_place("c"), std::nullopt);
}

}  // namespace
}  // namespace tarnivel::shared_vector_test

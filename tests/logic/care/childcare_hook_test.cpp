// The childcare hook dates the start of an active placement and the end of an ended one
// when the user gave no date.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/childcare_hook.h"

namespace tarnivel::childcare_hook_test {
namespace {

using namespace care_test;

std::string date_words(Daycare& books, std::uint64_t id, std::string_view column) {
  return cell_words(books.cell_of("placement", id, column));
}

TEST(ChildcareHook, DatesTheStartAndTheEndByTheStateThePlacementHas) {
  Daycare books;
  const std::string today = format_date(today_of(begin_read(*books.engine, system_context())));
  const std::uint64_t child = books.child();
  const std::uint64_t group = books.group(12);
  const struct {
    const char* state;
    std::optional<std::string_view> start, end;
    std::string expected_start, expected_end;
  } cases[] = {
      {"active", std::nullopt, std::nullopt, today, "-"},
      {"active", "2026-01-05", std::nullopt, "2026-01-05", "-"},
      {"ended", std::nullopt, std::nullopt, "-", today},
      {"ended", "2026-01-05", "2026-02-01", "2026-01-05", "2026-02-01"},
      {"applied", std::nullopt, std::nullopt, "-", "-"},
      {"offered", std::nullopt, std::nullopt, "-", "-"},
      {"withdrawn", std::nullopt, std::nullopt, "-", "-"},
  };
  for (const auto& c : cases) {
    const std::uint64_t id = books.place(child, group, c.state, c.start, c.end);
    EXPECT_EQ(date_words(books, id, "start"), c.expected_start) << c.state;
    EXPECT_EQ(date_words(books, id, "end"), c.expected_end) << c.state;
  }

  // The state a placement has counts, not the change: a change of another column of an
  // active placement without a start dates it too.
  const std::uint64_t offered = books.place(child, group, "offered", std::nullopt);
  auto w = books.write();
  FoundTable placements = books.table("placement");
  set_row_column(w, placements, offered, "state", books.choice("placement", "state", "active"));
  set_row_column(w, placements, offered, "start", Value());
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_EQ(date_words(books, offered, "start"), today);
  ASSERT_TRUE(books.change("placement", offered, {{"start", Value()}}));
  EXPECT_EQ(date_words(books, offered, "start"), today);
}

TEST(ChildcareHook, WithoutAGroupColumnTheHookDoesNothing) {
  std::string tables = kChildcareTables;
  const std::string dropped = R"("group": {"type": "Reference", "table": "group"},)";
  tables.erase(tables.find(dropped), dropped.size());
  Daycare books(tables);
  const std::uint64_t id = books.insert("placement", {{"client", ref(books.child())},
                                                      {"state", books.choice("placement", "state", "active")}});
  EXPECT_EQ(date_words(books, id, "start"), "-");
}

}  // namespace
}  // namespace tarnivel

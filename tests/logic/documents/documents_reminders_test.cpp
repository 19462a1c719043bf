/*
 * Runs the remind action on a sent invoice and reads the reminder table back, checking that each
 * run adds a row one level higher, counted per invoice, and that a paid invoice is refused.
 */
#include "logic/documents/documents_reminders.h"

#include <gtest/gtest.h>

#include "logic/documents/documents_fixture.h"

namespace tarnivel::documents_reminders_test {
namespace {

using namespace documents_test;

TEST(Remind, EachReminderOneLevelHigher) {
  auto modules = shop_modules();
  Shop shop(modules);
  const std::uint64_t invoice =
      shop.invoice("sent", "2026-03-01", {Line{{"quantity", quantity("1")}, {"price", price("10")}}}).document;
  const std::uint64_t other =
      shop.invoice("sent", "2026-03-01", {Line{{"quantity", quantity("1")}, {"price", price("10")}}}).document;
  // Level 5 on the other invoice would make the first new level 6 if levels were not kept apart
  // per document.
  shop.insert("reminder", {{"document", ref(other)}, {"level", Value::Integer{5}}});
  shop.insert("reminder", {{"document", ref(invoice)}});  // without a level: does not count

  auto levels = [&](std::uint64_t id) {
    FoundTable t = shop.table("reminder");
    std::vector<std::int64_t> out;
    for (const Row& row : shop.rows("reminder")) {
      if (cell(t.table, row, "document") != ref(id)) continue;
      const auto* level = cell(t.table, row, "level").get_if<Value::Integer>();
      if (level) out.push_back(level->value);
    }
    return out;
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(shop.run("remind", invoice));
  EXPECT_EQ(levels(invoice), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(levels(other), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(shop.choice_of("sales_document", invoice, "state"), "sent");

  // By now there are five rows: two inserted by hand and three from the runs. The payment of 10
  // covers the single line of 1 x 10, which moves the invoice to paid, so the fourth run must
  // leave the count at five.
  const std::uint64_t before = shop.rows("reminder").size();
  shop.pay(SALES_FAMILY, invoice, "10", "none");
  auto paid = shop.run("remind", invoice);
  ASSERT_FALSE(paid);
  EXPECT_EQ(body(paid.error()), state_body("paid"));
  EXPECT_EQ(shop.rows("reminder").size(), before);
}

}  // namespace
}  // namespace tarnivel

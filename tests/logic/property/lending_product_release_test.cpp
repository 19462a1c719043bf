// Lending on the release the product ships, worked by staff at the desk: a copy lent and
// its loan extended and then lost, a late copy returned to the next borrower in line, and
// a fine paid into the cash journal on the shipped fines account.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/property/shipped_property.h"

namespace tarnivel::lending_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using namespace shipped_property;

TEST(LendingInTheShippedRelease, LoansGoOutComeBackLateAndAreLost) {
  ShippedAdministration library;
  const std::uint64_t settings = library.rows("settings").at(0).id;
  auto fines_set = library.change("owner", "settings", settings, {{"lending_fine_per_day", "0.25"}});
  ASSERT_TRUE(fines_set) << answer_text(fines_set);
  auto reader = library.insert("staff", "relation", {{"kind", "client"}, {"name", "Jansen"}});
  auto next_reader = library.insert("staff", "relation", {{"kind", "client"}, {"name", "Visser"}});
  ASSERT_TRUE(reader && next_reader);
  auto item = library.insert("staff", "lending_item",
                             {{"title", "De avonden"}, {"loan_term", boost::json::object{{"every", 3}, {"unit", "week"}}}});
  ASSERT_TRUE(item) << answer_text(item);
  auto copy = library.insert("staff", "lending_copy", {{"item", id_of(item)}, {"price", "20.00"}});
  auto late_copy = library.insert("staff", "lending_copy", {{"item", id_of(item)}, {"price", "20.00"}, {"state", "lent"}});
  ASSERT_TRUE(copy && late_copy) << answer_text(copy) << answer_text(late_copy);

  // Lent today for three weeks, then extended by three more from the old due date.
  auto lent = library.run("staff", "lend", id_of(copy), {{"borrower", id_of(reader)}});
  ASSERT_TRUE(lent) << answer_text(lent);
  const std::vector<std::uint64_t> out = ids_where(library, "loan", "copy", ref(id_of(copy)));
  ASSERT_EQ(out.size(), 1u);
  const std::uint64_t loan = out[0];
  const std::string today = today_text(library);
  EXPECT_EQ(words(library, "loan", loan, "due"), shifted(today, 3, TimeUnit::Week));
  auto extended = library.run("staff", "extend_loan", loan);
  ASSERT_TRUE(extended) << answer_text(extended);
  EXPECT_EQ(words(library, "loan", loan, "due"), shifted(today, 6, TimeUnit::Week));
  EXPECT_EQ(words(library, "loan", loan, "extensions"), "1");

  // A copy three weeks late comes back and is held for the reader waiting for the item.
  auto late = library.insert("staff", "loan", {{"copy", id_of(late_copy)}, {"borrower", id_of(reader)},
                                               {"from", shifted(today, -6, TimeUnit::Week)},
                                               {"due", shifted(today, -3, TimeUnit::Week)}, {"state", "out"}});
  ASSERT_TRUE(late) << answer_text(late);
  auto waiting = library.insert("staff", "lending_reservation",
                                {{"item", id_of(item)}, {"borrower", id_of(next_reader)}, {"state", "waiting"}});
  ASSERT_TRUE(waiting) << answer_text(waiting);
  auto returned = library.run("staff", "return_loan", id_of(late));
  ASSERT_TRUE(returned) << answer_text(returned);
  EXPECT_EQ(library.choice_of("loan", id_of(late), "state"), "returned");
  EXPECT_EQ(words(library, "loan", id_of(late), "returned"), today);
  EXPECT_EQ(library.choice_of("lending_copy", id_of(late_copy), "state"), "reserved");
  EXPECT_EQ(library.choice_of("lending_reservation", id_of(waiting), "state"), "ready");
  EXPECT_EQ(library.cell_of("lending_reservation", id_of(waiting), "copy"), ref(id_of(late_copy)));
  const std::vector<std::uint64_t> late_fines = ids_where(library, "lending_fine", "loan", ref(id_of(late)));
  ASSERT_EQ(late_fines.size(), 1u);
  EXPECT_EQ(library.choice_of("lending_fine", late_fines[0], "reason"), "late");
  EXPECT_EQ(words(library, "lending_fine", late_fines[0], "amount"), "5.25");  // 21 days

  // The copy out is lost: the reader pays its price.
  auto lost = library.run("staff", "loan_lost", loan);
  ASSERT_TRUE(lost) << answer_text(lost);
  EXPECT_EQ(library.choice_of("loan", loan, "state"), "lost");
  EXPECT_EQ(library.choice_of("lending_copy", id_of(copy), "state"), "lost");
  const std::vector<std::uint64_t> loss_fines = ids_where(library, "lending_fine", "loan", ref(loan));
  ASSERT_EQ(loss_fines.size(), 1u);
  EXPECT_EQ(library.choice_of("lending_fine", loss_fines[0], "reason"), "loss");
  EXPECT_EQ(words(library, "lending_fine", loss_fines[0], "amount"), "20.00");

  // The late fine is paid in cash, on the shipped fines account.
  auto paid = library.run("staff", "pay_fine", late_fines[0]);
  ASSERT_TRUE(paid) << answer_text(paid);
  EXPECT_EQ(words(library, "lending_fine", late_fines[0], "paid"), "yes");
  EXPECT_EQ(words(library, "lending_fine", late_fines[0], "paid_on"), today);
  EXPECT_EQ(booked_on(library, library.shipped("ledger_account", "lending.late_fees_and_fines")),
            std::vector<std::string>{"-5.25"});

  // A returned or lost loan is not set back out by a write to be returned or lost, and so
  // fined, a second time.
  const std::string refused =
      R"({"code":"invalid","params":{"type":"Enum","why":"returned and lost are set by return_loan and loan_lost"},"column":"state"})";
  struct Case {
    std::uint64_t loan;
    const char* state;
    const char* action;
  };
  for (const Case& c : {Case{id_of(late), "returned", "return_loan"}, Case{id_of(late), "returned", "loan_lost"},
                        Case{loan, "lost", "loan_lost"}, Case{loan, "lost", "return_loan"}}) {
    auto written = library.change("staff", "loan", c.loan, {{"state", "out"}});
    EXPECT_EQ(written ? "" : answer_text(written), refused) << c.state;
    EXPECT_EQ(library.choice_of("loan", c.loan, "state"), c.state);
    auto again = library.run("staff", c.action, c.loan);
    EXPECT_EQ(again ? "" : answer_text(again),
              R"({"code":"state","params":{},"column":null,"state":")" + std::string(c.state) + "\"}") << c.action;
  }
  EXPECT_EQ(ids_where(library, "lending_fine", "loan", ref(id_of(late))).size(), 1u);
  EXPECT_EQ(ids_where(library, "lending_fine", "loan", ref(loan)).size(), 1u);
  // What is not its state stays the desk's to write.
  auto noted = library.change("staff", "loan", loan, {{"due", shifted(today, 7, TimeUnit::Week)}});
  EXPECT_TRUE(noted) << answer_text(noted);
}

}  // namespace
}  // namespace tarnivel::lending_product_release_test

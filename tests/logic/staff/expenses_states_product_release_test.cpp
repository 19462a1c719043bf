// The states of expense claims and advances on the release the product ships, as a
// client meets them over the rows interface: only the actions move a claim, so a posted
// claim cannot be set back, changed and posted a second time; an advance is approved or
// refused by a row write, but becomes paid or settled only through the actions that book
// it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "logic/core/shipped_administration.h"

namespace tarnivel::expenses_states_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedShop;

using boost::json::object;

class ExpenseStates : public ::testing::Test {
 protected:
  ExpenseStates() {
    employee = shop.made("owner", "relation", {{"kind", "employee"}, {"name", "Anna de Wit"}, {"is_person", true}});
  }

  // The entries that name the row as their source.
  std::vector<std::uint64_t> entries_of(std::string_view table, std::uint64_t id) {
    return shop.where("entry", "source", shop.source(table, id));
  }
  // The body of a refused change, or "" when it was stored.
  std::string refusal(std::string_view table, std::uint64_t id, const object& set) {
    auto changed = shop.change("owner", table, id, set);
    return changed ? "" : answer_text(changed);
  }

  ShippedShop shop{"owner"};
  std::uint64_t employee = 0;
};

TEST_F(ExpenseStates, APostedClaimIsNotSetBackChangedAndPostedAgain) {
  const std::uint64_t claim = shop.made("expense_report", {{"employee", employee}, {"date", "2026-03-02"}});
  const std::uint64_t line =
      shop.made("expense", {{"report", claim}, {"date", "2026-03-02"},
                            {"category", shop.shipped("expense_category", "expenses.general")},
                            {"description", "Parkeren"}, {"amount", "424.41"}});
  for (const char* action : {"submit_expenses", "approve_expenses", "post_expenses"}) shop.act(action, claim);
  ASSERT_EQ(shop.choice_of("expense_report", claim, "state"), "posted");
  ASSERT_EQ(entries_of("expense_report", claim).size(), 1u);

  // Every step of the round a client could try: back to draft, a line changed, straight
  // to approved, and the post again.
  const std::string auto_state = R"({"code":"auto","params":{},"column":"state"})";
  EXPECT_EQ(refusal("expense_report", claim, {{"state", "draft"}}), auto_state);
  EXPECT_EQ(refusal("expense_report", claim, {{"state", "approved"}}), auto_state);
  EXPECT_EQ(refusal("expense", line, {{"amount", "999.00"}}), R"({"code":"state","params":{},"column":null,"state":"posted"})");
  auto again = shop.run("owner", "post_expenses", claim);
  ASSERT_FALSE(again);
  EXPECT_EQ(answer_text(again), R"({"code":"state","params":{},"column":null,"state":"posted"})");

  EXPECT_EQ(shop.choice_of("expense_report", claim, "state"), "posted");
  EXPECT_EQ(shop.text_of("expense_report", claim, "total"), "424.41");
  EXPECT_EQ(entries_of("expense_report", claim).size(), 1u);

  // A new claim starts in draft and may not be made in another state.
  auto made_approved = shop.insert("owner", "expense_report",
                                   {{"employee", employee}, {"date", "2026-03-03"}, {"state", "approved"}});
  EXPECT_EQ(answer_text(made_approved), auto_state);
}

TEST_F(ExpenseStates, AnAdvanceIsPaidAndSettledOnlyByTheActionsThatBookIt) {
  const std::string unbooked =
      R"({"code":"invalid","params":{"type":"Enum","why":"paid and settled are set by pay_advance and settle_advance"},"column":"state"})";
  const object advance_row{{"employee", employee}, {"date", "2026-03-01"}, {"amount", "500.00"}};

  object paid_row = advance_row;
  paid_row["state"] = "paid";
  auto made_paid = shop.insert("owner", "advance", paid_row);
  EXPECT_EQ(answer_text(made_paid), unbooked);

  const std::uint64_t advance = shop.made("advance", advance_row);
  struct Step {
    const char* what;
    const char* state;     // written by the client; none for an action
    const char* action;    // run instead of a write
    std::string refusal;   // "" when it stands
    const char* after;     // the advance's state afterwards
    std::size_t entries;   // entries naming the advance afterwards
  };
  const Step steps[] = {
      {"paid before it is approved", "paid", nullptr, unbooked, "requested", 0},
      {"approved by the client", "approved", nullptr, "", "approved", 0},
      {"paid by a write", "paid", nullptr, unbooked, "approved", 0},
      {"settled by a write", "settled", nullptr, unbooked, "approved", 0},
      {"paid out", nullptr, "pay_advance", "", "paid", 1},
      {"set back to approved, to be paid out again", "approved", nullptr, unbooked, "paid", 1},
      {"refused once paid out", "refused", nullptr, unbooked, "paid", 1},
      {"settled by a write", "settled", nullptr, unbooked, "paid", 1},
      {"settled", nullptr, "settle_advance", "", "settled", 2},
      {"set back to paid, to be settled again", "paid", nullptr, unbooked, "settled", 2},
  };
  for (const Step& step : steps) {
    if (step.action != nullptr) {
      auto ran = shop.run("owner", step.action, advance);
      EXPECT_EQ(ran ? "" : answer_text(ran), step.refusal) << step.what;
    } else {
      EXPECT_EQ(refusal("advance", advance, {{"state", step.state}}), step.refusal) << step.what;
    }
    EXPECT_EQ(shop.choice_of("advance", advance, "state"), step.after) << step.what;
    EXPECT_EQ(entries_of("advance", advance).size(), step.entries) << step.what;
  }
  // What is not its state stays the client's to write.
  EXPECT_EQ(refusal("advance", advance, {{"purpose", "Beurs Utrecht"}}), "");

  // An advance that is asked for may still be refused by a write.
  const std::uint64_t other = shop.made("advance", advance_row);
  EXPECT_EQ(refusal("advance", other, {{"state", "refused"}}), "");
  EXPECT_EQ(shop.choice_of("advance", other, "state"), "refused");
}

}  // namespace
}  // namespace tarnivel::expenses_states_product_release_test

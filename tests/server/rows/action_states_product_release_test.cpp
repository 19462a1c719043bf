// States that only actions move, on the release the product ships: a client that writes
// one through the rows interface, on a new row or a stored one, is refused with 400 "auto"
// naming the column, and the row keeps the state it had; the action still sets it. Each of
// these actions books or invoices, and its allowed states are what keeps it from doing so
// twice or from skipping the step before it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <string>

#include "logic/core/shipped_administration.h"

namespace tarnivel::action_states_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::ShippedShop;
using logic_test::today_text;

using boost::json::object;

TEST(ActionStatesInTheShippedRelease, AClientWriteOfTheStateIsRefused) {
  ShippedShop shop{"owner"};
  const std::uint64_t employee =
      shop.made("relation", {{"kind", "employee"}, {"name", "Anna de Wit"}, {"is_person", true}});
  const std::uint64_t customer = shop.made("relation", {{"kind", "client"}, {"name", "Bakker"}, {"is_person", true}});
  const std::uint64_t bread = shop.made("product", {{"name", "Brood"}, {"stock", true}});
  struct Case {
    const char* table;
    object row;
    const char* made_in;  // the state a new row starts in
    const char* written;  // the state the client tries to set
  };
  const Case cases[] = {
      {"expense_report", {{"employee", employee}, {"date", "2026-03-02"}}, "draft", "posted"},
      {"contribution_run", {{"date", "2026-03-15"}}, "draft", "invoiced"},
      {"period_settlement", {{"name", "Servicekosten 2025"}, {"start", "2025-01-01"}, {"end", "2025-12-31"}}, "open", "sent"},
      {"pawn_loan",
       {{"date", today_text(shop)}, {"customer", customer}, {"id_document", "passport"},
        {"id_document_number", "NX9876543"}, {"description", "Gouden ring"}, {"principal", "100.00"},
        {"interest", "0.03"}, {"term", object{{"every", 3}, {"unit", "month"}}}},
       "running", "redeemed"},
      {"production_order", {{"product", bread}, {"quantity", "10"}}, "draft", "in_progress"},
      {"collection_batch", {{"date", "2026-04-01"}}, "draft", "sent"},
      {"accountability", {{"client", customer}, {"from", "2026-01-01"}, {"to", "2026-01-31"}}, "open", "approved"},
  };
  const std::string refused = R"({"code":"auto","params":{},"column":"state"})";
  for (const Case& c : cases) {
    object with_state = c.row;
    with_state["state"] = c.written;
    EXPECT_EQ(answer_text(shop.insert("owner", c.table, with_state)), refused) << c.table;

    const std::uint64_t id = shop.made(c.table, c.row);
    ASSERT_NE(id, 0u) << c.table;
    EXPECT_EQ(shop.choice_of(c.table, id, "state"), c.made_in) << c.table;
    auto changed = shop.change("owner", c.table, id, {{"state", c.written}});
    EXPECT_EQ(answer_text(changed), refused) << c.table;
    EXPECT_EQ(shop.choice_of(c.table, id, "state"), c.made_in) << c.table;
  }
}

// A pawn loan redeemed books its principal back once: a client cannot set it running
// again for a second redemption.
TEST(ActionStatesInTheShippedRelease, ARedeemedPawnLoanIsNotRedeemedTwice) {
  ShippedShop shop{"owner"};
  const std::uint64_t customer = shop.made("relation", {{"kind", "client"}, {"name", "Bakker"}, {"is_person", true}});
  const std::uint64_t loan =
      shop.made("pawn_loan", {{"date", today_text(shop)}, {"customer", customer}, {"id_document", "passport"},
                              {"id_document_number", "NX9876543"}, {"description", "Gouden ring"},
                              {"principal", "100.00"}, {"interest", "0.03"},
                              {"term", object{{"every", 3}, {"unit", "month"}}}});
  const std::size_t paid_out = shop.where("entry", "source", shop.source("pawn_loan", loan)).size();
  ASSERT_TRUE(shop.act("redeem_loan", loan));
  const std::size_t redeemed = shop.where("entry", "source", shop.source("pawn_loan", loan)).size();
  EXPECT_GT(redeemed, paid_out);

  EXPECT_EQ(answer_text(shop.change("owner", "pawn_loan", loan, {{"state", "running"}})),
            R"({"code":"auto","params":{},"column":"state"})");
  auto again = shop.run("owner", "redeem_loan", loan, {});
  EXPECT_EQ(answer_text(again), R"({"code":"state","params":{},"column":null,"state":"redeemed"})");
  EXPECT_EQ(shop.where("entry", "source", shop.source("pawn_loan", loan)).size(), redeemed);
}

}  // namespace
}  // namespace tarnivel::action_states_product_release_test

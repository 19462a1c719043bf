/*
 * Drives the credit check by changing sales documents and comparing the commit's answer with the
 * exact refusal expected, or with an empty string when it goes through. A customer's exposure is
 * the open amount of sent invoices and credit notes plus the gross of running orders, and it may
 * reach the limit but not pass it. Each test builds its own plant with one customer limited to
 * 1000.00, so amounts add up within a test and the order of its steps matters.
 */
#include "logic/trade/wholesale_credit.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::wholesale_credit_test {
namespace {

using namespace trade_test;

struct Wholesaler {
  Plant plant;
  std::uint64_t customer = 0;
  // The check is set to block by default, as the refusals depend on it; a test passes "off" to see
  // documents go through unhindered.
  explicit Wholesaler(std::string_view check = "block") {
    plant.settings({{"credit_check", plant.choice("settings", "credit_check", check)}});
    customer = plant.insert("relation", {{"name", text("Slager")}, {"credit_limit", amount("1000.00")}});
  }
  // Returns the id, for documents that a test goes on to change. Orders count by their gross and
  // invoices by what is open, so open only matters for invoices and credit notes.
  std::uint64_t document(std::string_view type, std::string_view state, std::string_view gross,
                         std::string_view open = "0.00") {
    return plant.insert("sales_document", {{"type", plant.choice("sales_document", "type", type)},
                                           {"state", plant.choice("sales_document", "state", state)},
                                           {"addressee", ref(customer)}, {"client", ref(customer)},
                                           {"date", day("2026-03-02")}, {"gross", amount(gross)}, {"open", amount(open)}});
  }
  // Gives an empty string when the change is accepted and the refusal's JSON otherwise. A refused
  // document keeps its old state and does not count in later steps.
  std::string send(std::uint64_t id) {
    auto sent = plant.change("sales_document", id, {{"state", plant.choice("sales_document", "state", "sent")}});
    return sent ? "" : body(sent.error());
  }
  // Adds a document directly in its state; the commit's answer.
  std::string add(std::string_view type, std::string_view state, std::string_view gross, std::string_view open = "0.00") {
    // Unlike document, this writes the row in its own commit and hands back the answer, so that a
    // document that starts out as sent can be seen refused.
    FoundTable t = plant.table("sales_document");
    auto w = plant.write();
    add_row(w, t.number, make_row(t.table, {{"type", plant.choice("sales_document", "type", type)},
                                            {"state", plant.choice("sales_document", "state", state)},
                                            {"addressee", ref(customer)}, {"client", ref(customer)},
                                            {"date", day("2026-03-02")}, {"gross", amount(gross)},
                                            {"open", amount(open)}}));
    auto answer = plant.commit_answer(std::move(w));
    return answer ? "" : body(answer.error());
  }
};

// A refusal of the commit names the column's type beside the reason, as every Invalid
// refusal does.
const std::string kPassed =
    R"({"code":"invalid","params":{"type":"Reference","why":"the relation's credit limit would be passed"},)"
    R"("column":"addressee"})";
// A hold has its own reason, apart from a passed limit, though both are reported on the addressee.
const std::string kOnHold =
    R"({"code":"invalid","params":{"type":"Reference","why":"the relation is on credit hold"},"column":"addressee"})";

TEST(CreditControl, AnOrderOrInvoiceBeingSentMayNotPassTheLimit) {
  Wholesaler shop;
  // The invoice takes 400.00 of the limit, which leaves room for exactly 600.00 in the next step.
  shop.document("invoice", "sent", "400.00", "400.00");
  EXPECT_EQ(shop.send(shop.document("order", "draft", "600.00")), "");  // exactly the limit
  EXPECT_EQ(shop.send(shop.document("order", "draft", "0.01")), kPassed);
  EXPECT_EQ(shop.add("order", "sent", "0.01"), kPassed);
  EXPECT_EQ(shop.add("invoice", "sent", "5.00", "5.00"), kPassed);
  // Quotes and credit notes are never checked; a credit note's open counts with its sign.
  EXPECT_EQ(shop.add("quote", "sent", "5000.00"), "");
  // Brings the exposure from 1000.00 down to 900.00. The order of 100.00 that follows fills it up
  // again, and one cent more is refused.
  EXPECT_EQ(shop.add("credit_note", "sent", "-100.00", "-100.00"), "");
  EXPECT_EQ(shop.send(shop.document("order", "draft", "100.00")), "");
  EXPECT_EQ(shop.send(shop.document("order", "draft", "0.01")), kPassed);

  auto reader = begin_read(*shop.plant.engine, system_context());
  const auto exposure = relation_exposure(reader, shop.customer);
  ASSERT_TRUE(exposure) << exposure.error();
  // Amounts are in cents. Receivables are 400.00 - 100.00 = 300.00 and orders 600.00 + 100.00 =
  // 700.00; the quote of 5000.00 and the refused documents are in neither.
  EXPECT_EQ(exposure->receivables, 30000);
  EXPECT_EQ(exposure->orders, 70000);
  EXPECT_EQ(exposure->total, 100000);
}

TEST(CreditControl, EveryChangeThatRaisesTheExposureIsChecked) {
  // A sent order of 900.00 against a limit of 1,000.00; each case changes it once.
  struct Case {
    const char* name;
    const char* gross;  // "": unchanged
    const char* state;  // "": unchanged
    std::string answer;
  } cases[] = {
      {"raised past the limit", "5000.00", "", kPassed},
      {"raised to the limit", "1000.00", "", ""},
      {"lowered", "100.00", "", ""},
      {"accepted as it stands", "", "accepted", ""},
      {"accepted and raised", "1000.01", "accepted", kPassed},
  };
  // A new shop for each case, so that every one starts from the same single order of 900.00.
  for (const Case& c : cases) {
    Wholesaler shop;
    const std::uint64_t order = shop.document("order", "draft", "900.00");
    ASSERT_EQ(shop.send(order), "") << c.name;
    FoundTable t = shop.plant.table("sales_document");
    auto w = shop.plant.write();
    // Both columns go into one write, so the commit judges the order as it ends up: accepted at
    // 1000.01 is refused, though accepting it at 900.00 is not.
    if (*c.gross) set_row_column(w, t, order, "gross", amount(c.gross));
    if (*c.state) set_row_column(w, t, order, "state", shop.plant.choice("sales_document", "state", c.state));
    auto changed = shop.plant.commit_answer(std::move(w));
    EXPECT_EQ(changed ? "" : body(changed.error()), c.answer) << c.name;
  }

  // Moved to a relation with less room, or sent again after it was rejected.
  Wholesaler shop;
  const std::uint64_t order = shop.document("order", "draft", "900.00");
  ASSERT_EQ(shop.send(order), "");
  const std::uint64_t small = shop.plant.insert("relation", {{"name", text("Bakker")}, {"credit_limit", amount("500.00")}});
  // Only the addressee changes and the client stays the first customer, so it is the addressee's
  // limit that counts: 900.00 does not fit in 500.00.
  auto moved = shop.plant.change("sales_document", order, {{"addressee", ref(small)}});
  EXPECT_EQ(moved ? "" : body(moved.error()), kPassed);
  // The refused move left the order with the first customer. Rejecting it frees its 900.00, the
  // invoice then takes 200.00, and sending the order again would make 1100.00.
  ASSERT_TRUE(shop.plant.change("sales_document", order, {{"state", shop.plant.choice("sales_document", "state", "rejected")}}));
  shop.document("invoice", "sent", "200.00", "200.00");
  EXPECT_EQ(shop.send(order), kPassed);
  // A sent invoice whose payment is undone asks no new credit.
  const std::uint64_t paid = shop.document("invoice", "paid", "900.00", "0.00");
  // With the other invoice this brings the exposure to 200.00 + 900.00 = 1100.00, past the limit,
  // and still the change is accepted.
  auto undone = shop.plant.change("sales_document", paid, {{"state", shop.plant.choice("sales_document", "state", "sent")},
                                                           {"open", amount("900.00")}});
  EXPECT_TRUE(undone) << body(undone.error());
}

TEST(CreditControl, AHoldStopsEveryOrderAndOnlyUnderBlock) {
  Wholesaler shop;
  // The order of 1.00 is far within the limit, so only the hold can be what refuses it.
  ASSERT_TRUE(shop.plant.change("relation", shop.customer, {{"credit_hold", yes()}}));
  EXPECT_EQ(shop.send(shop.document("order", "draft", "1.00")), kOnHold);
  // Empties both columns: without a limit there is nothing to pass, and any hold is gone, so
  // 99999.00 goes through.
  ASSERT_TRUE(shop.plant.change("relation", shop.customer, {{"credit_limit", Value()}, {"credit_hold", Value()}}));
  EXPECT_EQ(shop.send(shop.document("order", "draft", "99999.00")), "");

  // With the check off neither the hold nor the limit of 1000.00 stops the order.
  Wholesaler relaxed("off");
  ASSERT_TRUE(relaxed.plant.change("relation", relaxed.customer, {{"credit_hold", yes()}}));
  EXPECT_EQ(relaxed.send(relaxed.document("order", "draft", "99999.00")), "");
}

TEST(CreditControl, TwoDocumentsSentTogetherSeeEachOther) {
  Wholesaler shop;
  // Each order fits by itself; together they make 1200.00. Both are sent in one write, so a check
  // that looked only at what was stored before would let them through.
  const std::uint64_t first = shop.document("order", "draft", "600.00");
  const std::uint64_t second = shop.document("order", "draft", "600.00");
  FoundTable t = shop.plant.table("sales_document");
  auto w = shop.plant.write();
  set_row_column(w, t, first, "state", shop.plant.choice("sales_document", "state", "sent"));
  set_row_column(w, t, second, "state", shop.plant.choice("sales_document", "state", "sent"));
  auto answer = shop.plant.commit_answer(std::move(w));
  ASSERT_FALSE(answer);
  EXPECT_EQ(body(answer.error()), kPassed);
  // The commit is refused as a whole: the first order stays a draft too, although it would have
  // fitted alone.
  EXPECT_EQ(shop.plant.choice_of("sales_document", first, "state"), "draft");
}

}  // namespace
}  // namespace tarnivel

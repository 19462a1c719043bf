// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/events/rental_invoicing.h"

#include <gtest/gtest.h>

#include "logic/events/events_fixture.h"

namespace tarnivel::rental_invoicing_test {
namespace {

using namespace events_test;

using Lines = std::vector<std::vector<std::string>>;

// Reference cells read back from the fixture as "#" and the row's id, so a row with id 12 is
// expected as "#12", while an empty cell reads "-".
std::string id_word(std::uint64_t id) { return "#" + std::to_string(id); }

// Follows one order from invoicing to the refusal of a second invoice, then two orders whose
// deposit or distance sits on the edge where a line is left out. The first order runs three whole
// days, and the quantities of the expected lines all follow from that.
TEST(RentalInvoicing, AnOrderIsInvoicedOnceWithItsDistanceAndDeposit) {
  RentalShop shop;
  // The ids kept here are compared with the fourth column of the document lines. The distance and
  // deposit lines must carry these accounts, while plain product lines show "-" there.
  const std::uint64_t deposits = shop.shipped_account("rental.deposits_held", "1450");
  const std::uint64_t mileage = shop.shipped_account("car_hire.excess_mileage", "8140");
  const std::uint64_t bus = shop.product("Bus", "day");
  // A Distance counts a million to the kilometre: 100'000'000 is the 100 km included per day that
  // the comment on the order's lines builds on. The car has a VAT code and the bus has none, so
  // the last column shows whose code each line takes.
  const std::uint64_t car = shop.product("Auto", "day", {{"included_distance", Value::Distance{100'000'000}},
                                                         {"excess_distance_price", price("0.25")},
                                                         {"vat_code", ref(shop.v21)}});
  const std::uint64_t order = shop.order("2026-05-01T10:00:00Z", "2026-05-04T10:00:00Z", "reserved",
                                         {{"deposit", amount("100.00")}});
  shop.lined(order, {{"product", ref(bus)}, {"quantity", quantity("2")}, {"price", price("12.50")}});
  // Three days include 300 km; 350 km were driven.
  shop.lined(order, {{"product", ref(car)}, {"quantity", quantity("1")}, {"price", price("40.00")},
                     {"odometer_out", Value::Distance{1'000'000'000}}, {"odometer_in", Value::Distance{1'350'000'000}}});

  ASSERT_EQ(shop.act("invoice_rental", order), "ok");
  // The size is asserted before documents[0] is read, so a missing invoice stops the test here
  // instead of indexing an empty vector.
  const std::vector<std::uint64_t> documents = shop.ids_of("sales_document");
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(shop.word("sales_document", documents[0], "type"), "invoice");
  EXPECT_EQ(shop.word("sales_document", documents[0], "date"), format_date(shop.today()));
  // The quantity is the line's quantity times the days: 2 buses for 3 days give 6, one car gives
  // 3. The excess is 350 less 3 times 100, so 50 km at 0.25, with the car's own VAT code. The
  // deposit comes last, with a VAT code of its own, shop.vvr.
  EXPECT_EQ(shop.last_document_lines(),
            (Lines{{"Bus", "6", "12.50", "-", "-"},
                   {"Auto", "3", "40.00", "-", id_word(shop.v21)},
                   {"Auto km", "50", "0.25", id_word(mileage), id_word(shop.v21)},
                   {"Borg", "1", "100.00", id_word(deposits), id_word(shop.vvr)}}));
  // Invoicing also writes back to the order: it points at its document, and the deposit moves to
  // "held", the state from which return_deposit and withhold_deposit start in the next test.
  EXPECT_EQ(shop.word("rental_order", order, "invoice"), id_word(documents[0]));
  EXPECT_EQ(shop.word("rental_order", order, "deposit_state"), "held");

  // The link to the invoice makes a second call fail with the state "invoiced", and the count
  // shows that the refused call left no extra document behind.
  EXPECT_EQ(shop.act("invoice_rental", order), state_body("invoiced"));
  EXPECT_EQ(shop.ids_of("sales_document").size(), 1u);

  // No deposit line for a deposit already held or of nothing; no excess within what is included.
  for (Cells cells : {Cells{{"deposit", amount("100.00")}, {"deposit_state", shop.choice("rental_order", "deposit_state", "held")}},
                      Cells{{"deposit", amount("0.00")}}}) {
    // From 1 to 3 June is two days, which include 200 km, and the odometer advances by exactly
    // 200'000'000. Reaching the limit is not exceeding it, so one line of quantity 2 is all that
    // may appear.
    const std::uint64_t other = shop.order("2026-06-01T10:00:00Z", "2026-06-03T10:00:00Z", "reserved", cells);
    shop.lined(other, {{"product", ref(car)}, {"quantity", quantity("1")}, {"price", price("40.00")},
                       {"odometer_out", Value::Distance{0}}, {"odometer_in", Value::Distance{200'000'000}}});
    ASSERT_EQ(shop.act("invoice_rental", other), "ok");
    EXPECT_EQ(shop.last_document_lines(), (Lines{{"Auto", "2", "40.00", "-", id_word(shop.v21)}}));
  }
}

// Covers both ways a held deposit ends, returned whole or withheld in part, and the refusals
// around them. Both actions write a credit note, so the tests read the newest document after each
// success and compare the document count after the refusals.
TEST(RentalInvoicing, DepositsComeBackOnACreditNote) {
  RentalShop shop;
  const std::uint64_t deposits = shop.shipped_account("rental.deposits_held", "1450");
  const std::uint64_t damage = shop.shipped_account("hire.damage_charged_on", "8150");
  // This id is dropped because no expected line carries it. With a revenue account and a damage
  // account both present, the part kept must land on the damage account.
  shop.shipped_account("rental.rental_revenue", "8100");
  // An order whose invoice charged a deposit of 100.00.
  auto held = [&]() {
    // The state is written straight into the order, so no invoice is made and the documents
    // counted below are credit notes. Each call makes a fresh order, because a deposit leaves
    // "held" once and cannot be used for a second case.
    return shop.order("2026-05-01T10:00:00Z", "2026-05-04T10:00:00Z", "reserved",
                      {{"deposit", amount("100.00")}, {"deposit_state", shop.choice("rental_order", "deposit_state", "held")}});
  };

  const std::uint64_t order = held();
  ASSERT_EQ(shop.act("return_deposit", order), "ok");
  EXPECT_EQ(shop.word("sales_document", shop.ids_of("sales_document").back(), "type"), "credit_note");
  // The credit lies in the quantity of -1; the price stays positive. Account and VAT code are
  // those the invoice used for the deposit, so the two lines cancel out.
  EXPECT_EQ(shop.last_document_lines(), (Lines{{"Borg", "-1", "100.00", id_word(deposits), id_word(shop.vvr)}}));
  EXPECT_EQ(shop.word("rental_order", order, "deposit_state"), "returned");

  // `withheld` is what the user writes on the order; `kept` is what must appear on the credit note
  // and be written back to the order.
  struct Case {
    Value withheld;
    const char* kept;
  };
  // 30.00 is kept as given, 150.00 is cut down to the deposit of 100.00, and an empty amount means
  // that the whole deposit is kept.
  for (const Case& c : {Case{amount("30.00"), "30.00"}, Case{amount("150.00"), "100.00"}, Case{Value(), "100.00"}}) {
    SCOPED_TRACE(c.kept);
    const std::uint64_t damaged = held();
    ASSERT_TRUE(shop.change("rental_order", damaged, {{"deposit_withheld", c.withheld}}));
    ASSERT_EQ(shop.act("withhold_deposit", damaged), "ok");
    // The deposit is credited in full first and the kept part charged on a second line, so keeping
    // 30.00 pays back 70.00, and keeping 100.00 brings the document to zero.
    EXPECT_EQ(shop.last_document_lines(),
              (Lines{{"Borg", "-1", "100.00", id_word(deposits), id_word(shop.vvr)},
                     {"Ingehouden borg", "1", c.kept, id_word(damage), id_word(shop.vvr)}}));
    EXPECT_EQ(shop.word("rental_order", damaged, "deposit_withheld"), c.kept);
    EXPECT_EQ(shop.word("rental_order", damaged, "deposit_state"), "withheld");
  }

  // A deposit goes back once, and not before an invoice charged it.
  const std::uint64_t never_charged = shop.order("2026-05-01T10:00:00Z", "2026-05-04T10:00:00Z", "reserved",
                                                 {{"deposit", amount("100.00")}});
  // `state` is the deposit state the refusal must report: "returned" for the order credited above,
  // "none" for the one that was never invoiced.
  struct Refusal {
    const char* action;
    std::uint64_t order;
    const char* state;
  } refusals[] = {
      {"return_deposit", order, "returned"},
      {"withhold_deposit", order, "returned"},
      {"return_deposit", never_charged, "none"},
      {"withhold_deposit", never_charged, "none"},
  };
  // Counted before the refusals and compared after the negative amount below, so one comparison
  // shows that none of the five refused calls wrote a document.
  const std::size_t documents = shop.ids_of("sales_document").size();
  for (const Refusal& r : refusals)
    EXPECT_EQ(shop.act(r.action, r.order), state_body(r.state)) << r.action << " " << r.state;
  // A negative part kept would pay back more than the deposit.
  const std::uint64_t overpaid = held();
  ASSERT_TRUE(shop.change("rental_order", overpaid, {{"deposit_withheld", amount("-50.00")}}));
  EXPECT_EQ(shop.act("withhold_deposit", overpaid), invalid_body("deposit_withheld", "an amount of zero or more"));
  // The state must still be "held" after the refusal, so that the deposit can be withheld later
  // with a corrected amount.
  EXPECT_EQ(shop.word("rental_order", overpaid, "deposit_state"), "held");
  EXPECT_EQ(shop.ids_of("sales_document").size(), documents);

  // The settings' deposit account goes before the shipped one.
  const std::uint64_t own = shop.account("1460", "balance", "credit");
  shop.settings({{"deposit_account", ref(own)}});
  ASSERT_EQ(shop.act("return_deposit", held()), "ok");
  EXPECT_EQ(shop.last_document_lines(), (Lines{{"Borg", "-1", "100.00", id_word(own), id_word(shop.vvr)}}));

  // Without a customer there is nobody to invoice or credit.
  const std::uint64_t anonymous = shop.order("2026-05-01T10:00:00Z", "2026-05-04T10:00:00Z");
  ASSERT_TRUE(shop.change("rental_order", anonymous, {{"customer", Value()}}));
  // This order holds no deposit either, yet the answer is the missing body and not the state
  // "none": the customer is looked at before the deposit state.
  for (const char* action : {"invoice_rental", "return_deposit", "withhold_deposit"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(shop.act(action, anonymous), kMissingBody);
  }
}

}  // namespace
}  // namespace tarnivel

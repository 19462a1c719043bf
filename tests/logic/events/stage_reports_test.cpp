// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/events/stage_reports.h"

#include <gtest/gtest.h>

#include <limits>

#include "logic/events/events_fixture.h"

namespace tarnivel::stage_reports_test {
namespace {

using namespace events_test;

// Gives the report its parameters as a JSON object with a single id, such as {"edition": 7}.
std::string arguments(const char* name, std::uint64_t id) {
  return std::string("{\"") + name + "\": " + std::to_string(id) + "}";
}

// The report sets two figures side by side: what is committed, from bookings, suppliers and ticket
// sales, and what is booked, from artists' bills and the ledger lines on the edition's cost
// centre. A null marks a figure that a row does not have.
TEST(EditionCashFlow, CommittedAndBookedLineByLine) {
  StageShop shop;
  const std::uint64_t centre = shop.insert("cost_centre", {{"code", code("FEST")}});
  const std::uint64_t edition = shop.insert("edition", {{"budget", amount("10000.00")}, {"cost_centre", ref(centre)}});
  const Shop::Written bill = shop.bill("new", "2026-04-01", {{{"description", text("Optreden")}, {"quantity", quantity("1")},
                                                             {"price", price("1000.00")}, {"vat_code", ref(shop.i21)}}});
  ASSERT_TRUE(bill.answer);
  // Fixes the bill at 1000.00 plus 21% before it is used, so a changed VAT calculation fails here
  // and not in the cash flow.
  ASSERT_EQ(shop.word("purchase_document", bill.document, "gross"), "1210.00");
  // The confirmed booking has a fee and no bill, the option has a bill and no commitment yet. So
  // Artists shows 1000.00 committed, without the option's 500.00, and the 1210.00 of the bill as
  // booked.
  shop.insert("artist_booking", {{"edition", ref(edition)}, {"state", shop.choice("artist_booking", "state", "confirmed")},
                                 {"fee", amount("1000.00")}});
  shop.insert("artist_booking", {{"edition", ref(edition)}, {"state", shop.choice("artist_booking", "state", "option")},
                                 {"fee", amount("500.00")}, {"bill", ref(bill.document)}});
  shop.insert("edition_supplier", {{"edition", ref(edition)}, {"amount", amount("2000.00")}});
  shop.sell(shop.event("Openingsavond", {{"edition", ref(edition)}}), "100.00", 2);
  // An event of no edition; its 50.00 must stay out of the Tickets row.
  shop.sell(shop.event("Elders"), "50.00", 1);

  // Books one entry from triples of account, cents and whether the line is on the edition's cost
  // centre. Revenue is negative, as a credit, and the lines of an entry add up to zero.
  auto booked = [&](std::vector<std::tuple<std::uint64_t, i128, bool>> lines) {
    std::vector<EntryLine> entry;
    for (const auto& [account, cents, on_centre] : lines) {
      EntryLine l = line(account, cents);
      if (on_centre) l.cost_centre = ref(centre);
      entry.push_back(std::move(l));
    }
    auto done = shop.book(shop.general_journal, "2026-04-15", std::move(entry));
    if (!done) ADD_FAILURE() << body(done.error());
  };
  // On the centre revenue is 500.00 less the 300.00 taken back, so 200.00. The first bank line is
  // on the centre too, and counting it would leave -300.00. The last entry is not on the centre
  // and does not count.
  booked({{shop.revenue, -50000, true}, {shop.bank_account_ledger, 50000, true}});
  booked({{shop.revenue, 30000, true}, {shop.bank_account_ledger, -30000, false}});
  booked({{shop.revenue, -100000, false}, {shop.bank_account_ledger, 100000, false}});

  // The committed result is 200.00 less 1000.00 and 2000.00; the budget is shown but not added.
  // The booked result is the 200.00 on the cost centre and not the sum of the rows above it, as
  // the bill's line names no centre.
  EXPECT_EQ(shop.report_rows("edition_cash_flow", arguments("edition", edition)),
            R"([["Budget","10000.00",null],["Artists","-1000.00","-1210.00"],["Suppliers","-2000.00",null],)"
            R"(["Tickets","200.00","200.00"],["Result","-2800.00","200.00"]])");

  // Without a cost centre nothing is booked on the edition.
  const std::uint64_t bare = shop.insert("edition", {{"budget", amount("500.00")}});
  EXPECT_EQ(shop.report_rows("edition_cash_flow", arguments("edition", bare)),
            R"([["Budget","500.00",null],["Artists","0.00","0.00"],["Suppliers","0.00",null],)"
            R"(["Tickets","0.00","0.00"],["Result","0.00",null]])");
  // Leaving the edition out and naming one that does not exist are told apart: the first asks for
  // the parameter, the second answers that the row is missing.
  EXPECT_EQ(shop.report_rows("edition_cash_flow"), required_body("edition"));
  EXPECT_EQ(shop.report_rows("edition_cash_flow", arguments("edition", 999)), kMissingBody);
}

// Commitments that each fit but together leave the range: the cash flow is refused on
// `committed` rather than showing a wrapped figure.
TEST(EditionCashFlow, CommitmentsBeyondTheRangeAreTooLarge) {
  // The largest value is odd, so twice this number is exactly one more than it: the smallest
  // overflow two equal amounts can make.
  const i128 over_half = std::numeric_limits<i128>::max() / 2 + 1;
  for (const char* committed : {"artist_booking", "edition_supplier"}) {
    StageShop shop;
    const std::uint64_t edition = shop.insert("edition", {{"budget", amount("10000.00")}});
    for (int i = 0; i < 2; ++i) {
      // Compared as a string_view because `committed` is a char pointer, and == on two pointers
      // would compare addresses. The bookings are confirmed, since an option would not count as
      // committed.
      if (std::string_view(committed) == "artist_booking")
        shop.insert("artist_booking", {{"edition", ref(edition)},
                                       {"state", shop.choice("artist_booking", "state", "confirmed")},
                                       {"fee", Value::Amount{over_half}}});
      else
        shop.insert("edition_supplier", {{"edition", ref(edition)}, {"amount", Value::Amount{over_half}}});
    }
    EXPECT_EQ(shop.report_rows("edition_cash_flow", arguments("edition", edition)),
              R"({"code":"invalid","params":{"why":"too large"},"column":"committed"})")
        << committed;
  }
}

// The company gets the larger of its share and its guarantee, or a fixed buyout, and the house
// keeps what is left of the takings without VAT.
TEST(PerformanceSettlement, TheCompanysFeeAndTheHouse) {
  struct Case {
    const char* name;
    const char* deal;
    std::vector<std::pair<std::string_view, Value>> terms;
    const char* price;
    int sold;
    const char* company;
    const char* house;
  };
  // 70% of 1000.00 is 700.00, above the guarantee; 70% of 600.00 is 420.00, so the guarantee of
  // 500.00 goes instead. Half of 0.25 is 0.125 and becomes 0.13, and the house gets the remaining
  // 0.12, so the two still add up to the net. A buyout is owed in full, even when it leaves the
  // house at -200.00.
  const Case cases[] = {
      {"a share above the guarantee", "share", {{"share", percentage("0.70")}, {"guarantee", amount("500.00")}},
       "500.00", 2, "700.00", "300.00"},
      {"the guarantee above the share", "share", {{"share", percentage("0.70")}, {"guarantee", amount("500.00")}},
       "100.00", 6, "500.00", "100.00"},
      {"half a cent rounds away from zero", "share", {{"share", percentage("0.50")}}, "0.25", 1, "0.13", "0.12"},
      {"a buyout above the takings", "buyout", {{"buyout_fee", amount("800.00")}}, "100.00", 6, "800.00", "-200.00"},
      {"no deal", "", {}, "100.00", 6, "0.00", "600.00"},
  };
  StageShop shop;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shop is shared by the cases, so each gets its own event and its sales do not mix with
    // those of the others.
    const std::uint64_t show = shop.event("Voorstelling");
    // An empty name leaves the event without a deal, which is a case of its own and not a value to
    // look up.
    if (*c.deal) {
      ASSERT_TRUE(shop.change("event", show, {{"deal", shop.choice("event", "deal", c.deal)}}));
    }
    for (const auto& [column, value] : c.terms) {
      ASSERT_TRUE(shop.change("event", show, {{column, value}}));
    }
    shop.sell(show, c.price, c.sold);
    auto answer = shop.report("performance_settlement", arguments("event", show));
    ASSERT_TRUE(answer) << body(answer.error());
    const boost::json::array& rows = answer->at("rows").as_array();
    // Rows 3 and 4 are read by position next, so the number of rows has to be certain first.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3], boost::json::parse(std::string(R"(["Company",")") + c.company + "\"]"));
    EXPECT_EQ(rows[4], boost::json::parse(std::string(R"(["house",")") + c.house + "\"]"));
  }

  // Without a deal all five rows are compared. The ticket price is without VAT: two of 500.00 give
  // a net of 1000.00, and the 90.00 comes on top in the gross.
  const std::uint64_t show = shop.event("Voorstelling");
  shop.sell(show, "500.00", 2);
  EXPECT_EQ(shop.report_rows("performance_settlement", arguments("event", show)),
            R"([["Gross","1090.00"],["VAT","90.00"],["Net","1000.00"],["Company","0.00"],["house","1000.00"]])");
  EXPECT_EQ(shop.report_rows("performance_settlement"), required_body("event"));
  EXPECT_EQ(shop.report_rows("performance_settlement", arguments("event", 999)), kMissingBody);
}

}  // namespace
}  // namespace tarnivel

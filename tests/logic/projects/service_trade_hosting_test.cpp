// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/projects/service_trade_hosting.h"

#include <gtest/gtest.h>

#include "logic/projects/projects_fixture.h"

namespace tarnivel::service_trade_hosting_test {
namespace {

using namespace projects_test;

class HostedServices : public ::testing::Test {
 protected:
  Contractor books;
  std::uint64_t hosting_purchases = books.account("4610", "result");

  std::uint64_t service(Cells cells) {
    const std::uint64_t id = books.insert("hosted_service", {{"name", text("Webhosting")}});
    if (cells.size() > 0) {
      EXPECT_TRUE(books.change("hosted_service", id, cells));
    }
    return id;
  }
  static Value every(std::uint16_t count, TimeUnit unit) { return Value::Span{SpanData{count, unit}}; }
  // "date: description at price [vat code] on account" of each bill in id order.
  std::vector<std::string> bills() {
    FoundTable documents = books.table("purchase_document");
    FoundTable lines = books.table("purchase_line");
    std::vector<std::string> out;
    for (const Row& document : books.rows("purchase_document")) {
      std::string words = cell_words(cell(documents.table, document, "date")) + ": ";
      for (const Row& line : books.rows("purchase_line")) {
        if (cell(lines.table, line, "document") != ref(document.id)) continue;
        const Value& vat = cell(lines.table, line, "vat_code");
        words += std::string(cell_text(cell(lines.table, line, "description"))) + " at " +
                 cell_words(cell(lines.table, line, "price")) +
                 (vat.is<Value::Reference>() ? " " + std::string(cell_text(books.cell_of("vat_code", vat.get<Value::Reference>().id, "code"))) : "") +
                 " on " + cell_words(cell(lines.table, line, "account"));
      }
      out.push_back(words);
    }
    return out;
  }
};

TEST_F(HostedServices, ARenewalRecordsTheSuppliersBillForTheTerm) {
  books.ship("vat_code", "I21", books.i21);
  books.ship("ledger_account", "hosting.purchases", hosting_purchases);
  const std::uint64_t yearly = service({{"renews_on", day("2026-03-01")}, {"term", every(1, TimeUnit::Year)},
                                        {"supplier", ref(books.supplier)}, {"purchase_price", price("120")}});
  ASSERT_TRUE(books.call_on(renew_service, "2026-02-20", yearly));
  EXPECT_EQ(books.shown_cell("hosted_service", yearly, "renews_on"), "2027-03-01");
  ASSERT_TRUE(books.call_on(renew_service, "2026-02-20", yearly));
  EXPECT_EQ(books.shown_cell("hosted_service", yearly, "renews_on"), "2028-03-01");
  const std::string account = "#" + std::to_string(hosting_purchases);
  EXPECT_EQ(bills(), (std::vector<std::string>{
                         "2026-03-01: Webhosting 2026-03-01\u20132027-02-28 at 120.00 I21 on " + account,
                         "2027-03-01: Webhosting 2027-03-01\u20132028-02-29 at 120.00 I21 on " + account}));
  FoundTable documents = books.table("purchase_document");
  EXPECT_EQ(books.choice_of("purchase_document", books.rows("purchase_document").front().id, "type"), "bill");
  EXPECT_EQ(cell(documents.table, books.rows("purchase_document").front(), "supplier"), ref(books.supplier));
}

TEST_F(HostedServices, TermsAndStartsWithoutABill) {
  struct Case {
    const char* name;
    Value renews_on, term;
    std::vector<const char*> after_runs;
  };
  const std::vector<Case> cases = {
      // Month terms keep the day of the month, clamped to each month's end on its own.
      {"monthly from the 31st", day("2026-01-31"), every(1, TimeUnit::Month),
       {"2026-02-28", "2026-03-31", "2026-04-30"}},
      {"yearly from 29 February", day("2028-02-29"), every(1, TimeUnit::Year),
       {"2029-02-28", "2030-02-28", "2031-02-28", "2032-02-29"}},
      {"no term", day("2026-01-15"), Value(), {"2027-01-15"}},
      {"a count of 0", day("2026-01-15"), every(0, TimeUnit::Month), {"2026-02-15"}},
      {"weeks", day("2026-01-15"), every(2, TimeUnit::Week), {"2026-01-29"}},
      {"no renewal date", Value(), every(1, TimeUnit::Day), {"2026-02-21"}},
  };
  for (const Case& c : cases) {
    const std::uint64_t id = service({{"renews_on", c.renews_on}, {"term", c.term}, {"supplier", ref(books.supplier)}});
    for (const char* expected : c.after_runs) {
      ASSERT_TRUE(books.call_on(renew_service, "2026-02-20", id)) << c.name;
      EXPECT_EQ(books.shown_cell("hosted_service", id, "renews_on"), expected) << c.name;
    }
  }
  EXPECT_TRUE(bills().empty());  // no purchase price, no bill
}

TEST_F(HostedServices, AnEmptyNameAndNoShippedRows) {
  const std::uint64_t id = service({{"name", Value()}, {"renews_on", day("2026-03-01")},
                                    {"supplier", ref(books.supplier)}, {"purchase_price", price("10")}});
  FoundTable lines = books.table("purchase_line");
  auto w = books.write();
  const boost::json::object arguments;
  ActionCall call{id, w, books.state, arguments, day_number("2026-02-20")};
  ASSERT_TRUE(renew_service(call));
  const Row line = w.rows_of_table(lines.number).front();
  EXPECT_EQ(cell_words(cell(lines.table, line, "description")), " 2026-03-01\u20132027-02-28");
  EXPECT_TRUE(cell(lines.table, line, "vat_code").is_null());
  EXPECT_TRUE(cell(lines.table, line, "account").is_null());
}

TEST(HostedServicesRelease, Refusals) {
  Contractor books(contractor_release_text(without_table("hosted_service")));
  auto missing = books.call_on(renew_service, "2026-02-20", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "missing");
}

}  // namespace
}  // namespace tarnivel

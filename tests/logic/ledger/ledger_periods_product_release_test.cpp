// Closing and reopening a month on the release the product ships, as the bookkeeper does
// it: a closed month takes no invoice, a reopened one takes it again.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"

namespace tarnivel::ledger_periods_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

// A sales invoice of one line, dated within January, sent by the bookkeeper.
logic_test::Answer send_invoice(ShippedAdministration& shop, std::uint64_t client, const char* date) {
  auto invoice = shop.insert("bookkeeper", "sales_document", {{"client", client}, {"date", date}});
  if (!invoice) return invoice;
  auto line = shop.insert("bookkeeper", "sales_line",
                          {{"document", id_of(invoice)}, {"description", "Brood"}, {"quantity", "1"},
                           {"price", "10.00"}, {"vat_code", shop.shipped("vat_code", "V9")}});
  if (!line) return line;
  return shop.change("bookkeeper", "sales_document", id_of(invoice), {{"state", "sent"}});
}

TEST(PeriodsInTheShippedRelease, AClosedMonthTakesNoEntryUntilReopened) {
  ShippedAdministration shop;
  auto client = shop.insert("bookkeeper", "relation", {{"kind", "client"}, {"name", "Jansen"}});
  ASSERT_TRUE(client) << answer_text(client);
  auto first = send_invoice(shop, id_of(client), "2026-01-05");
  ASSERT_TRUE(first) << answer_text(first);

  std::uint64_t january = 0;
  const FoundTable periods = shop.table("period");
  for (const Row& row : shop.rows("period"))
    if (logic_test::cell_words(cell(periods.table, row, "start")) == "2026-01-01") january = row.id;
  ASSERT_NE(january, 0u) << "onboarding made no period for January";

  auto closed = shop.run("bookkeeper", "close_period", january);
  ASSERT_TRUE(closed) << answer_text(closed);
  EXPECT_EQ(shop.cell_of("period", january, "closed"), Value(Value::Boolean{true}));
  auto refused = send_invoice(shop, id_of(client), "2026-01-20");
  ASSERT_FALSE(refused);
  EXPECT_EQ(answer_text(refused), R"({"code":"closed","params":{"period":"2026-01"},"column":null})");
  auto twice = shop.run("bookkeeper", "close_period", january);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, "state");

  auto reopened = shop.run("bookkeeper", "reopen_period", january);
  ASSERT_TRUE(reopened) << answer_text(reopened);
  EXPECT_EQ(shop.cell_of("period", january, "closed"), Value(Value::Boolean{false}));
  auto taken = send_invoice(shop, id_of(client), "2026-01-21");
  ASSERT_TRUE(taken) << answer_text(taken);
}

// A fiscal year labelled beyond what a period's year holds, as a client may store it: an
// invoice dated within it is refused rather than booked into 2026, and closing it is
// refused rather than closing 2026.
TEST(PeriodsInTheShippedRelease, AYearLabelBeyondAPeriodsYearTakesNoInvoiceAndIsNotClosed) {
  ShippedAdministration shop;
  auto client = shop.insert("bookkeeper", "relation", {{"kind", "client"}, {"name", "Jansen"}});
  ASSERT_TRUE(client) << answer_text(client);
  auto far = shop.insert("bookkeeper", "fiscal_year",
                         {{"year", 2026 + 65536}, {"start", "2030-01-01"}, {"end", "2030-12-31"}});
  ASSERT_TRUE(far) << answer_text(far);

  auto refused = send_invoice(shop, id_of(client), "2030-05-05");
  ASSERT_FALSE(refused);
  EXPECT_NE(answer_text(refused).find("meets the one from 2030-01-01 to 2030-12-31"), std::string::npos)
      << answer_text(refused);

  auto closed = shop.run("bookkeeper", "close_year", id_of(far));
  ASSERT_FALSE(closed);
  EXPECT_NE(answer_text(closed).find("is beyond what a period can name"), std::string::npos) << answer_text(closed);
  EXPECT_EQ(shop.cell_of("fiscal_year", id_of(far), "closed"), Value(Value::Boolean{false}));
}

}  // namespace
}  // namespace tarnivel::ledger_periods_product_release_test

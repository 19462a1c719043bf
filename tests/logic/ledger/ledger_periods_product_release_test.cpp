// Closing and reopening a month on the release the product ships, as the bookkeeper does
// it: a closed month takes no invoice, a reopened one takes it again.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"
#include "logic/ledger/ledger_shipped_rows.h"

namespace tarnivel::ledger_periods_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;
using ledger_shipped_rows::entries_where;
using ledger_shipped_rows::row_where;
using ledger_shipped_rows::send_invoice;

// The entries that reverse the entry.
std::size_t reversals_of(ShippedAdministration& shop, const Value& entry) {
  return entries_where(shop, "reversal_of", entry).size();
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

// Only the ledger's actions close and reopen: a client that writes the flags itself, or
// moves or deletes a closed month or a closed year, or deletes a month an invoice lies
// in, is refused, and the VAT return of the closed months stays what was filed.
TEST(PeriodsInTheShippedRelease, ClosedMonthsAndYearsChangeOnlyThroughTheirActions) {
  ShippedAdministration shop;
  auto client = shop.insert("bookkeeper", "relation", {{"kind", "client"}, {"name", "Jansen"}});
  ASSERT_TRUE(client) << answer_text(client);
  auto invoice = send_invoice(shop, id_of(client), "2026-01-05");
  ASSERT_TRUE(invoice) << answer_text(invoice);
  const std::uint64_t january = row_where(shop, "period", "start", "2026-01-01");
  const std::uint64_t february = row_where(shop, "period", "start", "2026-02-01");
  const std::uint64_t year = row_where(shop, "fiscal_year", "start", "2026-01-01");
  ASSERT_TRUE(january && february && year);
  const boost::json::object quarter{{"from", "2026-01"}, {"to", "2026-03"}};
  const std::string filed = answer_text(shop.report("bookkeeper", "vat_return", quarter));
  ASSERT_NE(filed.find("\"10.00\""), std::string::npos) << filed;

  struct Write {
    const char* what;
    std::function<logic_test::Answer()> write;
    const char* refusal;
  };
  auto refuse_each = [&](const std::vector<Write>& writes) {
    for (const Write& w : writes) {
      SCOPED_TRACE(w.what);
      auto answer = w.write();
      EXPECT_FALSE(answer);
      EXPECT_EQ(answer_text(answer), w.refusal);
    }
  };
  const char* auto_closed = R"({"code":"auto","params":{},"column":"closed"})";
  const char* january_closed = R"({"code":"closed","params":{"period":"2026-01"},"column":null})";

  const Value entry = shop.cell_of("sales_document", id_of(invoice), "entry");
  ASSERT_TRUE(entry.is<Value::Reference>());
  const std::string held_by_entry = R"({"code":"referenced","params":{},"column":null,"by":[{"table":"entry","id":)" +
                                    std::to_string(entry.get<Value::Reference>().id) + "}]}";
  refuse_each({
      {"deleting the open month the invoice lies in", [&] { return shop.remove("owner", "period", january); },
       held_by_entry.c_str()},
      {"renaming the open month the invoice lies in",
       [&] { return shop.change("owner", "period", january, {{"period", "2026-15"}}); }, held_by_entry.c_str()},
      {"closing a month by hand", [&] { return shop.change("bookkeeper", "period", january, {{"closed", true}}); },
       auto_closed},
      {"closing the year by hand", [&] { return shop.change("owner", "fiscal_year", year, {{"closed", true}}); },
       auto_closed},
      {"a month made closed", [&] {
         return shop.insert("owner", "period",
                            {{"period", "2026-14"}, {"start", "2026-12-31"}, {"end", "2026-12-31"}, {"closed", true}});
       },
       auto_closed},
  });

  ASSERT_TRUE(shop.run("bookkeeper", "close_period", january));
  refuse_each({
      {"reopening the month by hand", [&] { return shop.change("bookkeeper", "period", january, {{"closed", false}}); },
       auto_closed},
      {"moving the closed month's end", [&] { return shop.change("owner", "period", january, {{"end", "2026-02-28"}}); },
       january_closed},
      {"renaming the closed month", [&] { return shop.change("owner", "period", january, {{"period", "2026-15"}}); },
       january_closed},
      {"deleting the closed month", [&] { return shop.remove("owner", "period", january); }, january_closed},
  });
  EXPECT_EQ(answer_text(shop.report("bookkeeper", "vat_return", quarter)), filed);
  // Its own action reopens it, and closes it again.
  ASSERT_TRUE(shop.run("bookkeeper", "reopen_period", january));
  ASSERT_TRUE(shop.run("bookkeeper", "close_period", january));

  auto closed_year = shop.run("owner", "close_year", year);
  ASSERT_TRUE(closed_year) << answer_text(closed_year);
  const char* year_closed = R"({"code":"state","params":{},"column":null,"state":"closed"})";
  refuse_each({
      {"reopening the year by hand", [&] { return shop.change("owner", "fiscal_year", year, {{"closed", false}}); },
       auto_closed},
      {"moving the closed year's end", [&] { return shop.change("owner", "fiscal_year", year, {{"end", "2026-06-30"}}); },
       year_closed},
      {"deleting the closed year", [&] { return shop.remove("owner", "fiscal_year", year); }, year_closed},
      {"moving a month of the closed year", [&] {
         return shop.change("owner", "period", february, {{"start", "2026-01-15"}});
       },
       R"({"code":"closed","params":{"period":"2026-02"},"column":null})"},
      {"deleting a month of the closed year", [&] { return shop.remove("owner", "period", january); }, january_closed},
  });
  EXPECT_EQ(answer_text(shop.report("bookkeeper", "vat_return", quarter)), filed);
  EXPECT_EQ(shop.cell_of("fiscal_year", year, "closed"), Value(Value::Boolean{true}));

  // A month added to the closed year stands open, yet once stored it is the closed year's
  // to keep like any other.
  auto late = shop.insert("owner", "period", {{"period", "2026-15"}, {"start", "2026-12-31"}, {"end", "2026-12-31"}});
  ASSERT_TRUE(late) << answer_text(late);
  const char* late_closed = R"({"code":"closed","params":{"period":"2026-15"},"column":null})";
  refuse_each({
      {"moving the added month", [&] { return shop.change("owner", "period", id_of(late), {{"start", "2026-12-30"}}); },
       late_closed},
      {"deleting the added month", [&] { return shop.remove("owner", "period", id_of(late)); }, late_closed},
  });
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

// The entry of a posted sales invoice or bill is not reversed on its own: the document
// would stand, sent or open, without it. The refusal names the way, voiding the
// document, which reverses the entry; the entry reversed so is not reversed again.
TEST(PeriodsInTheShippedRelease, APostedDocumentsEntryIsUndoneByVoidingTheDocument) {
  ShippedAdministration shop;
  auto client = shop.insert("bookkeeper", "relation", {{"kind", "client"}, {"name", "Jansen"}});
  auto supplier = shop.insert("bookkeeper", "relation", {{"kind", "supplier"}, {"name", "Molen"}});
  ASSERT_TRUE(client && supplier);
  auto invoice = send_invoice(shop, id_of(client), "2026-01-05");
  ASSERT_TRUE(invoice) << answer_text(invoice);
  auto bill = shop.insert("bookkeeper", "purchase_document", {{"supplier", id_of(supplier)}, {"date", "2026-01-06"}});
  ASSERT_TRUE(bill) << answer_text(bill);
  auto billed = shop.insert("bookkeeper", "purchase_line", {{"document", id_of(bill)}, {"description", "Meel"},
                                                           {"quantity", "1"}, {"price", "20.00"},
                                                           {"vat_code", shop.shipped("vat_code", "V9")}});
  ASSERT_TRUE(billed) << answer_text(billed);
  auto open = shop.change("bookkeeper", "purchase_document", id_of(bill), {{"state", "open"}});
  ASSERT_TRUE(open) << answer_text(open);

  struct Case {
    const char* table;
    std::uint64_t document;
    const char* standing;  // its state while posted
  };
  for (const Case& c : {Case{"sales_document", id_of(invoice), "sent"}, Case{"purchase_document", id_of(bill), "open"}}) {
    SCOPED_TRACE(c.table);
    const Value entry = shop.cell_of(c.table, c.document, "entry");
    ASSERT_TRUE(entry.is<Value::Reference>());
    const std::uint64_t entry_id = entry.get<Value::Reference>().id;
    auto refused = shop.run("bookkeeper", "reverse", entry_id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(answer_text(refused),
              R"({"code":"state","params":{"why":"the entry of a posted document: void the document instead",)"
              R"("table":")" + std::string(c.table) + R"(","id":)" + std::to_string(c.document) +
                  R"(},"column":null,"state":"posted"})");
    EXPECT_EQ(shop.choice_of(c.table, c.document, "state"), c.standing);
    EXPECT_TRUE(reversals_of(shop, entry) == 0);

    auto voided = shop.change("bookkeeper", c.table, c.document, {{"state", "void"}});
    ASSERT_TRUE(voided) << answer_text(voided);
    EXPECT_EQ(reversals_of(shop, entry), 1u);
    auto again = shop.run("bookkeeper", "reverse", entry_id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "state");
  }
}

}  // namespace
}  // namespace tarnivel::ledger_periods_product_release_test

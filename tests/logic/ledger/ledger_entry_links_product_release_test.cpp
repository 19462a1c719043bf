// What ties an entry to the rest of the books, on the release the product ships: the
// entry it reverses, the row it was booked for and the fiscal year it lies in. Only the
// actions and hooks that book set the first two; a fiscal year moves only so far as the
// entries booked in it stay in it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"
#include "logic/ledger/ledger_shipped_rows.h"

namespace tarnivel::ledger_entry_links_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;
using ledger_shipped_rows::entries_where;
using ledger_shipped_rows::row_where;
using ledger_shipped_rows::send_invoice;

// An entry that names another as the one it reverses, or a row as the one it was booked
// for, without being that booking would stand in for it: voiding the invoice would leave
// its entry unreversed, as reversed already, and an entry typed in would pass for the
// invoice's posting, not to be reversed on its own. The client writes neither column.
TEST(EntryLinksInTheShippedRelease, OnlyTheBookingActionsNameWhatAnEntryReversesOrWasBookedFor) {
  ShippedAdministration shop;
  auto client = shop.insert("bookkeeper", "relation", {{"kind", "client"}, {"name", "Jansen"}});
  ASSERT_TRUE(client) << answer_text(client);
  auto invoice = send_invoice(shop, id_of(client), "2026-01-05");
  ASSERT_TRUE(invoice) << answer_text(invoice);
  const Value posted = shop.cell_of("sales_document", id_of(invoice), "entry");
  ASSERT_TRUE(posted.is<Value::Reference>());
  const std::uint64_t journal = shop.shipped("journal", "MEM");
  const boost::json::object invoice_row{{"table", "sales_document"}, {"id", id_of(invoice)}};

  struct Write {
    const char* what;
    std::function<logic_test::Answer()> write;
    const char* column;
  };
  auto manual = [&](boost::json::object extra) {
    boost::json::object row{{"journal", journal}, {"date", "2026-01-06"}, {"description", "Memoriaal"}};
    for (const auto& member : extra) row[member.key()] = member.value();
    return shop.insert("bookkeeper", "entry", row);
  };
  auto provisional = manual({});
  ASSERT_TRUE(provisional) << answer_text(provisional);
  const std::vector<Write> writes = {
      {"a new entry as the invoice's reversal",
       [&] { return manual({{"reversal_of", posted.get<Value::Reference>().id}}); }, "reversal_of"},
      {"an entry made the invoice's reversal",
       [&] {
         return shop.change("bookkeeper", "entry", id_of(provisional),
                            {{"reversal_of", posted.get<Value::Reference>().id}});
       },
       "reversal_of"},
      {"a new entry as the invoice's booking", [&] { return manual({{"source", invoice_row}}); }, "source"},
      {"an entry made the invoice's booking",
       [&] { return shop.change("bookkeeper", "entry", id_of(provisional), {{"source", invoice_row}}); }, "source"},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.what);
    auto answer = w.write();
    EXPECT_FALSE(answer);
    EXPECT_EQ(answer_text(answer), R"({"code":"auto","params":{},"column":")" + std::string(w.column) + R"("})");
  }

  // The void reverses the invoice's entry, once, and the entry typed in is the
  // bookkeeper's own to reverse.
  auto voided = shop.change("bookkeeper", "sales_document", id_of(invoice), {{"state", "void"}});
  ASSERT_TRUE(voided) << answer_text(voided);
  EXPECT_EQ(shop.choice_of("entry", posted.get<Value::Reference>().id, "state"), "reversed");
  const std::vector<std::uint64_t> reversals = entries_where(shop, "reversal_of", posted);
  ASSERT_EQ(reversals.size(), 1u);
  EXPECT_EQ(shop.choice_of("entry", reversals[0], "state"), "final");

  for (const auto& [account, amount] : {std::pair{"cash", "5.00"}, std::pair{"capital", "-5.00"}}) {
    auto line = shop.insert("bookkeeper", "ledger_line",
                            {{"entry", id_of(provisional)}, {"account", shop.shipped("ledger_account", account)},
                             {"amount", amount}});
    ASSERT_TRUE(line) << answer_text(line);
  }
  auto booked = shop.change("bookkeeper", "entry", id_of(provisional), {{"state", "final"}});
  ASSERT_TRUE(booked) << answer_text(booked);
  auto reversed = shop.run("bookkeeper", "reverse", id_of(provisional));
  ASSERT_TRUE(reversed) << answer_text(reversed);
  EXPECT_EQ(shop.choice_of("entry", id_of(provisional), "state"), "reversed");
}

// An open fiscal year whose label or dates move past an entry booked in it, or that is
// deleted, would leave the entry's period naming a year that no longer holds it: out of
// the year's closing and of every report by year. Moves that keep each entry in its
// month pass.
TEST(EntryLinksInTheShippedRelease, AnOpenYearKeepsTheEntriesBookedInIt) {
  ShippedAdministration shop;
  auto client = shop.insert("bookkeeper", "relation", {{"kind", "client"}, {"name", "Jansen"}});
  ASSERT_TRUE(client) << answer_text(client);
  auto invoice = send_invoice(shop, id_of(client), "2026-01-05");
  ASSERT_TRUE(invoice) << answer_text(invoice);
  const Value entry = shop.cell_of("sales_document", id_of(invoice), "entry");
  ASSERT_TRUE(entry.is<Value::Reference>());
  const std::uint64_t year = row_where(shop, "fiscal_year", "start", "2026-01-01");
  ASSERT_NE(year, 0u);
  ASSERT_EQ(shop.cell_of("entry", entry.get<Value::Reference>().id, "period"), Value(Value::Period{2026, 1}));

  const std::string held = R"({"code":"referenced","params":{},"column":null,"by":[{"table":"entry","id":)" +
                           std::to_string(entry.get<Value::Reference>().id) + "}]}";
  struct Case {
    const char* what;
    std::function<logic_test::Answer()> write;
    std::string answer;  // "" when written
  };
  const std::vector<Case> cases = {
      {"starting after the entry", [&] { return shop.change("owner", "fiscal_year", year, {{"start", "2026-02-01"}}); },
       held},
      {"ending before the entry",
       [&] { return shop.change("owner", "fiscal_year", year, {{"start", "2025-02-01"}, {"end", "2026-01-04"}}); },
       held},
      {"its months shifted under the entry",
       [&] { return shop.change("owner", "fiscal_year", year, {{"start", "2025-12-01"}, {"end", "2026-11-30"}}); },
       held},
      {"labelled another year", [&] { return shop.change("owner", "fiscal_year", year, {{"year", 2027}}); }, held},
      {"deleted", [&] { return shop.remove("owner", "fiscal_year", year); }, held},
      {"made a short year", [&] { return shop.change("owner", "fiscal_year", year, {{"end", "2026-06-30"}}); }, ""},
      {"its end put back", [&] { return shop.change("owner", "fiscal_year", year, {{"end", "2026-12-31"}}); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = c.write();
    EXPECT_EQ(answer ? "" : answer_text(answer), c.answer);
  }
  EXPECT_EQ(logic_test::cell_words(shop.cell_of("fiscal_year", year, "start")), "2026-01-01");
  EXPECT_EQ(logic_test::cell_words(shop.cell_of("fiscal_year", year, "end")), "2026-12-31");
  EXPECT_EQ(shop.cell_of("fiscal_year", year, "year"), Value(Value::Integer{2026}));
}

}  // namespace
}  // namespace tarnivel::ledger_entry_links_product_release_test

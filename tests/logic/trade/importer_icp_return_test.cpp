/*
 * Books sales with VAT codes and checks the return of supplies within the EU, which sums the lines
 * under box 3b per relation over a range of periods. The helper builds a balanced entry, commits
 * it and so makes it visible to the report. Sales are credits and thus negative in the ledger; the
 * report turns the sign round.
 */
#include "logic/trade/importer_icp_return.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::importer_icp_return_test {
namespace {

using namespace trade_test;

struct Supplies {
  Plant plant;
  std::uint64_t eu = 0, domestic = 0, revenue = 0, buyer = 0;
  Supplies() {
    // Two codes in different boxes: what is booked under the domestic one, in box 1a, must stay
    // out of the report.
    eu = plant.insert("vat_code", {{"code", code("VEU")}, {"box", plant.choice("vat_code", "box", "3b")}});
    domestic = plant.insert("vat_code", {{"code", code("V21")}, {"box", plant.choice("vat_code", "box", "1a")}});
    revenue = plant.account("8000", "result", "credit");
    buyer = plant.insert("relation", {{"name", text("Käufer")}, {"vat_number", Value::Checked{"DE123456789"}}});
  }
  // A final entry of the period with one line per (amount, code, relation).
  void book(std::string_view date, std::vector<std::tuple<i128, std::uint64_t, Value>> lines) {
    // Amounts are in cents and negative for a sale: -100000 is a supply of 1000.00.
    auto w = plant.write();
    std::vector<EntryLine> entry_lines;
    i128 total = 0;
    for (auto& [cents, vat_code, relation] : lines) {
      EntryLine line;
      line.account = revenue;
      line.amount = cents;
      line.vat_code = vat_code;
      entry_lines.push_back(std::move(line));
      total += cents;
    }
    // The counter line makes the entry sum to zero. It has no VAT code, so it falls outside the
    // return.
    EntryLine counter;
    counter.account = plant.stock_account;
    counter.amount = -total;
    entry_lines.push_back(std::move(counter));
    auto entry = book_entry(w, plant.general, day_number(date), Value(), Value(), Value(), Value(), entry_lines);
    // A failed assertion leaves this function but not the test that called it, so the test goes on
    // and its own checks fail as well.
    ASSERT_TRUE(entry);
    // book_entry names one relation for every line; each line gets its own here.
    FoundTable ledger_lines = plant.table("ledger_line");
    std::size_t i = 0;
    for (const Row& row : w.rows_of_table(ledger_lines.number)) {
      // Pairs stored lines with the given ones by position, so it relies on the entry's lines
      // being stored in the order they were passed. The counter line comes last and is skipped, as
      // i has then reached lines.size().
      if (cell(ledger_lines.table, row, "entry") != ref(*entry) || i >= lines.size()) continue;
      set_row_column(w, ledger_lines, row.id, "relation", std::get<2>(lines[i++]));
    }
    ASSERT_TRUE(plant.commit_answer(std::move(w)));
  }
};

TEST(IcpReturn, SuppliesUnderBox3bPerRelationOverTheBookedPeriods) {
  Supplies supplies;
  const Value buyer = ref(supplies.buyer);
  supplies.book("2026-02-10", {{-100000, supplies.eu, buyer}, {-5000, supplies.domestic, buyer}});
  supplies.book("2026-02-20", {{20000, supplies.eu, buyer}, {-700, supplies.eu, Value()}});
  const std::string relation = std::to_string(supplies.buyer);
  // The credit of 200.00 comes off the supply of 1000.00, leaving 800.00; the domestic 50.00 is
  // absent. A line without a relation is not dropped but reported under null, ahead of the
  // relations.
  EXPECT_EQ(supplies.plant.report_rows("icp_return", R"({"from": "2026-01", "to": "2026-03"})"),
            R"([[null,null,"7.00"],[)" + relation + R"(,"DE123456789","800.00"]])");
  EXPECT_EQ(supplies.plant.report_rows("icp_return", R"({"from": "2026-03", "to": "2026-03"})"), "[]");
  // A range that ends before it starts is empty, not refused.
  EXPECT_EQ(supplies.plant.report_rows("icp_return", R"({"from": "2026-03", "to": "2026-01"})"), "[]");

  // A credit note that cancels the supplies leaves the relation out.
  supplies.book("2026-02-25", {{80000, supplies.eu, buyer}});
  EXPECT_EQ(supplies.plant.report_rows("icp_return", R"({"from": "2026-02", "to": "2026-02"})"), R"([[null,null,"7.00"]])");
}

TEST(IcpReturn, OnlyBookedEntriesCountAndBothPeriodsAreRequired) {
  Supplies supplies;
  // A provisional entry in the middle of the range asked for; it must not show up in the return.
  const std::uint64_t draft = supplies.plant.provisional(supplies.plant.general, "2026-02-10",
                                                        {{supplies.revenue, -1000}, {supplies.plant.stock_account, 1000}});
  (void)draft;
  EXPECT_EQ(supplies.plant.report_rows("icp_return", R"({"from": "2026-01", "to": "2026-12"})"), "[]");
  EXPECT_EQ(supplies.plant.report_rows("icp_return", R"({"from": "2026-01"})"),
            R"({"code":"required","params":{},"column":"to"})");
  EXPECT_EQ(supplies.plant.report_rows("icp_return", R"({"to": "2026-01"})"),
            R"({"code":"required","params":{},"column":"from"})");
  // A period that cannot be read is refused under its own column.
  EXPECT_NE(supplies.plant.report_rows("icp_return", R"({"from": "januari", "to": "2026-01"})").find(R"("column":"from")"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnivel

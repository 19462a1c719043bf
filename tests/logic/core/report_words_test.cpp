/*
 * Checks how reports find their words and tables, then runs whole reports on the product's
 * release. The first two tests work on the small ReportBooks fixture: a ReportCall carries the
 * language and the reader, and the lookups answer with a word, a set of tables or an error. The
 * last test fills its own books with accounts and one sale, and sends each call through run_report
 * with a role, so rights, parameters, figures and Dutch labels are checked together.
 */
#include "logic/core/report_words.h"

#include <gtest/gtest.h>

#include "logic/reports/booked_sums_fixture.h"
#include "logic/core/build_role_rights.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"

namespace tarnivel::report_words_test {
namespace {

using namespace report_test;

TEST(ReportWord, TakesTheWordOfTheCallsLanguageOrTheKey) {
  ReportBooks books;
  auto reader = begin_read(*books.engine, system_context());
  const boost::json::object arguments;
  struct Case {
    std::string language;
    std::string key;
    std::string word;
  };
  // A lookup that finds no word in the call's own language gives back the key unchanged, not an
  // error or a blank.
  const Case cases[] = {
      {"en", "reports.trial_balance.total", "Total"},
      {"nl", "reports.trial_balance.total", "Totaal"},
      {"en", "tables.ledger_line", "Ledger line"},  // the singular of a pair
      {"nl", "reports.vat_return.reclaim", "reports.vat_return.reclaim"},  // no fallback to en
      {"de", "reports.trial_balance.total", "reports.trial_balance.total"},
      {"en", "reports.odd", "reports.odd"},
      {"en", "reports.number", "reports.number"},
      {"en", "reports.empty", "reports.empty"},
      {"en", "nowhere", "nowhere"},
  };
  for (const Case& c : cases) {
    ReportCall call{c.language, reader, books.state, *books.engine, "trial_balance", arguments, 0};
    EXPECT_EQ(report_word(call, c.key), c.word) << c.language << " " << c.key;
  }
  ReportCall call{"nl", reader, books.state, *books.engine, "trial_balance", arguments, 0};
  // The key is put together from the report and the word, as in reports.trial_balance.total. The
  // report named here need not be the one of the call: the next line asks for a balance_sheet word
  // from a trial_balance call and gets the full key, as nl has no word for it.
  EXPECT_EQ(report_word_cell(call, "trial_balance", "total"), text("Totaal"));
  EXPECT_EQ(report_word_cell(call, "balance_sheet", "assets"), text("reports.balance_sheet.assets"));
}

TEST(ReportTables, TheFirstMissingOrHiddenTableRefuses) {
  ReportBooks books;
  // Hidden before the read begins, so the reader sees the table as hidden.
  books.hide_table("payment");
  auto reader = begin_read(*books.engine, system_context());
  auto found = find_report_tables(reader, {"entry", "ledger_line"});
  ASSERT_TRUE(found);
  // The tables come back in the order of the names asked for, so callers can pick them by index.
  EXPECT_EQ((*found)[1].table.name, "ledger_line");
  // The bad name stands second in one list and first in the other; either place must refuse the
  // whole set.
  for (auto names : {std::initializer_list<std::string_view>{"entry", "nowhere"},
                     std::initializer_list<std::string_view>{"payment", "entry"}}) {
    auto missing = find_report_tables(reader, names);
    ASSERT_FALSE(missing);
    // A hidden table gives the same error as one that does not exist, and the error does not say
    // which name failed.
    EXPECT_EQ(body(missing.error()), R"({"code":"missing","params":{},"column":null})");
  }
  EXPECT_EQ(body(build_required_error("from")), R"({"code":"required","params":{},"column":"from"})");
}

}  // namespace
}  // namespace tarnivel

namespace tarnivel::report_words_test {
namespace {

using namespace report_test;

// The product's own release: its tables, screens and words serve the reports.
TEST(Reports, InTheProductRelease) {
  Books books(MODULES, release_test::product_release_text());
  // The rights are built from the release itself, so the release decides which role may run a
  // report.
  books.rights = build_role_rights(books.release);
  books.insert("settings", {{"name", text("Bakkerij")}});
  // The code doubles as the name, which is why the trial balance row below shows 1100 twice.
  auto account = [&](std::string_view code_text, std::string_view type, std::string_view side) {
    return books.insert("ledger_account", {{"code", code(code_text)}, {"name", text(code_text)},
                                           {"type", books.choice("ledger_account", "type", type)},
                                           {"side", books.choice("ledger_account", "side", side)}});
  };
  // The first account inserted. The ledger_card case below asks for its account by the literal 1
  // and not through this variable, so take care when changing the inserts.
  std::uint64_t bank = account("1100", "balance", "debit");
  std::uint64_t vat = account("1500", "balance", "credit");
  std::uint64_t revenue = account("8000", "result", "credit");
  std::uint64_t high = books.insert("vat_code", {{"code", code("H")}, {"name", text("Hoog")},
                                                 {"box", books.choice("vat_code", "box", "1a")}});
  std::uint64_t sales = books.insert("journal", {{"code", code("VK")}, {"name", text("Verkoop")},
                                                 {"type", books.choice("journal", "type", "sales")}});
  // Amounts are in cents, debit positive and credit negative, and the entry sums to zero: 12100 -
  // 10000 - 2100. The -2100 on the revenue line only records the VAT that belongs to it; the VAT
  // itself is booked by the third line.
  auto booked = books.book(sales, "2026-02-10", {line(bank, 12100), vat_line(revenue, -10000, high, -2100),
                                                 line(vat, -2100)});
  ASSERT_TRUE(booked) << body(booked.error());

  auto report = [&](std::string_view name, std::string_view params, std::string_view role = "bookkeeper") {
    return run_report(books.state, *books.engine, caller({std::string(role)}), "nl", name,
                      logic_test::parse_object(params));
  };
  struct Case {
    const char* name;
    const char* params;
    const char* first_row;
  };
  const Case cases[] = {
      {"vat_return", R"({"from": "2026-01", "to": "2026-03"})", R"(["1 Prestaties binnenland",null,null])"},
      {"ledger_card", R"({"account": 1})", R"([null,null,"Beginsaldo",null,null,"0.00"])"},
      {"trial_balance", "{}", R"(["1100","1100",null,"121.00",null,"Debet","121.00"])"},
      {"balance_sheet", "{}", R"([null,"Activa",null])"},
      {"profit_loss", "{}", R"([null,"Opbrengsten",null])"},
  };
  // The assertion must come before the rows are read, since a refused report has no answer to look
  // into.
  for (const Case& c : cases) {
    auto answer = report(c.name, c.params);
    ASSERT_TRUE(answer) << c.name << ": " << body(answer.error());
    EXPECT_EQ(boost::json::serialize(answer->at("rows").as_array().at(0)), c.first_row) << c.name;
  }
  // A period that starts and ends in the same month covers that month, so the entry of 10 February
  // counts. Revenue and VAT were booked as negative credits but show as positive 100.00 and 21.00.
  auto vat_return = report("vat_return", R"({"from": "2026-02", "to": "2026-02"})");
  ASSERT_TRUE(vat_return);
  EXPECT_EQ(boost::json::serialize(vat_return->at("rows").as_array().at(1)),
            R"(["1a Leveringen/diensten belast met hoog tarief","100.00","21.00"])");
  EXPECT_EQ(vat_return->at("columns").as_array().at(0).at("label"), "Rubriek van de aangifte");
  // No VAT is reclaimed in these books, so the closing row equals the 21.00 of box 1a.
  EXPECT_EQ(boost::json::serialize(vat_return->at("rows").as_array().back()), R"(["Te betalen",null,"21.00"])");

  // The sale went straight to the bank account, so nothing is outstanding. The report still
  // answers, with its columns and an empty list of rows.
  auto aging = report("aging", R"({"date": "2026-06-30"})");
  ASSERT_TRUE(aging) << body(aging.error());
  EXPECT_EQ(aging->at("rows"), boost::json::array());
  EXPECT_EQ(aging->at("columns").as_array().at(1).at("label"), "Nog niet vervallen");

  // The reports are the bookkeepers'.
  auto refused = report("trial_balance", "{}", "staff");
  // The same call succeeded for a bookkeeper in the loop above, so only the role makes the
  // difference.
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"role","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel

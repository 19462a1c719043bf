/*
 * Books a fixed set of entries through a shared fixture and compares the ledger card of one
 * account with the exact JSON rows. A card runs from an opening balance through the dated lines,
 * each with a running balance, to a row of movements and a closing balance. The tests vary the
 * account and the date bounds, add an entry out of date order, and check which error comes first
 * when several things are wrong. Expected numbers and ids depend on the order in which the fixture
 * books.
 */
#include "logic/reports/ledger_card.h"

#include <gtest/gtest.h>

#include "logic/reports/booked_sums_fixture.h"

namespace tarnivel::ledger_card_test {
namespace {

using namespace report_test;

// Gives the line a description of its own, which the card shows in place of the entry's.
EntryLine described(std::uint64_t account, i128 amount, std::string_view description) {
  EntryLine l = line(account, amount);
  l.description = text(description);
  return l;
}

// The accounts and the journal are made before the constructor body books on them. Bank is account
// 1 and sales account 2; the tests rely on this where they write the id straight into the JSON.
struct Card : ReportBooks {
  std::uint64_t bank = account("1100", "Bank", "balance", "debit");
  std::uint64_t sales = account("8000", "Sales", "result", "credit");
  std::uint64_t memorial = journal("MEM", "Memorial");

  // Books and commits in one transaction. A failed commit marks the test as failed but does not
  // stop it, and a refused booking returns 0 as the id.
  std::uint64_t entry(std::string_view date, std::string_view description, std::vector<EntryLine> lines) {
    auto w = write();
    auto id = book_entry(w, memorial, day_number(date), text(description), Value(), Value(), Value(), std::move(lines));
    auto done = commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << body(done.error());
    return id.value_or(0);
  }

  static EntryLine zero_line(std::uint64_t account) {
    // The description is an empty text, not an absent value, so the card shows "" and does not
    // fall back on the entry's "Late".
    EntryLine l = described(account, 0, "");
    l.vat_amount = 1;
    return l;
  }

  Card() {
    // Booking order sets the ids and numbers: January is 1, Late 2, Refund entry 3 and March 4.
    // Late is booked before Refund entry but dated after it, so a card in booking order would fail
    // the tests.
    entry("2026-01-31", "January", {line(bank, 10000), line(sales, -10000)});
    entry("2026-02-28", "Late", {line(bank, 5000), line(sales, -5000), zero_line(bank)});
    entry("2026-02-01", "Refund entry", {described(bank, -25000, "Refund"), line(sales, 25000)});
    entry("2026-03-01", "March", {line(bank, 1000), line(sales, -1000)});
    // Takes the fifth number without being booked: its 999.00 must not show on a card, and the
    // next entry is MEM2026-0006.
    provisional(memorial, "2026-02-10", {{bank, 99900}, {sales, -99900}});
  }
  // The rest is spliced in after the account id, so it must be empty or start with a comma; the
  // closing brace is added here.
  std::string card(std::uint64_t account, std::string_view rest = "", std::string_view language = "en") {
    return rows_of("ledger_card", R"({"account": )" + std::to_string(account) + std::string(rest) + "}", language);
  }
};

TEST(LedgerCard, OpeningLinesTotalsAndClosingOfASpan) {
  Card books;
  // The zero line of the late entry carries VAT so that it is written; it shows no debit
  // or credit and its empty description stays empty.
  const std::string span = R"(, "from": "2026-02-01", "to": "2026-02-28")";
  auto answer = books.report("ledger_card", R"({"account": 1, "from": "2026-02-01", "to": "2026-02-28"})");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(boost::json::serialize(answer->at("columns")),
            R"([{"key":"date","type":"Date","label":"tables.ledger_line.date"},)"
            R"({"key":"entry","type":"SerialNumber","label":"tables.ledger_line.entry"},)"
            R"({"key":"description","type":"Text","label":"tables.ledger_line.description"},)"
            R"({"key":"debit","type":"Amount","label":"reports.ledger_card.debit"},)"
            R"({"key":"credit","type":"Amount","label":"reports.ledger_card.credit"},)"
            R"({"key":"balance","type":"Amount","label":"reports.ledger_card.balance"}])");
  // One mark for each row, in row order. Entry 2 occurs twice because two of its lines are on the
  // bank account.
  EXPECT_EQ(boost::json::serialize(answer->at("marks")),
            R"([{"line":"opening"},{"ref":{"table":"entry","id":3}},{"ref":{"table":"entry","id":2}},)"
            R"({"ref":{"table":"entry","id":2}},{"line":"total"},{"line":"closing"}])");
  // Both bounds are inclusive. Only January's 100.00 precedes the span and forms the opening; the
  // refund, dated on the first day, is a movement: 100.00 - 250.00 = -150.00, then + 50.00 =
  // -100.00.
  EXPECT_EQ(books.card(books.bank, span),
            R"([["2026-02-01",null,"reports.ledger_card.opening",null,null,"100.00"],)"
            R"(["2026-02-01","MEM2026-0003","Refund",null,"250.00","-150.00"],)"
            R"(["2026-02-28","MEM2026-0002","Late","50.00",null,"-100.00"],)"
            R"(["2026-02-28","MEM2026-0002","",null,null,"-100.00"],)"
            R"([null,null,"reports.ledger_card.movements","50.00","250.00",null],)"
            R"(["2026-02-28",null,"reports.ledger_card.closing",null,null,"-100.00"]])");
  // A credit account shows its balances on its own side; debit and credit as they are.
  EXPECT_EQ(books.card(books.sales, span),
            R"([["2026-02-01",null,"reports.ledger_card.opening",null,null,"100.00"],)"
            R"(["2026-02-01","MEM2026-0003","Refund entry","250.00",null,"-150.00"],)"
            R"(["2026-02-28","MEM2026-0002","Late",null,"50.00","-100.00"],)"
            R"([null,null,"reports.ledger_card.movements","250.00","50.00",null],)"
            R"(["2026-02-28",null,"reports.ledger_card.closing",null,null,"-100.00"]])");
}

TEST(LedgerCard, WithoutBoundsAndWithoutLines) {
  Card books;
  // Without bounds the opening has no date and starts at 0.00, and the closing takes the date of
  // the last line. For this credit account the credits of 160.00 less the debits of 250.00 give
  // -90.00.
  EXPECT_EQ(books.card(books.sales),
            R"([[null,null,"reports.ledger_card.opening",null,null,"0.00"],)"
            R"(["2026-01-31","MEM2026-0001","January",null,"100.00","100.00"],)"
            R"(["2026-02-01","MEM2026-0003","Refund entry","250.00",null,"-150.00"],)"
            R"(["2026-02-28","MEM2026-0002","Late",null,"50.00","-100.00"],)"
            R"(["2026-03-01","MEM2026-0004","March",null,"10.00","-90.00"],)"
            R"([null,null,"reports.ledger_card.movements","250.00","160.00",null],)"
            R"(["2026-03-01",null,"reports.ledger_card.closing",null,null,"-90.00"]])");
  std::uint64_t unused = books.account("1200", "Savings", "balance", "debit");
  const std::string three = R"([[FROM,null,"reports.ledger_card.opening",null,null,"0.00"],)"
                            R"([null,null,"reports.ledger_card.movements","0.00","0.00",null],)"
                            R"([CLOSE,null,"reports.ledger_card.closing",null,null,"0.00"]])";
  // Fills a copy of the three rows. The values bring their own JSON quotes, so that null can go in
  // without them.
  auto with = [&](std::string from, std::string close) {
    std::string out = three;
    out.replace(out.find("FROM"), 4, from);
    out.replace(out.find("CLOSE"), 5, close);
    return out;
  };
  // With no lines to take a date from, the closing shows the end of the span, else its start, else
  // null.
  EXPECT_EQ(books.card(unused), with("null", "null"));
  EXPECT_EQ(books.card(unused, R"(, "from": "2026-01-01")"), with(R"("2026-01-01")", R"("2026-01-01")"));
  EXPECT_EQ(books.card(unused, R"(, "from": "2026-01-01", "to": "2026-06-30")"),
            with(R"("2026-01-01")", R"("2026-06-30")"));
  EXPECT_EQ(books.card(999), with("null", "null"));  // no such account: no error
}

TEST(LedgerCard, AnEntryWithSeveralLinesOnOneCard) {
  // Entered last but dated first: the card goes by date, not by id. Both bank lines of the
  // entry show its number and, having none of their own, its description.
  Card books;
  books.entry("2026-01-15", "Split", {line(books.bank, 300), line(books.bank, 200), line(books.sales, -500)});
  EXPECT_EQ(books.card(books.bank),
            R"([[null,null,"reports.ledger_card.opening",null,null,"0.00"],)"
            R"(["2026-01-15","MEM2026-0006","Split","3.00",null,"3.00"],)"
            R"(["2026-01-15","MEM2026-0006","Split","2.00",null,"5.00"],)"
            R"(["2026-01-31","MEM2026-0001","January","100.00",null,"105.00"],)"
            R"(["2026-02-01","MEM2026-0003","Refund",null,"250.00","-145.00"],)"
            R"(["2026-02-28","MEM2026-0002","Late","50.00",null,"-95.00"],)"
            R"(["2026-02-28","MEM2026-0002","",null,null,"-95.00"],)"
            R"(["2026-03-01","MEM2026-0004","March","10.00",null,"-85.00"],)"
            R"([null,null,"reports.ledger_card.movements","165.00","250.00",null],)"
            R"(["2026-03-01",null,"reports.ledger_card.closing",null,null,"-85.00"]])");
  // The span starts on the day of the split entry, so its 3.00 and 2.00 are movements and the
  // opening stays 0.00: 3.00 + 2.00 + 100.00 = 105.00.
  EXPECT_EQ(books.card(books.bank, R"(, "from": "2026-01-15", "to": "2026-01-31")"),
            R"([["2026-01-15",null,"reports.ledger_card.opening",null,null,"0.00"],)"
            R"(["2026-01-15","MEM2026-0006","Split","3.00",null,"3.00"],)"
            R"(["2026-01-15","MEM2026-0006","Split","2.00",null,"5.00"],)"
            R"(["2026-01-31","MEM2026-0001","January","100.00",null,"105.00"],)"
            R"([null,null,"reports.ledger_card.movements","105.00","0.00",null],)"
            R"(["2026-01-31",null,"reports.ledger_card.closing",null,null,"105.00"]])");
}

TEST(LedgerCard, Refusals) {
  Card books;
  const std::string missing = R"({"code":"missing","params":{},"column":null})";
  EXPECT_EQ(books.error_of("ledger_card"), R"({"code":"required","params":{},"column":"account"})");
  // An explicit null counts as not given, while the text "1" is refused although it reads as a
  // number.
  EXPECT_EQ(books.error_of("ledger_card", R"({"account": null})"),
            R"({"code":"required","params":{},"column":"account"})");
  EXPECT_EQ(books.error_of("ledger_card", R"({"account": "1"})"),
            R"({"code":"invalid","params":{"why":"an id"},"column":"account"})");
  // Both dates are wrong and only the first is reported.
  EXPECT_EQ(books.error_of("ledger_card", R"({"account": 1, "from": "2026-02-30", "to": "no"})"),
            R"({"code":"invalid","params":{"type":"Date","why":"\"2026-02-30\" is not a date, YYYY-MM-DD"},"column":"from"})");
  // The missing table is reported ahead of the invalid account. This comes last because the table
  // stays hidden.
  books.hide_table("entry");
  EXPECT_EQ(books.error_of("ledger_card", R"({"account": "x"})"), missing);
}

}  // namespace
}  // namespace tarnivel

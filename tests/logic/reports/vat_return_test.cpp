/*
 * Checks the VAT return on small books whose figures can be added up by hand. VatBooks makes the
 * accounts, journals and VAT codes and books balanced sales and purchases; vat_rows spells out the
 * complete list of rows a return should give, with zeros for the boxes a test does not name. The
 * tests book first, then ask for a span of months and compare the serialized rows. They cover both
 * VAT systems, the rounding to whole euros, amounts at the edge of the number range, and the order
 * in which refusals are given.
 */
#include "logic/reports/vat_return.h"

#include <gtest/gtest.h>

#include "logic/reports/booked_sums_fixture.h"

namespace tarnivel::vat_return_test {
namespace {

using namespace report_test;

// The fields are initialized in the order they are declared, and each one inserts a row. Accounts
// therefore have to stand before the VAT code that refers to them, and a field moved up would
// refer to an id not yet set.
struct VatBooks : ReportBooks {
  std::uint64_t debtors = account("1300", "Debtors", "balance", "debit");
  std::uint64_t creditors = account("1600", "Creditors", "balance", "credit");
  std::uint64_t vat_payable = account("1500", "VAT payable", "balance", "credit");
  std::uint64_t vat_receivable = account("1510", "VAT receivable", "balance", "debit");
  std::uint64_t sales = account("8000", "Sales", "result", "credit");
  std::uint64_t purchases = account("7000", "Purchases", "result", "debit");
  std::uint64_t sales_journal = journal("VK", "Sales", "sales");
  std::uint64_t purchase_journal = journal("IK", "Purchases", "purchase");
  std::uint64_t high = vat_code("H", "1a");
  std::uint64_t low = vat_code("L", "1b");
  // This code has a receivable account and no box: VAT booked on it counts as input VAT and adds
  // nothing to a box.
  std::uint64_t input = insert("vat_code", {{"code", code("V")}, {"receivable_account", ref(vat_receivable)}});
  // A purchase on this code fills box 4b and is input VAT too, so it raises both sides of the
  // return by the same amount.
  std::uint64_t reverse_charged = vat_code("RC", "4b");

  std::uint64_t vat_code(std::string_view code_text, std::string_view box) {
    return insert("vat_code", {{"code", code(code_text)}, {"box", choice("vat_code", "box", box)}});
  }
  // Books the gross on the debtors against net and VAT: 100000 with 21000 gives 121000, -100000
  // and -21000, which add up to 0. A code of 0 stands for the high rate, as no row is expected to
  // have that id.
  std::uint64_t sale(std::string_view date, i128 net, i128 vat, std::uint64_t code = 0) {
    return booked(sales_journal, date, {line(debtors, net + vat), vat_line(sales, -net, code ? code : high, -vat),
                                        line(vat_payable, -vat)});
  }
  // The mirror of a sale: net and VAT are debits and the creditors carry their sum as a credit, so
  // the amounts on the VAT line are positive here and negative there.
  std::uint64_t purchase(std::string_view date, i128 net, i128 vat, std::uint64_t code) {
    return booked(purchase_journal, date, {vat_line(purchases, net, code, vat), line(vat_receivable, vat),
                                           line(creditors, -net - vat)});
  }
};

// The rows of an answer whose boxes other than those named are all zero.
std::string vat_rows(std::map<std::string, std::pair<std::string, std::string>> boxes, std::string due,
                     std::string input, std::string balance_word, std::string balance) {
  // Section 1 is expected with its text, the others with their bare text keys; the tests compare
  // with exactly these words.
  const std::map<std::string, std::string> headings = {{"1", R"("1 Domestic supplies")"},
                                                       {"2", R"("reports.vat_return.section_2")"},
                                                       {"3", R"("reports.vat_return.section_3")"},
                                                       {"4", R"("reports.vat_return.section_4")"}};
  // Sections come out in the order of the map's keys, which is also their order on the return; the
  // boxes keep the order of the lists.
  const std::map<std::string, std::vector<std::string>> sections = {
      {"1", {"1a", "1b", "1c", "1d", "1e"}}, {"2", {"2a"}}, {"3", {"3a", "3b", "3c"}}, {"4", {"4a", "4b"}}};
  std::string out = "[";
  for (const auto& [section, names] : sections) {
    out += "[" + headings.at(section) + ",null,null],";
    for (const std::string& box : names) {
      // The map is a copy owned by this function. The check for presence picks the zeros for a box
      // that the test did not name.
      auto [turnover, vat] = boxes.contains(box) ? boxes[box] : std::pair<std::string, std::string>{"0.00", "0.00"};
      std::string word = box == "1a" ? R"("1a High rate")" : R"("tables.vat_code.box.)" + box + "\"";
      out += "[" + word + ",\"" + turnover + "\",\"" + vat + "\"],";
    }
  }
  out += R"([)" R"("reports.vat_return.section_5",null,null],)";
  out += R"(["reports.vat_return.due",null,")" + due + R"("],)";
  out += R"(["reports.vat_return.input",null,")" + input + R"("],)";
  // The balance is written without a sign; the word before it tells whether it is to be paid or
  // reclaimed.
  out += "[\"" + balance_word + "\",null,\"" + balance + "\"]]";
  return out;
}

TEST(VatReturn, InvoiceSystemCountsTheBookedLinesOfTheMonthsByBox) {
  VatBooks books;
  books.sale("2026-02-10", 100000, 21000);
  books.purchase("2026-02-15", 50000, 10500, books.input);
  // Due is 210.00 from box 1a plus 210.00 from box 4b, 420.00. Input is 105.00 from the ordinary
  // purchase plus the same 210.00, 315.00, which leaves 105.00 to pay.
  books.purchase("2026-03-01", 100000, 21000, books.reverse_charged);
  books.sale("2026-04-01", 50000, 10500);                                   // after the span
  books.provisional(books.sales_journal, "2026-03-05", {{books.debtors, 5}, {books.sales, -5}});

  auto answer = books.report("vat_return", R"({"from": "2026-01", "to": "2026-03"})");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(boost::json::serialize(answer->at("columns")),
            R"([{"key":"box","type":"Text","label":"Box on the return"},)"
            R"({"key":"turnover","type":"Amount","label":"tables.sales_document.net"},)"
            R"({"key":"vat","type":"Amount","label":"tables.sales_document.vat"}])");
  // Reverse-charged VAT is due and deductible at once.
  EXPECT_EQ(boost::json::serialize(answer->at("rows")),
            vat_rows({{"1a", {"1000.00", "210.00"}}, {"4b", {"1000.00", "210.00"}}}, "420.00", "315.00", "To pay",
                     "105.00"));
  // Marks run parallel to the rows, so the first and last few show that headings, boxes and the
  // closing total are told apart. The total mark belongs to the balance row.
  const std::string marks = boost::json::serialize(answer->at("marks"));
  EXPECT_TRUE(marks.starts_with(R"([{"line":"heading","section":"1"},{"section":"1"},{"section":"1"},)")) << marks;
  EXPECT_TRUE(marks.ends_with(R"({"line":"heading","section":"5"},{"section":"5"},{"section":"5"},)"
                              R"({"line":"total","section":"5"}])"))
      << marks;

  // A span of months without periods, and one whose from lies after its to.
  EXPECT_EQ(books.rows_of("vat_return", R"({"from": "2030-01", "to": "2030-12"})"),
            vat_rows({}, "0.00", "0.00", "To pay", "0.00"));
  // Neither span is refused: the form is still complete, with zeros, and a balance of 0.00 reads
  // as "To pay".
  EXPECT_EQ(books.rows_of("vat_return", R"({"from": "2026-03", "to": "2026-01"})"),
            vat_rows({}, "0.00", "0.00", "To pay", "0.00"));
}

TEST(VatReturn, BoxesRoundDownAndTheInputVatRoundsUp) {
  VatBooks books;
  // 1000.50 becomes 1000.00 and 210.99 becomes 210.00, while the input VAT of 105.01 below becomes
  // 106.00; that leaves 104.00 to pay.
  books.sale("2026-02-10", 100050, 21099);             // 1000.50 and 210.99
  books.purchase("2026-02-11", 50000, 10501, books.input);
  // The debit on the sales account makes a turnover of -0.50. Down means towards the lower number,
  // so box 1b shows -1.00 and not 0.00.
  books.booked(books.sales_journal, "2026-02-12",     // a return of 0.50 at the low rate
               {vat_line(books.sales, 50, books.low, 0), line(books.debtors, -50)});
  EXPECT_EQ(books.rows_of("vat_return", R"({"from": "2026-02", "to": "2026-02"})"),
            vat_rows({{"1a", {"1000.00", "210.00"}}, {"1b", {"-1.00", "0.00"}}}, "210.00", "106.00", "To pay",
                     "104.00"));
  // Input VAT is now 105.01 + 210.00 = 315.01, rounded up to 316.00. That exceeds the 210.00 due
  // by 106.00, so the word changes and the amount stays positive.
  books.purchase("2026-02-13", 100000, 21000, books.input);
  EXPECT_EQ(books.rows_of("vat_return", R"({"from": "2026-02", "to": "2026-02"})"),
            vat_rows({{"1a", {"1000.00", "210.00"}}, {"1b", {"-1.00", "0.00"}}}, "210.00", "316.00", "To reclaim",
                     "106.00"));
}

TEST(VatReturn, CashSystemCountsWhatWasPaidWithinTheMonths) {
  VatBooks books;
  // The setting has to be changed before the report is asked for; it makes payments decide what is
  // counted.
  books.settings({{"vat_system", books.choice("settings", "vat_system", "cash")}});
  FoundTable documents = books.table("sales_document");
  auto document = [&](std::uint64_t entry, i128 gross) {
    return books.insert("sales_document", {{"entry", ref(entry)}, {"gross", cents(gross)}});
  };
  // A payment points at its document through a reference that names the table as well as the row,
  // hence the table number beside the id.
  auto pay = [&](std::uint64_t document_id, std::string_view date, i128 amount) {
    books.insert("payment", {{"document", Value::AnyReference{documents.number, document_id}},
                             {"date", day(date)},
                             {"amount", cents(amount)}});
  };
  // Paid in full: unscaled.
  std::uint64_t first = document(books.sale("2026-01-15", 11000, 1100), 12100);
  // Gross and payment are equal, so the lines count in full: 110.00 turnover and 11.00 VAT.
  pay(first, "2026-02-20", 12100);
  pay(first, "2026-05-01", 1000);  // after the months
  // Paid half: 200.01 and 199.99 become 100.005 and 99.995, each rounded away from zero
  // (the VAT to 100.00, which brings the box to 111 euros).
  std::uint64_t second = document(books.sale("2026-01-20", 20001, 19999), 40000);
  // The last day of March is still within the months. With the first sale, VAT is 11.00 + 100.00 =
  // 111.00; cutting 99.995 off to 99.99 would give 110.99, and the box would drop to 110.00.
  pay(second, "2026-03-31", 20000);
  // Not booked, or no gross: not counted.
  std::uint64_t draft = books.provisional(books.sales_journal, "2026-01-21", {{books.debtors, 5}, {books.sales, -5}});
  pay(document(draft, 5), "2026-02-01", 5);
  // The share is the payment over the gross, and a gross of 0 leaves nothing to divide by, so this
  // document is passed over although its sale is booked and a payment exists.
  pay(document(books.sale("2026-01-22", 10000, 2100), 0), "2026-02-01", 100);

  EXPECT_EQ(books.rows_of("vat_return", R"({"from": "2026-01", "to": "2026-03"})"),
            vat_rows({{"1a", {"210.00", "111.00"}}}, "111.00", "0.00", "To pay", "111.00"));

  // With the payments gone, a malformed month is still the refusal given: the arguments are read
  // before that table is looked for. The valid call after it reports the table.
  books.hide_table("payment");
  EXPECT_EQ(books.error_of("vat_return", R"({"from": "2026-01", "to": "2026-13x"})"),
            R"({"code":"invalid","params":{"type":"Period","why":"\"2026-13x\" is not a period, YYYY-NN"},"column":"to"})");
  EXPECT_EQ(books.error_of("vat_return", R"({"from": "2026-01", "to": "2026-03"})"),
            R"({"code":"missing","params":{},"column":null})");
}

// Amounts of 30 whole digits, the most a cell holds, on the cash system: the share of a
// payment is exact where the product of line and payment leaves 128 bits, and a share that
// cannot be held is refused on its column instead of wrapping.
TEST(VatReturn, AmountsOfThirtyDigitsAreExactOrTooLarge) {
  // Built as a product because 10^30 is too large for a 64-bit literal. In euros it is 10^28, so
  // 40 * e30 is a 4 with 29 zeros, thirty whole digits.
  const i128 e30 = i128{1'000'000'000'000'000} * 1'000'000'000'000'000;  // 10^30 cents
  struct Case {
    const char* name;
    i128 net, vat, gross, paid;
    std::string answer;
  };
  // A third of 3 * e30 is e30, though the product of line and payment, 9 * 10^60, is far beyond
  // 128 bits. With a gross of one cent the share itself is that large. Where both shares are too
  // large the turnover is named, so the last case sets the net to 0 to reach the VAT column.
  const Case cases[] = {
      {"paid in full", 40 * e30, 8 * e30, 48 * e30, 48 * e30,
       vat_rows({{"1a", {"400000000000000000000000000000.00", "80000000000000000000000000000.00"}}},
                "80000000000000000000000000000.00", "0.00", "To pay", "80000000000000000000000000000.00")},
      {"paid half", 40 * e30, 8 * e30, 48 * e30, 24 * e30,
       vat_rows({{"1a", {"200000000000000000000000000000.00", "40000000000000000000000000000.00"}}},
                "40000000000000000000000000000.00", "0.00", "To pay", "40000000000000000000000000000.00")},
      {"paid a third", 3 * e30, 3 * e30, 9 * e30, 3 * e30,
       vat_rows({{"1a", {"10000000000000000000000000000.00", "10000000000000000000000000000.00"}}},
                "10000000000000000000000000000.00", "0.00", "To pay", "10000000000000000000000000000.00")},
      {"paid far beyond a gross of a cent", 40 * e30, 8 * e30, 1, 90 * e30,
       R"({"code":"invalid","params":{"why":"too large"},"column":"turnover"})"},
      {"only the VAT share too large", 0, 8 * e30, 1, 90 * e30,
       R"({"code":"invalid","params":{"why":"too large"},"column":"vat"})"},
  };
  for (const Case& c : cases) {
    VatBooks books;
    books.settings({{"vat_system", books.choice("settings", "vat_system", "cash")}});
    // The gross is set freely and need not match the sale's net plus VAT, which is what lets a
    // case pay far more than its document.
    const std::uint64_t document =
        books.insert("sales_document", {{"entry", ref(books.sale("2026-01-15", c.net, c.vat))}, {"gross", cents(c.gross)}});
    books.insert("payment", {{"document", Value::AnyReference{books.table("sales_document").number, document}},
                             {"date", day("2026-02-20")},
                             {"amount", cents(c.paid)}});
    const std::string params = R"({"from": "2026-01", "to": "2026-03"})";
    auto answer = books.report("vat_return", params);
    EXPECT_EQ(answer ? boost::json::serialize(answer->at("rows")) : body(answer.error()), c.answer) << c.name;
  }
}

// Without the box column the headings stay but no box rows are listed, and the sale's 210.00 is
// not due anywhere. The 105.00 of the purchase is then the whole balance.
TEST(VatReturn, WithoutBoxesAllReceivableVatIsInputVat) {
  VatBooks books;
  books.sale("2026-02-10", 100000, 21000);
  books.purchase("2026-02-15", 50000, 10500, books.input);
  books.hide_column("vat_code", "box");
  EXPECT_EQ(books.rows_of("vat_return", R"({"from": "2026-02", "to": "2026-02"})"),
            R"([["1 Domestic supplies",null,null],["reports.vat_return.section_2",null,null],)"
            R"(["reports.vat_return.section_3",null,null],["reports.vat_return.section_4",null,null],)"
            R"(["reports.vat_return.section_5",null,null],["reports.vat_return.due",null,"0.00"],)"
            R"(["reports.vat_return.input",null,"105.00"],["To reclaim",null,"105.00"]])");
}

// An absent month and a null one are refused alike, and from is judged before to. Unlike the trial
// balance, this report does not run without bounds.
TEST(VatReturn, Refusals) {
  VatBooks books;
  struct Case {
    const char* params;
    const char* error;
  };
  const Case cases[] = {
      {"{}", R"({"code":"required","params":{},"column":"from"})"},
      {R"({"from": null, "to": null})", R"({"code":"required","params":{},"column":"from"})"},
      {R"({"from": "2026-01"})", R"({"code":"required","params":{},"column":"to"})"},
      {R"({"to": "2026-01", "from": "January"})",
       R"({"code":"invalid","params":{"type":"Period","why":"\"January\" is not a period, YYYY-NN"},"column":"from"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(books.error_of("vat_return", c.params), c.error) << c.params;
  // This call lacks its months as well, yet the missing table is what it reports: the settings are
  // needed before the arguments are read.
  books.hide_table("settings");
  EXPECT_EQ(books.error_of("vat_return"), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel

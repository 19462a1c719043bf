/*
 * Builds small sets of books, has write_xaf turn a year of them into an XML audit file, and
 * compares the text with what the bookings imply. Company supplies the accounts, journals,
 * relations and the bookings of 2025; Year2026 adds a year that touches the less common elements.
 * Tests read the file through Company::xaf or call write_xaf themselves, then check the whole text
 * or fragments of it. Several also validate the document with xaf_schema_errors, which needs
 * xmllint on the machine. The last tests cover settings and years for which an error must come
 * back instead of a file.
 */
#include "logic/reports/xaf_writer.h"

#include <gtest/gtest.h>

#include "logic/reports/booked_sums_fixture.h"
#include "logic/reports/xaf_schema_check.h"

namespace tarnivel::xaf_writer_test {
namespace {

using namespace report_test;

// Two years of books of a small company: the year before gives the opening balance.
struct Company : ReportBooks {
  // These initializers run in declaration order, before the constructor body, and each one inserts
  // a row. The expected file lists accounts, journals and relations in that same order and uses
  // relation row ids as custSupID, so moving or inserting a member here changes the expected texts
  // below.
  std::uint64_t capital = account("0500", "Eigen vermogen", "balance", "credit");
  std::uint64_t bank = account("1100", "Bank", "balance", "debit", {{"rgs", code("BLimBan")}});
  std::uint64_t revenue = account("8000", "Omzet", "result", "credit");
  std::uint64_t vat = account("1500", "BTW te betalen", "balance", "credit");
  // A group account: the expected generalLedger skips it, going from 1500 to 0900. It is the fifth
  // account inserted, and the VAT percentage test relies on its row id being 5.
  std::uint64_t groups = account("9", "Groep", "balance", "debit", {{"group", yes()}});
  std::uint64_t result = account("0900", "Resultaat", "balance", "credit");
  std::uint64_t costs = account("4000", "Kosten", "result", "debit");
  std::uint64_t memorial = journal("MEM", "Memoriaal");
  std::uint64_t sales = journal("VK", "Verkoop", "sales");
  std::uint64_t purchases = journal("IK", "Inkoop", "purchase");
  // The ampersand makes the writer escape a relation's name as well as the company's.
  std::uint64_t customer = insert("relation", {{"name", text("Klant & Co")}, {"kvk", text("87654321")},
                                               {"vat_number", text("NL999999999B01")}});
  // Has neither a KvK nor a VAT number, so its customerSupplier element is expected without
  // commerceNr and without the tax registration pair.
  std::uint64_t supplier = insert("relation", {{"name", text("Leverancier")}});
  // No country is given, yet the file must show BE: the first two letters of the VAT number.
  std::uint64_t both = insert("relation", {{"name", text("Beide")}, {"vat_number", text("BE0123456789")}});
  std::uint64_t banker = insert("relation", {{"name", text("Bankrelatie")}});
  // Must come after vat, whose row id it stores. Only the payable account is set, so the code is
  // written with vatToPayAccID and no vatToClaimAccID.
  std::uint64_t high = insert("vat_code", {{"code", code("H")}, {"name", text("Hoog")},
                                           {"box", choice("vat_code", "box", "1a")},
                                           {"payable_account", ref(vat)}});

  Company() {
    // The name holds characters that XML needs escaped, an apostrophe that is expected unchanged,
    // and a form feed, which XML 1.0 does not allow and which must vanish from companyName. The
    // empty third part of the address likewise yields no element.
    settings({{"name", text("Bakker & Zn <B.V.> \"Tarwe\" 's\f")}, {"kvk", text("12345678")},
              {"vat_number", text("NL123456789B01")},
              {"address", Value::AddressCell{{"Dorpsstraat", "1", std::nullopt, "1234 AB", "Utrecht", "NL"}}},
              {"result_account", ref(result)}});
    // Percentages are stored in ten-thousandths of a percent: 210000 is written as 21. The open
    // end keeps the rate valid for the bookings of 2026.
    insert("vat_percentage", {{"vat_code", ref(high)}, {"percentage", Value::Percentage{210000}},
                              {"valid", Value::Validity{day_number("2020-01-01"), std::nullopt}}});
    // Amounts are in cents, debit positive and credit negative, and each entry sums to zero. After
    // these three the bank stands at 1000.00 + 500.00 - 20.00 = 1480.00 debit, capital at 1000.00
    // credit, and revenue less costs leaves 480.00 profit. Those are the three opening lines of
    // the next year.
    booked(memorial, "2025-05-01", {line(bank, 100000), line(capital, -100000)});
    booked(sales, "2025-06-01", {line(bank, 50000), line(revenue, -50000)});
    booked(purchases, "2025-06-02", {line(costs, 2000), line(bank, -2000)});
  }

  // Books through book_entry with a relation and a document, and lets the test set cells
  // of the new lines (in position order) before the commit.
  std::uint64_t entry(std::uint64_t journal_id, std::string_view date, std::string_view description,
                      std::optional<std::uint64_t> relation, std::vector<EntryLine> lines,
                      std::vector<Cells> line_cells = {}) {
    // The entry and the extra cells share one write, so they are committed together.
    auto w = write();
    // An empty description is stored as an empty value, not as empty text; the file then has no
    // desc element for the transaction. An absent relation is passed on as an empty value too.
    auto id = book_entry(w, journal_id, day_number(date), description.empty() ? Value() : text(description), Value(),
                         relation ? ref(*relation) : Value(), Value(), std::move(lines));
    FoundTable ledger_lines = table("ledger_line");
    const Value key[] = {ref(*id)};
    // Finds the rows that book_entry has just made, through the index on entry, because the cells
    // can only be set by row id.
    auto ids = ids_by_index(w, ledger_lines, "entry", key);
    // Stops at the shorter of the two lists, so a test may give cells for the first lines only;
    // the remaining lines keep what book_entry gave them.
    for (std::size_t i = 0; i < line_cells.size() && i < ids.size(); ++i)
      for (const auto& [column, value] : line_cells[i]) set_row_column(w, ledger_lines, ids[i], column, value);
    // A failed commit is reported with ADD_FAILURE because the ASSERT macros return without a
    // value and cannot be used in a function that returns an id. The test therefore runs on after
    // the failure.
    auto done = commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << body(done.error());
    return id.value_or(0);
  }

  // The write is opened just to read through and is dropped without a commit. A fixed today keeps
  // dateCreated constant, so whole documents can be compared.
  std::expected<std::string, ApiError> xaf(std::int64_t year, std::string_view today = "2027-01-15") {
    auto w = write();
    return write_xaf(w, year, day_number(today));
  }
};

// The books of 2026: sales to a customer, purchases from a supplier, a relation on both,
// one on a memorial entry only, a line in a foreign currency; a provisional entry and one
// of 2027 that stay out.
struct Year2026 : Company {
  Year2026() {
    // The VAT code and amount are details of the revenue line and do not count towards the balance
    // of the entry; the VAT itself is booked on a line of its own. Here 121.00 debit stands
    // against 100.00 and 21.00 credit.
    EntryLine turnover = vat_line(revenue, -10000, high, -2100);
    turnover.description = text("Brood <vers>");
    // The one set of cells goes to the bank line, which gets docRef F2026-0001 and a settDate. The
    // other two lines have no document, so their docRef falls back to the entry number
    // VK2026-0001.
    entry(sales, "2026-02-10", "Factuur 1", customer, {line(bank, 12100), turnover, line(vat, -2100)},
          {{{"document", text("F2026-0001")}, {"settled", day("2026-02-20")}}});
    // No description, so no desc element. This relation returns in a purchase below, and having
    // both kinds of entry makes its custSupTp B.
    entry(sales, "2026-03-01", "", both, {line(bank, 1000), line(revenue, -1000)});
    entry(purchases, "2026-03-05", "Meel", supplier, {line(costs, 5000), line(bank, -5000)});
    entry(purchases, "2026-03-06", "Zakken", both, {line(costs, 500), line(bank, -500)});
    // A relation seen in neither a sales nor a purchase journal is also expected as type B. The
    // foreign amount is set on the first line alone: 123 cents become a currency element of 1.23
    // USD there, while amnt stays 1.00 in the books' own currency.
    entry(memorial, "2026-04-01", "Rente", banker, {line(bank, 100), line(capital, -100)},
          {{{"foreign", Value::Money{123, "USD"}}}});
    // Neither this provisional entry nor the one of 2027 may reach the file: a leak would show in
    // linesCount and in both totals.
    provisional(memorial, "2026-04-02", {{bank, 777}, {capital, -777}});
    booked(memorial, "2027-01-02", {line(bank, 888), line(capital, -888)});
  }
};

// The periods of a fiscal year that equals the calendar year, with both end days included: month 2
// of 2026 runs from 2026-02-01 to 2026-02-28.
std::string months_of(int year) {
  std::string out;
  for (unsigned month = 1; month <= 12; ++month) {
    const std::int32_t first = day_from_civil(year, month, 1);
    const std::int32_t last = day_from_civil(year, month, days_in_month(year, month));
    out += "<period><periodNumber>" + std::to_string(month) + "</periodNumber><startDatePeriod>" + format_date(first) +
           "</startDatePeriod><endDatePeriod>" + format_date(last) + "</endDatePeriod></period>";
  }
  return out;
}

TEST(XafWriter, TheAuditFileOfAYear) {
  Year2026 books;
  auto document = books.xaf(2026);
  // Stops the test here on an error, since the lines below dereference document.
  ASSERT_TRUE(document) << body(document.error());
  // The transaction totals follow from Year2026: 2 memorial, 5 sales and 4 purchase lines make 11,
  // and the debits 1.00 + 121.00 + 10.00 + 50.00 + 5.00 make 187.00. Journals come in order of
  // insertion, not of date, which is why the entry of April precedes that of February.
  const std::string expected =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      "\n"
      R"(<auditfile xmlns="http://www.odb.belastingdienst.nl/Belastingdienst/BCPP/1.1/structures/XmlauditfileXAF_4.0">)"
      R"(<header><fiscalYear>2026</fiscalYear><startDate>2026-01-01</startDate><endDate>2026-12-31</endDate>)"
      R"(<curCode>EUR</curCode><dateCreated>2027-01-15</dateCreated><softwareDesc>Tarnivel</softwareDesc>)"
      R"(<softwareVersion>0.1.0</softwareVersion><RGSVersion>3.8</RGSVersion></header>)"
      R"(<company><Commercenr>12345678</Commercenr>)"
      R"(<companyName>Bakker &amp; Zn &lt;B.V.&gt; &quot;Tarwe&quot; 's</companyName>)"
      R"(<taxRegistrationCountry>NL</taxRegistrationCountry><taxRegIdent>NL123456789B01</taxRegIdent>)"
      R"(<streetAddress><streetname>Dorpsstraat</streetname><number>1</number><city>Utrecht</city>)"
      R"(<postalCode>1234 AB</postalCode><country>NL</country></streetAddress>)"
      R"(<customersSuppliers>)"
      R"(<customerSupplier><custSupID>1</custSupID><custSupName>Klant &amp; Co</custSupName>)"
      R"(<commerceNr>87654321</commerceNr><taxRegistrationCountry>NL</taxRegistrationCountry>)"
      R"(<taxRegIdent>NL999999999B01</taxRegIdent><custSupTp>C</custSupTp></customerSupplier>)"
      R"(<customerSupplier><custSupID>2</custSupID><custSupName>Leverancier</custSupName>)"
      R"(<custSupTp>S</custSupTp></customerSupplier>)"
      R"(<customerSupplier><custSupID>3</custSupID><custSupName>Beide</custSupName>)"
      R"(<taxRegistrationCountry>BE</taxRegistrationCountry><taxRegIdent>BE0123456789</taxRegIdent>)"
      R"(<custSupTp>B</custSupTp></customerSupplier>)"
      R"(<customerSupplier><custSupID>4</custSupID><custSupName>Bankrelatie</custSupName>)"
      R"(<custSupTp>B</custSupTp></customerSupplier>)"
      R"(</customersSuppliers>)"
      R"(<generalLedger>)"
      R"(<ledgerAccount><accID>0500</accID><accDesc>Eigen vermogen</accDesc><accTp>B</accTp></ledgerAccount>)"
      R"(<ledgerAccount><accID>1100</accID><accDesc>Bank</accDesc><accTp>B</accTp><RGScode>BLimBan</RGScode></ledgerAccount>)"
      R"(<ledgerAccount><accID>8000</accID><accDesc>Omzet</accDesc><accTp>P</accTp></ledgerAccount>)"
      R"(<ledgerAccount><accID>1500</accID><accDesc>BTW te betalen</accDesc><accTp>B</accTp></ledgerAccount>)"
      R"(<ledgerAccount><accID>0900</accID><accDesc>Resultaat</accDesc><accTp>B</accTp></ledgerAccount>)"
      R"(<ledgerAccount><accID>4000</accID><accDesc>Kosten</accDesc><accTp>P</accTp></ledgerAccount>)"
      R"(</generalLedger>)"
      R"(<vatCodes><vatCode><vatID>H</vatID><vatDesc>Hoog</vatDesc><vatToPayAccID>1500</vatToPayAccID></vatCode></vatCodes>)"
      "<periods>" + months_of(2026) + "</periods>"
      // 2025 brought the capital, the bank, and a result of 480.00 on the result account.
      R"(<openingBalance><linesCount>3</linesCount><totalDebit>1480.00</totalDebit><totalCredit>1480.00</totalCredit>)"
      R"(<obLine><nr>1</nr><accID>0500</accID><amnt>1000.00</amnt><amntTp>C</amntTp></obLine>)"
      R"(<obLine><nr>2</nr><accID>1100</accID><amnt>1480.00</amnt><amntTp>D</amntTp></obLine>)"
      R"(<obLine><nr>3</nr><accID>0900</accID><amnt>480.00</amnt><amntTp>C</amntTp></obLine></openingBalance>)"
      R"(<transactions><linesCount>11</linesCount><totalDebit>187.00</totalDebit><totalCredit>187.00</totalCredit>)"
      R"(<journal><jrnID>MEM</jrnID><desc>Memoriaal</desc><jrnTp>M</jrnTp>)"
      R"(<transaction><nr>MEM2026-0001</nr><desc>Rente</desc><periodNumber>4</periodNumber><trDt>2026-04-01</trDt>)"
      R"(<trLine><nr>1</nr><accID>1100</accID><docRef>MEM2026-0001</docRef><effDate>2026-04-01</effDate>)"
      R"(<amnt>1.00</amnt><amntTp>D</amntTp><custSupID>4</custSupID>)"
      R"(<currency><curCode>USD</curCode><curAmnt>1.23</curAmnt></currency></trLine>)"
      R"(<trLine><nr>2</nr><accID>0500</accID><docRef>MEM2026-0001</docRef><effDate>2026-04-01</effDate>)"
      R"(<amnt>1.00</amnt><amntTp>C</amntTp><custSupID>4</custSupID></trLine></transaction></journal>)"
      R"(<journal><jrnID>VK</jrnID><desc>Verkoop</desc><jrnTp>S</jrnTp>)"
      R"(<transaction><nr>VK2026-0001</nr><desc>Factuur 1</desc><periodNumber>2</periodNumber><trDt>2026-02-10</trDt>)"
      R"(<trLine><nr>1</nr><accID>1100</accID><docRef>F2026-0001</docRef><effDate>2026-02-10</effDate>)"
      R"(<settDate>2026-02-20</settDate><amnt>121.00</amnt><amntTp>D</amntTp><custSupID>1</custSupID></trLine>)"
      R"(<trLine><nr>2</nr><accID>8000</accID><docRef>VK2026-0001</docRef><effDate>2026-02-10</effDate>)"
      R"(<desc>Brood &lt;vers&gt;</desc><amnt>100.00</amnt><amntTp>C</amntTp><custSupID>1</custSupID>)"
      R"(<vat><vatID>H</vatID><vatPerc>21</vatPerc><vatAmnt>21.00</vatAmnt><vatAmntTp>C</vatAmntTp></vat></trLine>)"
      R"(<trLine><nr>3</nr><accID>1500</accID><docRef>VK2026-0001</docRef><effDate>2026-02-10</effDate>)"
      R"(<amnt>21.00</amnt><amntTp>C</amntTp><custSupID>1</custSupID></trLine></transaction>)"
      R"(<transaction><nr>VK2026-0002</nr><periodNumber>3</periodNumber><trDt>2026-03-01</trDt>)"
      R"(<trLine><nr>1</nr><accID>1100</accID><docRef>VK2026-0002</docRef><effDate>2026-03-01</effDate>)"
      R"(<amnt>10.00</amnt><amntTp>D</amntTp><custSupID>3</custSupID></trLine>)"
      R"(<trLine><nr>2</nr><accID>8000</accID><docRef>VK2026-0002</docRef><effDate>2026-03-01</effDate>)"
      R"(<amnt>10.00</amnt><amntTp>C</amntTp><custSupID>3</custSupID></trLine></transaction></journal>)"
      R"(<journal><jrnID>IK</jrnID><desc>Inkoop</desc><jrnTp>P</jrnTp>)"
      R"(<transaction><nr>IK2026-0001</nr><desc>Meel</desc><periodNumber>3</periodNumber><trDt>2026-03-05</trDt>)"
      R"(<trLine><nr>1</nr><accID>4000</accID><docRef>IK2026-0001</docRef><effDate>2026-03-05</effDate>)"
      R"(<amnt>50.00</amnt><amntTp>D</amntTp><custSupID>2</custSupID></trLine>)"
      R"(<trLine><nr>2</nr><accID>1100</accID><docRef>IK2026-0001</docRef><effDate>2026-03-05</effDate>)"
      R"(<amnt>50.00</amnt><amntTp>C</amntTp><custSupID>2</custSupID></trLine></transaction>)"
      R"(<transaction><nr>IK2026-0002</nr><desc>Zakken</desc><periodNumber>3</periodNumber><trDt>2026-03-06</trDt>)"
      R"(<trLine><nr>1</nr><accID>4000</accID><docRef>IK2026-0002</docRef><effDate>2026-03-06</effDate>)"
      R"(<amnt>5.00</amnt><amntTp>D</amntTp><custSupID>3</custSupID></trLine>)"
      R"(<trLine><nr>2</nr><accID>1100</accID><docRef>IK2026-0002</docRef><effDate>2026-03-06</effDate>)"
      R"(<amnt>5.00</amnt><amntTp>C</amntTp><custSupID>3</custSupID></trLine></transaction></journal>)"
      R"(</transactions></company></auditfile>)"
      "\n";
  // Compares byte for byte, including the absence of white space between elements and the closing
  // newline.
  EXPECT_EQ(*document, expected);
  // The expected text is written by hand and could itself break the schema, so equality alone does
  // not show that the file is valid.
  EXPECT_EQ(xaf_schema_errors(*document), "");
}

TEST(XafWriter, AYearWithoutEntriesStillHasEveryBlock) {
  Company books;
  // An empty Value clears a setting; columns not named here, such as result_account, keep theirs.
  // Without a VAT number the registration country has to come from the country setting.
  books.settings({{"vat_number", Value()}, {"address", Value()}, {"currency", code("USD")}, {"country", code("BE")}});
  // Nothing is booked in 2030, so the test adds the year's row itself.
  books.insert("fiscal_year", {{"year", Value::Integer{2030}}, {"start", day("2030-01-01")}, {"end", day("2030-12-31")}});
  auto document = books.xaf(2030);
  ASSERT_TRUE(document) << body(document.error());
  EXPECT_NE(document->find("<curCode>USD</curCode>"), std::string::npos);
  // The generalLedger directly after the empty taxRegIdent shows that two optional blocks are left
  // out: the address, which was cleared, and customersSuppliers, as no line of this year has a
  // relation.
  EXPECT_NE(document->find(R"(<taxRegistrationCountry>BE</taxRegistrationCountry><taxRegIdent></taxRegIdent>)"
                           R"(<generalLedger>)"),
            std::string::npos);
  // The earlier years' result goes to the result account; 2026 has no periods here.
  EXPECT_NE(document->find(R"(</vatCodes><periods></periods><openingBalance><linesCount>3</linesCount>)"
                           R"(<totalDebit>1480.00</totalDebit><totalCredit>1480.00</totalCredit>)"),
            std::string::npos)
      << *document;
  // The transactions block stays, with zero counts and totals, although it holds no journal.
  EXPECT_TRUE(document->ends_with(R"(<transactions><linesCount>0</linesCount><totalDebit>0.00</totalDebit>)"
                                  R"(<totalCredit>0.00</totalCredit></transactions></company></auditfile>)"
                                  "\n"))
      << *document;
  EXPECT_EQ(xaf_schema_errors(*document), "");

  // Without a result account the earlier results are dropped and the totals differ.
  books.settings({{"result_account", Value()}});
  document = books.xaf(2030);
  ASSERT_TRUE(document);
  // Only the bank at 1480.00 debit and capital at 1000.00 credit are left; the gap between the
  // totals is the 480.00 of earlier profit.
  EXPECT_NE(document->find(R"(<openingBalance><linesCount>2</linesCount><totalDebit>1480.00</totalDebit>)"
                           R"(<totalCredit>1000.00</totalCredit>)"),
            std::string::npos)
      << *document;
}

TEST(XafWriter, AFiscalYearAcrossTwoCalendarYears) {
  // Plain ReportBooks instead of Company, whose constructor would already have booked entries
  // before the start month could be changed.
  ReportBooks books;
  books.settings({{"fiscal_year_start", Value::Integer{7}}, {"name", text("Seizoen")}});
  std::uint64_t bank = books.account("1100", "Bank", "balance", "debit");
  std::uint64_t capital = books.account("0500", "Kapitaal", "balance", "credit");
  std::uint64_t memorial = books.journal("MEM", "Memoriaal");
  books.booked(memorial, "2025-08-01", {line(bank, 100), line(capital, -100)});
  // ReportBooks has no xaf method, so the lambda does the same: its write ends on return, before
  // the checks. The year is asked for by the calendar year in which it starts, 2025, while the
  // file names both.
  auto document = [&] {
    auto w = books.write();
    return write_xaf(w, 2025, day_number("2026-01-01"));
  }();
  ASSERT_TRUE(document) << body(document.error());
  EXPECT_NE(document->find("<fiscalYear>2025-2026</fiscalYear><startDate>2025-07-01</startDate>"
                           "<endDate>2026-06-30</endDate>"),
            std::string::npos);
  // The month of August is the second period of that year.
  EXPECT_NE(document->find("<periodNumber>2</periodNumber><trDt>2025-08-01</trDt>"), std::string::npos);
  // Periods count from the start month, so with July as period 1 the twelfth is June of the next
  // calendar year.
  EXPECT_NE(document->find("<period><periodNumber>12</periodNumber><startDatePeriod>2026-06-01</startDatePeriod>"),
            std::string::npos);
  EXPECT_EQ(xaf_schema_errors(*document), "");
}

TEST(XafWriter, VatPercentagesOfTheLinesDate) {
  Company books;
  // Only a receivable account is set, the reverse of the high code, so this one must be written
  // with vatToClaimAccID. It points at the group account on purpose, for the last check of this
  // test.
  std::uint64_t low = books.insert("vat_code", {{"code", code("L")}, {"name", text("Laag")},
                                                {"receivable_account", ref(books.groups)}});
  // 55000 stands for 5.5 percent. The rate starts on 2026-03-01, between the dates of the two
  // entries below.
  books.insert("vat_percentage", {{"vat_code", ref(low)}, {"percentage", Value::Percentage{55000}},
                                  {"valid", Value::Validity{day_number("2026-03-01"), std::nullopt}}});
  // The day before the rate starts: the VAT line is still written, with vatPerc 0. Its amount of
  // -5 cents becomes 0.05 with type C, as the file gives the sign as a letter.
  books.entry(books.sales, "2026-02-28", "", std::nullopt, {vat_line(books.revenue, -100, low, -5), line(books.bank, 100)});
  // The first day of the rate already counts, so 5.5 is expected. The VAT amount is positive this
  // time and must give type D, although the revenue line itself is a credit.
  books.entry(books.sales, "2026-03-01", "", std::nullopt, {vat_line(books.revenue, -100, low, 5), line(books.bank, 100)});
  auto document = books.xaf(2026);
  ASSERT_TRUE(document);
  EXPECT_NE(document->find("<vat><vatID>L</vatID><vatPerc>0</vatPerc><vatAmnt>0.05</vatAmnt><vatAmntTp>C</vatAmntTp>"),
            std::string::npos);
  EXPECT_NE(document->find("<vat><vatID>L</vatID><vatPerc>5.5</vatPerc><vatAmnt>0.05</vatAmnt><vatAmntTp>D</vatAmntTp>"),
            std::string::npos);
  // A group account is no account of the ledger: its row id stands for it.
  EXPECT_NE(document->find("<vatID>L</vatID><vatDesc>Laag</vatDesc><vatToClaimAccID>5</vatToClaimAccID>"),
            std::string::npos);
}

TEST(XafWriter, TextsAreCutToTheirLengthInCharacters) {
  Company books;
  std::string long_name;
  // Each é takes two bytes in UTF-8, so the name is 60 characters but 120 bytes long, and a limit
  // counted in bytes gives another result than one counted in characters.
  for (int i = 0; i < 60; ++i) long_name += "\xc3\xa9";  // é
  std::uint64_t relation = books.insert("relation", {{"name", text(long_name)}});
  books.entry(books.sales, "2026-02-01", "", relation, {line(books.bank, 100), line(books.revenue, -100)});
  auto document = books.xaf(2026);
  ASSERT_TRUE(document);
  // The first 100 bytes are exactly 50 characters, the length that must remain. Cutting at 50
  // bytes would leave just 25 of them.
  EXPECT_NE(document->find("<custSupName>" + long_name.substr(0, 100) + "</custSupName>"), std::string::npos);
  EXPECT_EQ(xaf_schema_errors(*document), "");
}

// Columns that the shipped release checks (KvK numbers, country and currency codes) may
// be plain text or codes in another release; what does not fit its element is refused
// as the codes are.
TEST(XafWriter, SettingsThatDoNotFitTheirElementsAreRefused) {
  // One character more than the 100 that Commercenr may have.
  const std::string kvk(101, '1');
  struct Case {
    const char* column;
    Value value;
    std::string why;
  };
  // Both kinds of limit are covered: a maximum, exceeded by EURO with 4 characters against 3, and
  // an exact length, missed by NLD with one too many and by N with one too few. The last case
  // reaches the country inside the address cell, and its error names the element, not the column.
  const Case cases[] = {
      {"kvk", text(kvk), "Commercenr " + kvk + ": at most 100 characters in the audit file"},
      {"currency", code("EURO"), "curCode EURO: at most 3 characters in the audit file"},
      {"country", code("NLD"), "taxRegistrationCountry NLD: exactly 2 characters in the audit file"},
      {"address", Value::AddressCell{{"Dorpsstraat", "1", std::nullopt, "1234 AB", "Utrecht", "N"}},
       "country N: exactly 2 characters in the audit file"},
  };
  for (const Case& c : cases) {
    // New books for each case, so that a bad setting of an earlier case cannot cause the refusal.
    // The cases are const, hence the clone of the value.
    Company books;
    books.settings({{c.column, clone_value(c.value)}});
    auto document = books.xaf(2025);
    ASSERT_FALSE(document) << c.column;
    // The column is null because the fault lies in a setting and not in an argument of the
    // request; an unknown year, in the next test, does name its column.
    EXPECT_EQ(body(document.error()), R"({"code":"invalid","params":{"why":")" + c.why + R"("},"column":null})")
        << c.column;
  }
}

TEST(XafWriter, Refusals) {
  Company books;
  auto missing_year = books.xaf(1999);
  ASSERT_FALSE(missing_year);
  EXPECT_EQ(body(missing_year.error()), R"({"code":"invalid","params":{"why":"no fiscal year 1999"},"column":"year"})");
  // A year that exists but has no end date. The number -4 cannot coincide with a year that the
  // bookings use.
  books.insert("fiscal_year", {{"year", Value::Integer{-4}}, {"start", day("2030-01-01")}});
  auto no_end = books.xaf(-4);
  ASSERT_FALSE(no_end);
  EXPECT_EQ(body(no_end.error()), R"({"code":"missing","params":{},"column":null})");
  // Comes last because the table stays hidden in these books. The entries of 2025 have no
  // relation, yet the file is still refused when the relations cannot be read.
  books.hide_table("relation");
  auto hidden = books.xaf(2025);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(body(hidden.error()), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel

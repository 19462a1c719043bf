/*
 * Runs the export_xaf action and reads back the audit file it stores as an attachment. Bookings
 * come first, since a year can be exported here only once it has a fiscal year; the tests then
 * find the file through the hash in its attachment row and compare its text. Exports serves the
 * tests on the small report release, and ShippedBooks those on a shipped administration with one
 * sent invoice. Refusals are checked twice over, by their body and by the absence of a stored
 * attachment.
 */
#include "logic/reports/xaf_export.h"

#include <gtest/gtest.h>


#include "crypto/digests.h"
#include "engine/db/attachments.h"
#include "logic/reports/booked_sums_fixture.h"
#include "logic/reports/xaf_schema_check.h"
#include "logic/core/build_role_rights.h"
#include "logic/reports/xaf_writer.h"
#include "logic/registry/registry.h"
#include "logic/core/shipped_administration.h"
#include "platform/files.h"
#include "release/release_fixture.h"

namespace tarnivel::xaf_export_test {
namespace {

using namespace report_test;

// The bytes of the stored attachment of that hash; "no file" when none is stored.
std::string stored_file(const Engine& engine, std::string_view hash) {
  // A hash without a file and a file that cannot be read give the same words, so a test that
  // compares contents needs no separate check for either.
  auto path = attachment_exists(engine, hash);
  if (!path) return "no file";
  return read_file(*path).value_or("no file");
}

// Release and modules can be replaced, which the tests use for a changed attachment role and for
// amounts the usual modules would not book. The default is the plain report release.
struct Exports : ReportBooks {
  explicit Exports(const std::string& release = report_release_text(),
                   std::span<const Module> modules = report_modules())
      : ReportBooks(release, modules) {
    settings({{"name", text("Export B.V.")}});
  }
  std::uint64_t bank = account("1100", "Bank", "balance", "debit");
  std::uint64_t capital = account("0500", "Capital", "balance", "credit");
  std::uint64_t memorial = journal("MEM", "Memorial");
  // Today is read once from the engine, the same source the action has, and kept for the name of
  // the file and its creation date.
  std::int32_t today = today_of(begin_read(*engine, system_context()));
  std::int32_t year = civil_from_day(today).year;

  // Writes one line per attachment: name, size, media type, role, and whether it is attached to
  // something. No rows give an empty text, which is how tests show that nothing was kept.
  std::string attachment_rows() {
    FoundTable t = table("attachment");
    std::string out;
    for (const Row& row : rows("attachment")) {
      auto role = enum_choice_of(t.table, row.values, "role");
      out += std::string(cell_text(cell(t.table, row, "name"))) + " " +
             std::to_string(cell(t.table, row, "size").get<Value::Integer>().value) + " " +
             std::string(cell_text(cell(t.table, row, "media_type"))) + " " + std::string(role.value_or("-")) + " " +
             (cell(t.table, row, "attached_to").is_null() ? "free" : "owned") + "\n";
    }
    return out;
  }
  std::string hash_of(std::uint64_t id) {
    const Value hash = cell_of("attachment", id, "hash");
    return std::string(cell_text(hash));
  }
  std::string file(const std::string& hash) { return stored_file(*engine, hash); }
};

TEST(ExportXaf, TheFiscalYearOfTodayBecomesAnAttachment) {
  Exports books;
  books.booked(books.memorial, format_date(books.today), {line(books.bank, 100), line(books.capital, -100)});
  // Leaving the year out and giving null mean the same: the fiscal year that holds today. The loop
  // therefore leaves two attachment rows, with ids 1 and 2.
  for (const char* params : {"{}", R"({"year": null})"}) {
    auto answer = books.run("export_xaf", std::nullopt, params);
    ASSERT_TRUE(answer) << body(answer.error());
  }
  const std::string name = "auditfile-" + std::to_string(books.year) + ".xaf";
  const std::string content = books.file(books.hash_of(1));
  ASSERT_NE(content, "no file");
  const std::string size = std::to_string(content.size());
  EXPECT_EQ(books.attachment_rows(), name + " " + size + " application/xml export owned\n" + name + " " + size +
                                         " application/xml export owned\n");
  // Unchanged books on the same day: one file for both rows.
  EXPECT_EQ(books.hash_of(1), sha256_hex(content));
  // The hash is taken over the content, so equal files share one hash and one stored file while
  // each export keeps its own row.
  EXPECT_EQ(books.hash_of(2), books.hash_of(1));
  EXPECT_NE(content.find("<dateCreated>" + format_date(books.today) + "</dateCreated>"), std::string::npos);
  EXPECT_NE(content.find("<companyName>Export B.V.</companyName>"), std::string::npos);
  // The stored bytes must be what the writer gives for the same year and day; the action adds
  // nothing around them.
  auto w = books.write();
  EXPECT_EQ(content, write_xaf(w, books.year, books.today).value_or(""));
}

TEST(ExportXaf, AGivenYear) {
  Exports books;
  // Booking on a date in 2024 is what brings that fiscal year into being; nothing else in this
  // test makes it.
  books.booked(books.memorial, "2024-03-01", {line(books.bank, 100), line(books.capital, -100)});
  auto answer = books.run("export_xaf", std::nullopt, R"({"year": 2024})");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_NE(books.attachment_rows().find("auditfile-2024.xaf "), std::string::npos);
  EXPECT_NE(books.file(books.hash_of(1)).find("<fiscalYear>2024</fiscalYear>"), std::string::npos);
  // The file belongs to the fiscal year it was made of.
  const FoundTable years = books.table("fiscal_year");
  // 0 stands for not found, and the check after the loop stops the test before it compares with a
  // row that does not exist.
  std::uint64_t year = 0;
  for (const Row& row : books.rows("fiscal_year"))
    if (cell(years.table, row, "year") == Value(Value::Integer{2024})) year = row.id;
  ASSERT_NE(year, 0u);
  EXPECT_EQ(books.cell_of("attachment", 1, "attached_to"), Value(Value::AnyReference{years.number, year}));
}

TEST(ExportXaf, Refusals) {
  // Nothing has been booked yet, so the first case fails for want of a fiscal year and not because
  // of its arguments.
  Exports books;
  struct Case {
    const char* params;
    const char* error;
  };
  // Only a JSON integer that fits 64 signed bits is a year. 2e3 equals 2000 but is parsed as a
  // floating number, and 9223372036854775808 is one above the largest signed value. 0 and -7 are
  // proper integers, so they get as far as the search for their fiscal year.
  const Case cases[] = {
      {"{}", R"({"code":"invalid","params":{"why":"no fiscal year of today"},"column":"year"})"},
      {R"({"year": "2026"})", R"({"code":"invalid","params":{"why":"a year"},"column":"year"})"},
      {R"({"year": 2026.5})", R"({"code":"invalid","params":{"why":"a year"},"column":"year"})"},
      {R"({"year": 2e3})", R"({"code":"invalid","params":{"why":"a year"},"column":"year"})"},
      {R"({"year": true})", R"({"code":"invalid","params":{"why":"a year"},"column":"year"})"},
      {R"({"year": [2026]})", R"({"code":"invalid","params":{"why":"a year"},"column":"year"})"},
      {R"({"year": 9223372036854775808})", R"({"code":"invalid","params":{"why":"a year"},"column":"year"})"},
      {R"({"year": 0})", R"({"code":"invalid","params":{"why":"no fiscal year 0"},"column":"year"})"},
      {R"({"year": -7})", R"({"code":"invalid","params":{"why":"no fiscal year -7"},"column":"year"})"},
  };
  for (const Case& c : cases) {
    auto answer = books.run("export_xaf", std::nullopt, c.params);
    ASSERT_FALSE(answer) << c.params;
    EXPECT_EQ(body(answer.error()), c.error) << c.params;
  }

  // A fiscal year of today whose year is no Integer.
  books.booked(books.memorial, "2024-03-01", {line(books.bank, 100), line(books.capital, -100)});
  const std::string this_year = format_date(books.today).substr(0, 4);
  // This row spans today by its start and end but has no year cell, so it cannot name a year to
  // export; the answer is the same as with no row at all.
  books.insert("fiscal_year", {{"start", day(this_year + "-01-01")}, {"end", day(this_year + "-12-31")}});
  auto answer = books.run("export_xaf", std::nullopt, "{}");
  ASSERT_FALSE(answer);
  EXPECT_EQ(body(answer.error()), cases[0].error);

  // Without an attachment table the file is never kept.
  books.hide_table("attachment");
  // The year 2024 was booked above, so the missing table is the one thing left to refuse.
  answer = books.run("export_xaf", std::nullopt, R"({"year": 2024})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(body(answer.error()), R"({"code":"missing","params":{},"column":null})");
  auto w = books.write();
  // Writing the file again gives the bytes the refused export would have stored, and their hash
  // shows that no such file was left behind.
  const std::string hash = sha256_hex(write_xaf(w, 2024, books.today).value_or(""));
  EXPECT_FALSE(attachment_exists(*books.engine, hash));
}

// Every entry balances, but the file's balances and totals over many entries can leave
// the range (books from before the guard bounded each line): the file is then refused as
// too large on `amount` and not kept.
TEST(ExportXaf, BalancesAndTotalsBeyondTheRangeAreTooLarge) {
  // One such amount still fits the range and two of them added do not, so every case needs exactly
  // two bookings.
  const i128 half = logic_test::kOverHalfTheRange;
  struct Case {
    const char* what;
    const char* date;
    std::vector<const char*> types;  // per booking, the type of the debited account
    bool one_account;                // every booking debits one account
  };
  // Each case makes a different sum overflow. On one account, the two debits of 2023 break its
  // opening balance; on two balance accounts each opening fits and their total breaks. Result
  // accounts of 2023 break the earlier result, and bookings of 2024 the total of the year itself.
  const Case cases[] = {
      {"an account's opening balance", "2023-03-01", {"balance", "balance"}, true},
      {"the earlier result", "2023-03-01", {"result", "result"}, false},
      {"the opening's debit total", "2023-03-01", {"balance", "balance"}, false},
      {"the year's debit total", "2024-03-01", {"balance", "balance"}, false},
  };
  for (const Case& c : cases) {
    Exports books(report_release_text(), report_modules_unbounded());
    books.settings({{"result_account", ref(books.capital)}});
    // One cent in 2024 makes the fiscal year exist, also for the cases that book their large
    // amounts in 2023.
    books.booked(books.memorial, "2024-01-05", {line(books.bank, 1), line(books.capital, -1)});  // the year
    int n = 0;
    std::uint64_t debited = 0;
    for (const char* type : c.types) {
      // Counting from 10 keeps the codes at four digits and apart: 2010 and 3010 for the first
      // booking, 2011 and 3011 for the second.
      const std::string code = std::to_string(10 + n++);
      // With one_account the account is made in the first round and used again; otherwise every
      // booking gets a new one. The credited account is always new, so no credit account overflows
      // by itself.
      if (!c.one_account || debited == 0) debited = books.account("20" + code, "Debit", type, "debit");
      const std::uint64_t credited = books.account("30" + code, "Credit", "balance", "credit");
      books.booked(books.memorial, c.date, {line(debited, half), line(credited, -half)});
    }
    auto answer = books.run("export_xaf", std::nullopt, R"({"year": 2024})");
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(body(answer.error()), logic_test::too_large_text("amount")) << c.what;
    // The refusal must leave no attachment row behind.
    EXPECT_EQ(books.attachment_rows(), "") << c.what;
  }
}

TEST(ExportXaf, AnAttachmentRoleWithoutExportTakesTheDefault) {
  std::string tables = kReportTables;
  const std::string roles = R"("values": ["upload", "pdf", "export"])";
  // If the fixture's list of roles were worded differently, find would give npos and replace would
  // throw, so the test cannot pass on an unchanged release.
  tables.replace(tables.find(roles), roles.size(), R"("values": ["upload", "pdf"])");
  Exports books(report_release_text(tables));
  books.booked(books.memorial, "2024-03-01", {line(books.bank, 100), line(books.capital, -100)});
  auto answer = books.run("export_xaf", std::nullopt, R"({"year": 2024})");
  ASSERT_TRUE(answer) << body(answer.error());
  // The export still succeeds, and its row is stored with the role upload.
  EXPECT_NE(books.attachment_rows().find(" application/xml upload owned"), std::string::npos) << books.attachment_rows();
}

}  // namespace
}  // namespace tarnivel

namespace tarnivel::xaf_export_test {
namespace {

using namespace report_test;

// The product's own release: the bookkeeper exports from the bookkeeping screens.
TEST(ExportXaf, InTheProductRelease) {
  Books books(MODULES, release_test::product_release_text());
  // The roles' rights come from the release, which is what allows the bookkeeper and refuses the
  // staff below.
  books.rights = build_role_rights(books.release);
  // The "&" in the name has to come out as "&amp;" in the file, and the house number's addition in
  // an element apart from the number.
  books.insert("settings", {{"name", text("Bakkerij & Zn")},
                            {"kvk", Value::Checked{"12345678"}},
                            {"vat_number", Value::Checked{"NL123456789B01"}},
                            {"address", Value::AddressCell{{"Dorpsstraat", "1", "a", "1234 AB", "Utrecht", "NL"}}}});
  auto account = [&](std::string_view code_text, std::string_view type, std::string_view side) {
    return books.insert("ledger_account", {{"code", code(code_text)}, {"name", text(code_text)},
                                           {"type", books.choice("ledger_account", "type", type)},
                                           {"side", books.choice("ledger_account", "side", side)}});
  };
  std::uint64_t bank = account("1100", "balance", "debit");
  std::uint64_t revenue = account("8000", "result", "credit");
  std::uint64_t memorial = books.insert("journal", {{"code", code("MEM")}, {"name", text("Memoriaal")},
                                                    {"type", books.choice("journal", "type", "general")}});
  // The digit separator sets off the cents: 700'00 is 70000 cents, 700.00.
  ASSERT_TRUE(books.book(memorial, "2025-04-01", {line(bank, 700'00), line(revenue, -700'00)}));

  // The refused run comes first, so the count of one attachment afterwards also shows that it
  // stored nothing.
  auto refused = books.run("export_xaf", std::nullopt, R"({"year": 2025})", {"staff"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"role","params":{},"column":null})");
  auto answer = books.run("export_xaf", std::nullopt, R"({"year": 2025})", {"bookkeeper"});
  ASSERT_TRUE(answer) << body(answer.error());
  FoundTable attachments = books.table("attachment");
  auto rows = books.rows("attachment");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(cell(attachments.table, rows[0], "name"), text("auditfile-2025.xaf"));
  EXPECT_EQ(books.choice_of("attachment", rows[0].id, "role"), "export");
  const Value hash = cell(attachments.table, rows[0], "hash");
  const std::string bytes = stored_file(*books.engine, cell_text(hash));
  ASSERT_NE(bytes, "no file");
  // The fragment is matched as one unbroken text, so it fixes the order of these elements and that
  // no white space stands between them, besides their values.
  EXPECT_NE(bytes.find("<company><Commercenr>12345678</Commercenr><companyName>Bakkerij &amp; Zn</companyName>"
                             "<taxRegistrationCountry>NL</taxRegistrationCountry><taxRegIdent>NL123456789B01</taxRegIdent>"
                             "<streetAddress><streetname>Dorpsstraat</streetname><number>1</number>"
                             "<numberExtension>a</numberExtension>"),
            std::string::npos)
      << bytes;
  EXPECT_NE(bytes.find("<curCode>EUR</curCode>"), std::string::npos);
  // The schema check returns its complaints as text; empty means that the file as a whole is
  // valid.
  EXPECT_EQ(xaf_schema_errors(bytes), "");
}

}  // namespace
}  // namespace tarnivel

namespace tarnivel::xaf_export_test {
namespace {

using logic_test::answer_text;

// A shipped administration as its bookkeeper keeps it: one invoice of 2026 at the
// standard rate, sent, so that the sales journal, its accounts and the VAT code reach
// the file.
struct ShippedBooks : logic_test::ShippedShop {
  // Each step needs the one before it: the invoice refers to the client and the line to the
  // invoice. Sending comes last, when the line with its VAT code is in place.
  ShippedBooks() : ShippedShop("bookkeeper") {
    const std::uint64_t client = made("relation", {{"kind", "client"}, {"name", "Groothandel"}});
    const std::uint64_t invoice =
        made("sales_document", {{"type", "invoice"}, {"client", client}, {"date", "2026-02-10"}});
    made("sales_line", {{"document", invoice},
                        {"description", "Brood"},
                        {"quantity", "1"},
                        {"price", "100"},
                        {"vat_code", shipped("vat_code", "V21")}});
    act("send", invoice);
  }

  // The export of 2026: the stored file, or the refusal's body.
  std::string exported() {
    auto answer = run("bookkeeper", "export_xaf", std::nullopt, {{"year", 2026}});
    if (!answer) return answer_text(answer);
    const FoundTable attachments = table("attachment");
    // The last attachment row is the one the export has just added, so its hash leads to the new
    // file.
    const Value hash = cell(attachments.table, rows("attachment").back(), "hash");
    return stored_file(engine(), cell_text(hash));
  }
};

// Counts pieces, not bytes: a two-byte letter repeated 36 times gives 36 characters in 72 bytes.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The value is pasted into the JSON as it is, so callers must pass values without quotes,
// backslashes or control characters. The column is null because the refusal is about an element of
// the file and not about an argument.
std::string too_long(std::string_view element, const std::string& value, int most) {
  return R"({"code":"invalid","params":{"why":")" + std::string(element) + " " + value + ": at most " +
         std::to_string(most) + R"( characters in the audit file"},"column":null})";
}

// The code columns take codes of any length, the file's elements only so many
// characters: an export whose file its schema would reject is refused, names the element
// and the value, and stores nothing. Characters count, not bytes. VAT codes and their
// percentages have no form in the release; they are stored as a stored file may hold
// them.
TEST(ExportXaf, AValueThatDoesNotFitItsElementIsRefused) {
  // One character more than the 35 that the code elements hold; the addition below likewise has
  // 1000 where 999 fit.
  const std::string code36 = repeated("A", 36);
  const std::string accented36 = repeated("\xc3\xa9", 36);  // é, 72 bytes
  const std::string addition = repeated("a", 1000);
  const auto percentage = [](std::string_view value) {
    return R"({"code":"invalid","params":{"why":"vatPerc )" + std::string(value) +
           R"(: from 0, at most 3 decimals and 8 digits in the audit file"},"column":null})";
  };
  // A case uses one of its two values: typed when a role changes the row through its form, stored
  // when there is no role and the cell is written directly.
  struct Case {
    const char* what;
    const char* as;  // the role that changes the row through its form; none for a stored cell
    const char* table;
    const char* key;  // of the shipped row changed
    const char* column;
    boost::json::value typed;
    Value stored;
    std::string error;
  };
  // Percentages are stored in ten-thousandths: 123456 is 12.3456, one decimal too many, and
  // -210000 is -21, shown without trailing zeros. The 255 characters of an RGS code and the 999 of
  // an addition are passed by one in the same way.
  const Case cases[] = {
      {"a journal's code", "bookkeeper", "journal", "VK", "code", boost::json::value(code36), Value(),
       too_long("jrnID", code36, 35)},
      {"a journal's code in accented letters", "bookkeeper", "journal", "VK", "code", boost::json::value(accented36),
       Value(), too_long("jrnID", accented36, 35)},
      {"an account's code", "bookkeeper", "ledger_account", "revenue_high", "code", boost::json::value(code36), Value(),
       too_long("accID", code36, 35)},
      {"an account's RGS code", "bookkeeper", "ledger_account", "bank", "rgs", boost::json::value(repeated("B", 256)),
       Value(), too_long("RGScode", repeated("B", 256), 255)},
      {"the addition to the house number", "owner", "settings", "ledger", "address",
       boost::json::parse(R"({"street": "Dorpsstraat", "number": "1", "addition": ")" + addition +
                          R"(", "postcode": "1234 AB", "city": "Utrecht", "country": "NL"})"),
       Value(), too_long("numberExtension", addition, 999)},
      {"a VAT code", nullptr, "vat_code", "V21", "code", nullptr, Value::Code{code36}, too_long("vatID", code36, 35)},
      {"a VAT percentage of four decimals", nullptr, "vat_percentage", "V21.2012", "percentage", nullptr,
       Value::Percentage{123456}, percentage("12.3456")},
      {"a VAT percentage below 0", nullptr, "vat_percentage", "V21.2012", "percentage", nullptr,
       Value::Percentage{-210000}, percentage("-21")},
  };
  // New books for each case, as an overlong value left from an earlier case would be refused again
  // and hide the one under test.
  for (const Case& c : cases) {
    ShippedBooks books;
    const std::uint64_t row = books.shipped(c.table, c.key);
    // The change itself must succeed: the form accepts the long value, and it is the export that
    // refuses it.
    if (c.as) {
      ASSERT_TRUE(books.changed(c.as, c.table, row, {{c.column, c.typed}})) << c.what;
    } else {
      ASSERT_EQ(books.store_cells(c.table, row, {{c.column, clone_value(c.stored)}}), "") << c.what;
    }
    EXPECT_EQ(books.exported(), c.error) << c.what;
    // This also relies on sending the invoice leaving no attachment, so any row found here would
    // come from the export.
    EXPECT_TRUE(books.rows("attachment").empty()) << c.what;
  }
}

// Values of exactly what their elements hold pass, counted as the file's reader counts
// them: a letter beyond ASCII is one character, and so is an escaped "&" or "<".
TEST(ExportXaf, ValuesAsLongAsTheirElementsHoldPass) {
  ShippedBooks books;
  const std::string journal = repeated("\xc3\xa9", 35);
  // Five characters and 30 accented letters make 35. They take 65 bytes, and the "&" grows to five
  // characters when escaped, so counting bytes or escaped text would refuse this code.
  const std::string account = "8000&" + repeated("\xc3\xa9", 30);
  // The "<" and 34 letters also make 35, although the escaped form in the file is three characters
  // longer.
  const std::string vat_code = "<" + repeated("V", 34);
  const std::string rgs = repeated("B", 255);
  const std::string addition = repeated("a", 999);
  ASSERT_TRUE(books.changed("journal", books.shipped("journal", "VK"), {{"code", journal}}));
  ASSERT_TRUE(books.changed("ledger_account", books.shipped("ledger_account", "revenue_high"), {{"code", account}}));
  ASSERT_TRUE(books.changed("ledger_account", books.shipped("ledger_account", "bank"), {{"rgs", rgs}}));
  ASSERT_EQ(books.store_cells("vat_code", books.shipped("vat_code", "V21"), {{"code", Value::Code{vat_code}}}), "");
  // 123450 is 12.345: three decimals, the most allowed, once the trailing zero is dropped. The
  // refused neighbour in the test above is 12.3456.
  ASSERT_EQ(books.store_cells("vat_percentage", books.shipped("vat_percentage", "V21.2012"),
                              {{"percentage", Value::Percentage{123450}}}),
            "");
  ASSERT_TRUE(books.changed(
      "owner", "settings", books.shipped("settings", "ledger"),
      {{"address", boost::json::parse(R"({"street": "Dorpsstraat", "number": "1", "addition": ")" + addition +
                                      R"(", "postcode": "1234 AB", "city": "Utrecht",)"
                                      R"( "country": "NL"})")}}));
  // The values are all in place before the one export, so a single file shows each of them at its
  // limit.
  const std::string file = books.exported();
  // The elements are searched for in their escaped form, with the complete value between the tags,
  // so a shortened value would not be found.
  for (const std::string& element :
       {"<jrnID>" + journal + "</jrnID>", "<accID>8000&amp;" + repeated("\xc3\xa9", 30) + "</accID>",
        "<RGScode>" + rgs + "</RGScode>", "<vatID>&lt;" + repeated("V", 34) + "</vatID>",
        "<numberExtension>" + addition + "</numberExtension>", std::string("<vatPerc>12.345</vatPerc>")})
    EXPECT_NE(file.find(element), std::string::npos) << element << "\n" << file;
  // Besides the exporter's own limits, the schema must accept the file too, which shows that both
  // count characters alike.
  EXPECT_EQ(xaf_schema_errors(file), "");
}

}  // namespace
}  // namespace tarnivel::xaf_export_test

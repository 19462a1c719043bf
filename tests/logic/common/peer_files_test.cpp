// Every file the server hands to a bank or a tax office, written with hostile text: names
// with markup characters and quotes, emoji, diacritics, letters outside Latin-1, U+FFFE,
// a control character, 200 characters, and an empty remittance. Each XML file must pass
// its official schema (the wage-tax return message, whose schema is not among them, must
// be well-formed), the SEPA files must keep to the SEPA character set, and each PDF must
// pass qpdf's check and give the name back through pdftotext. The audit file and the
// payroll files are made as a user makes them, on the release that ships.
#include <gtest/gtest.h>

#include "quiet_regex.h"

#include "logic/common/pdf_checks.h"
#include "logic/common/sepa_text.h"
#include "logic/common/xml_text.h"
#include "logic/documents/documents_fixture.h"
#include "logic/documents/text_pdf.h"
#include "logic/marketing/sepa_direct_debit.h"
#include "logic/payroll/payroll_fixture.h"
#include "logic/reports/xaf_writer.h"
#include "release/release_sources.h"

namespace tarnivel::peer_files_test {
namespace {

using namespace payroll_test;

// One row of test data: name and remittance go into the files, sepa and pdf are what must come
// out. The expected texts are written by hand for each case, so a change in how a character is
// replaced shows up as a failure instead of moving both sides along.
struct Hostile {
  const char* what;
  std::string name;        // as the user typed it
  std::string remittance;  // of a direct debit
  std::string sepa;        // the name as the SEPA files carry it, before escaping
  // Looked up as a substring of the page text, so it may be just the beginning of the name, as in
  // the case of 200 characters.
  std::string pdf;         // what pdftotext gives back of it
};

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Text outside ASCII is spelled as UTF-8 bytes. A literal is split where a hex escape is followed
// by a letter such as e, because "\x9Fe" would be read as one escape. The emoji case holds three
// code points, the last a skin-tone modifier, hence three dots in the SEPA name and three question
// marks in the PDF.
std::vector<Hostile> hostile_cases() {
  // Five letters times 40 make 200 characters, but 280 bytes, since two of the five take two
  // bytes. The SEPA name expected for it is 14 times 5, or 70 characters; a cut made by bytes
  // would end elsewhere.
  const std::string long_name = repeated("Dvo\xC5\x99\xC3\xA1", 40);  // "Dvořá": 200 characters
  return {
      {"markup and quotes", "Jansen & Zn <Bakkerij> \"'t Hoekje\"", "Factuur <F1> & \"meer\"",
       "Jansen + Zn (Bakkerij) ''t Hoekje'", "Jansen & Zn <Bakkerij> \"'t Hoekje\""},
      {"emoji and diacritics", "Zo\xC3\xAB \xC3\x9Cnal \xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
       "Contributie \xF0\x9F\x98\x80", "Zoe Unal ...", "Zo\xC3\xAB \xC3\x9Cnal ???"},
      {"letters outside Latin-1", "\xC5\x81ukasz Stra\xC3\x9F" "e-Dvo\xC5\x99\xC3\xA1k \xC5\x92uvre", "Stra\xC3\x9F" "e",
       "Lukasz Strasse-Dvorak OEuvre", "Lukasz Stra\xC3\x9F" "e-Dvor\xC3\xA1k \xC5\x92uvre"},
      {"U+FFFE", "Van\xEF\xBF\xBE Dam", "Nota\xEF\xBF\xBE 7", "Van Dam", "Van Dam"},
      {"a C0 control", "Jan\x01 Klaassen\x1F", "Nota\x0B 8", "Jan Klaassen", "Jan Klaassen"},
      {"200 characters", long_name, "Factuur " + long_name, repeated("Dvora", 14), repeated("Dvor\xC3\xA1", 3)},
      {"an empty remittance", "Anna de Vries", "", "Anna de Vries", "Anna de Vries"},
  };
}

// Assembles the release from the source tree on the first call and hands out the same text
// afterwards, so the audit and payroll checks of all cases share one assembly. A release that does
// not assemble throws its error text, as there is nothing to test without it.
const std::string& product_release() {
  static const std::string text = [] {
    auto assembled = assemble_release(std::string(TARNIVEL_SOURCE_DIR) + "/release");
    if (!assembled) throw std::runtime_error(assembled.error());
    return *assembled;
  }();
  return text;
}

// Every text between two tags keeps to the SEPA character set (the apostrophe written
// as &apos; or as it is).
void expect_sepa_character_set(const std::string& xml, const std::string& what) {
  // Asks for at least one character between > and <, so tags that touch give no match. A match
  // uses up the < that ends it, which loses nothing: the next text can begin only after a later >.
  static const std::regex between_tags(">([^<]+)<");
  for (std::sregex_iterator it(xml.begin(), xml.end(), between_tags), end; it != end; ++it) {
    std::string content = (*it)[1].str();
    // The search goes on from the place just replaced. That place now holds a plain apostrophe, so
    // it cannot match again and the loop ends.
    for (std::size_t at = content.find("&apos;"); at != std::string::npos; at = content.find("&apos;", at))
      content.replace(at, 6, "'");
    if (content == "\n") continue;  // the line feed after the declaration
    // Text already within the set must come back unchanged. An & left in the file, even as part of
    // another entity, makes the two sides differ, because SEPA names carry + in its place.
    EXPECT_EQ(sepa_text(content, content.size()), content) << what;
  }
}

// An empty file ends this helper before the PDF tools are run on it. ASSERT returns from the
// helper alone, so the calling check goes on with its other files.
void expect_pdf_shows(const std::string& pdf, const Hostile& c, const std::string& what) {
  ASSERT_FALSE(pdf.empty()) << what;
  logic_test::expect_valid_pdf(pdf);
  const std::string shown = logic_test::pdf_text(pdf);
  EXPECT_NE(shown.find(c.pdf), std::string::npos) << what << " shows:\n" << shown;
}

// The direct-debit file of a membership collection.
void check_direct_debit(const Hostile& c) {
  const std::string what = std::string("pain.008, ") + c.what;
  DirectDebitItem item;
  item.id = 1;
  item.sequence = "RCUR";
  item.remittance = c.remittance;
  item.amount = 2500;
  item.mandate = SepaMandateData{"M-1", day_number("2024-05-01"), MandateSequence::Recurring};
  item.debtor_name = c.name;
  item.debtor_iban = "NL20INGB0001234567";
  const DirectDebitItem items[] = {item};
  const DirectDebitCreditor creditor{c.name, "NL91ABNA0417164300", "ABNANL2A", "NL98ZZZ999999999999"};
  const std::string xml =
      sepa_direct_debit_document(creditor, "COLL-1-1772353805", 0, day_number("2026-03-15"), items).value();
  EXPECT_EQ(xml_errors(xml, "pain.008.001.02.xsd"), "") << what;
  // Debtor and creditor have the same name here, so the tags around it are part of the text looked
  // for. Without them one party's name would satisfy both expectations.
  EXPECT_NE(xml.find("<Dbtr><Nm>" + escape_sepa_text(c.sepa) + "</Nm></Dbtr>"), std::string::npos) << what << xml;
  EXPECT_NE(xml.find("<Cdtr><Nm>" + escape_sepa_text(c.sepa) + "</Nm></Cdtr>"), std::string::npos) << what << xml;
  // The schema wants an end-to-end id for a transaction and at least one character in a remittance
  // text. An empty remittance therefore gives the fixed word NOTPROVIDED as id, and the whole
  // RmtInf element is left out instead of being written empty.
  if (c.remittance.empty()) {
    EXPECT_NE(xml.find("<EndToEndId>NOTPROVIDED</EndToEndId>"), std::string::npos) << what << xml;
    EXPECT_EQ(xml.find("<RmtInf>"), std::string::npos) << what << xml;
  }
  expect_sepa_character_set(xml, what);
}

// The audit file of a year in which the relation was invoiced and the invoice posted.
void check_audit_file(const Hostile& c) {
  const std::string what = std::string("audit file, ") + c.what;
  documents_test::Books books(MODULES, product_release());
  // Accounts, journal, VAT code, settings, relation and invoice line all get the hostile name, so
  // whichever of them the audit file writes out, the schema check meets it there. The accounts
  // come first because the VAT code and the settings refer to their ids.
  auto account = [&](const char* code_text, const char* type) {
    return books.insert("ledger_account", {{"code", code(code_text)}, {"name", text(c.name)},
                                           {"type", books.choice("ledger_account", "type", type)},
                                           {"side", books.choice("ledger_account", "side", "debit")}});
  };
  const std::uint64_t receivables = account("1300", "balance");
  const std::uint64_t revenue = account("8000", "result");
  const std::uint64_t vat_payable = account("1520", "balance");
  books.insert("journal", {{"code", code("VK")}, {"name", text(c.name)}, {"type", books.choice("journal", "type", "sales")}});
  const std::uint64_t v21 = books.insert("vat_code", {{"code", code("V21")}, {"name", text(c.name)},
                                                      {"payable_account", ref(vat_payable)}});
  // Valid from 2019 with no end, so the rate covers the invoice date of 2 February 2026.
  books.insert("vat_percentage", {{"vat_code", ref(v21)}, {"percentage", percentage("0.21")},
                                  {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
  books.settings({{"name", text(c.name)}, {"receivables_account", ref(receivables)}, {"revenue_account", ref(revenue)}});
  const std::uint64_t client = books.insert("relation", {{"name", text(c.name)}, {"payment_term", Value::Integer{14}}});
  FoundTable documents = books.table("sales_document");
  FoundTable lines = books.table("sales_line");
  // Invoice and line go into one write: the id that add_row returns links the line to its invoice
  // before anything is committed. The write is moved into commit_answer and must not be used after
  // that.
  auto w = books.write();
  const std::uint64_t invoice =
      add_row(w, documents.number, make_row(documents.table, {{"state", books.choice("sales_document", "state", "sent")},
                                                              {"client", ref(client)},
                                                              {"date", day("2026-02-02")}}));
  add_row(w, lines.number, make_row(lines.table, {{"document", ref(invoice)}, {"description", text(c.name)},
                                                  {"quantity", quantity("4")}, {"price", documents_test::price("12.50")},
                                                  {"vat_code", ref(v21)}}));
  auto saved = books.commit_answer(std::move(w));
  ASSERT_TRUE(saved) << what << ": " << body(saved.error());

  // Opened after the commit, so that the audit file is made from books that hold the sent invoice.
  // Nothing is committed through this second write.
  auto reader = books.write();
  auto xaf = write_xaf(reader, 2026, day_number("2026-12-31"));
  ASSERT_TRUE(xaf) << what << ": " << body(xaf.error());
  EXPECT_NE(xaf->find("<custSupName>"), std::string::npos) << what << ": the invoice is posted";
  // The name is expected whole here, not cut to 70 characters as in the SEPA files. Since the
  // expected text comes from escape_xml too, this line shows that the name is present; that U+FFFE
  // and control characters, which XML 1.0 forbids, are gone is shown by the schema check below.
  EXPECT_NE(xaf->find("<companyName>" + escape_xml(c.name) + "</companyName>"), std::string::npos) << what;
  EXPECT_EQ(xml_errors(*xaf, "XmlAuditfileFinancieel4.0.xsd"), "") << what;
}

// A month of payroll: the payslip, the transfer file, the wage-tax return message and the
// annual statement.
void check_payroll_files(const Hostile& c) {
  const std::string what = std::string("payroll, ") + c.what;
  Employer employer(product_release(), std::vector<Module>(MODULES.begin(), MODULES.end()));
  employer.insert("settings", {{"name", text(c.name)}, {"phone", checked("0201234567")}});
  // Finds the id of a row by its code, so the test does not depend on the ids the release gives
  // out. A missing code is reported with ADD_FAILURE, because ASSERT cannot be used in a function
  // that returns a value; the 0 returned then lets the check run on.
  auto by_code = [&](std::string_view table, std::string_view wanted) -> std::uint64_t {
    for (const Row& row : employer.rows(table))
      if (employer.cell_of(table, row.id, "code") == code(wanted)) return row.id;
    ADD_FAILURE() << table << " " << wanted << " is not shipped";
    return 0;
  };
  const std::uint64_t bank = employer.insert("bank_account", {{"name", text(c.name)},
                                                              {"iban", checked("NL20INGB0001234567")},
                                                              {"bic", checked("INGBNL2A")},
                                                              {"account", ref(by_code("ledger_account", "1100"))},
                                                              {"journal", ref(by_code("journal", "BNK"))}});
  // The paying account and the wage-tax number are set before the run is made, as the transfer
  // file and the wage-tax return read further on come out of that run.
  ASSERT_TRUE(employer.change("payroll_settings", 1,
                              {{"bank_account", ref(bank)}, {"wage_tax_number", checked("123456789L01")}}));
  const std::uint64_t employee = employer.insert(
      "relation", {{"kind", employer.choice("relation", "kind", "employee")}, {"name", text(c.name)},
                   {"is_person", yes()}, {"bsn", checked("111222333")}, {"wage_tax_credit", yes()}});
  employer.insert("relation_bank_account", {{"relation", ref(employee)}, {"iban", checked("NL91ABNA0417164300")}});
  employer.insert("contract", {{"relation", ref(employee)}, {"valid", valid("2025-01-01")}, {"salary", amount("3000.00")},
                               {"kind", employer.choice("contract", "kind", "permanent")}});
  const std::uint64_t run = employer.new_run(employer.period(2026, 1));
  // The order matters: a run is calculated, then approved, then paid. The first action that fails
  // ends this check, since the files below are read from a run that went through all three.
  for (const char* action : {"calculate_run", "approve_run", "pay_run"}) {
    auto done = employer.run(action, run);
    ASSERT_TRUE(done) << what << ", " << action << ": " << body(done.error());
  }

  expect_pdf_shows(employer.file_bytes(employer.cell_of("payslip", employer.payslip_of(run, employee), "document")), c,
                   what + ", payslip");

  // The kind is asserted first because the batch's id is taken out of this value as a reference on
  // the next lines.
  const Value batch = employer.cell_of("payroll_run", run, "batch");
  ASSERT_TRUE(batch.is<Value::Reference>()) << what;
  const std::string transfers =
      employer.file_bytes(employer.cell_of("payment_batch", batch.get<Value::Reference>().id, "file"));
  EXPECT_EQ(xml_errors(transfers, "pain.001.001.03.xsd"), "") << what;
  // In a transfer the employee is the creditor and the employer the debtor, the reverse of a
  // direct debit. The name is expected in the form escape_xml gives it, while the direct debit is
  // compared through escape_sepa_text.
  EXPECT_NE(transfers.find("<Cdtr><Nm>" + escape_xml(c.sepa) + "</Nm></Cdtr>"), std::string::npos) << what << transfers;
  EXPECT_NE(transfers.find("<Dbtr><Nm>" + escape_xml(c.sepa) + "</Nm></Dbtr>"), std::string::npos) << what << transfers;
  expect_sepa_character_set(transfers, what + ", pain.001");

  // One paid run must have left exactly one return. The count is asserted before front() is
  // called, which is undefined on an empty list. The message is read after the return has been
  // confirmed.
  ASSERT_EQ(employer.rows("wage_tax_return").size(), 1u) << what;
  const std::uint64_t wage_tax_return = employer.rows("wage_tax_return").front().id;
  auto confirmed = employer.run("confirm_wage_tax_return", wage_tax_return);
  ASSERT_TRUE(confirmed) << what << ": " << body(confirmed.error());
  const std::string message = employer.file_bytes(employer.cell_of("wage_tax_return", wage_tax_return, "message"));
  EXPECT_EQ(xml_errors(message), "") << what;
  EXPECT_NE(message.find("<NmIP>" + escape_xml(c.name) + "</NmIP>"), std::string::npos) << what << message;

  // This action works on a year and not on a row, so it gets no id and takes the year from its
  // JSON parameters. With one employee paid in 2026, one statement must come out.
  auto statements = employer.run("make_annual_statements", std::nullopt, R"({"year": 2026})");
  ASSERT_TRUE(statements) << what << ": " << body(statements.error());
  ASSERT_EQ(employer.rows("annual_statement").size(), 1u) << what;
  expect_pdf_shows(employer.file_bytes(employer.cell_of("annual_statement", employer.rows("annual_statement")[0].id,
                                                        "document")),
                   c, what + ", annual statement");
}

// A failed ASSERT leaves just the check it stands in, so the remaining file types and names are
// still tried. That is why the messages carry the case's own description.
TEST(PeerFiles, HostileTextInEveryFileType) {
  for (const Hostile& c : hostile_cases()) {
    check_direct_debit(c);
    check_audit_file(c);
    check_payroll_files(c);
    // A till receipt, on a page as wide as its longest line.
    const std::vector<std::string> receipt = {"Bon 17", c.name, "Totaal 12,50"};
    expect_pdf_shows(write_text_pdf(receipt, 210, 10), c, std::string("receipt, ") + c.what);
  }
}

}  // namespace
}  // namespace tarnivel::peer_files_test

#include "logic/banking/bank_statement_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/banking/bank_fixture.h"
#include "logic/core/module.h"
#include "logic/banking/statement_samples.h"
#include "logic/registry/registry.h"

namespace tarnivel::bank_statement_import_test {
namespace {

using namespace bank_test;
using statement_test::sample;

struct Line {
  std::string sign_amount;  // "C50,00", "D12,50"
  std::string reference;    // the bank's reference; empty: none
  std::string information;  // the :86: content; empty: no :86:
};

// One MT940 statement of the account NL26VAYB8060476890 (none when `account` is empty).
std::string mt940(std::string_view number, std::string_view date, std::string_view opening,
                  std::string_view closing, const std::vector<Line>& lines,
                  std::string_view account = "NL26VAYB8060476890EUR") {
  std::string text = ":20:STMT\r\n";
  if (!account.empty()) text += ":25:" + std::string(account) + "\r\n";
  text += ":28C:" + std::string(number) + "\r\n:60F:" + std::string(opening.substr(0, 1)) + std::string(date) + "EUR" +
          std::string(opening.substr(1)) + "\r\n";
  for (const Line& line : lines) {
    text += ":61:" + std::string(date) + line.sign_amount + "NTRFNONREF";
    if (!line.reference.empty()) text += "//" + line.reference;
    text += "\r\n";
    if (!line.information.empty()) text += ":86:" + line.information + "\r\n";
  }
  text += ":62F:" + std::string(closing.substr(0, 1)) + std::string(date) + "EUR" + std::string(closing.substr(1)) +
          "\r\n";
  return text;
}

struct Import : BankBooks {
  Import() { settings({{"language", text("en")}}); }
  std::uint64_t bank_ledger = account("1100", "balance");
  std::uint64_t bank_journal = journal("BNK", "bank");
  std::uint64_t account_id = insert("bank_account", {{"name", text("Main")},
                                                     {"iban", iban("NL26VAYB8060476890")},
                                                     {"account", ref(bank_ledger)},
                                                     {"journal", ref(bank_journal)}});

  std::expected<boost::json::object, ApiError> import_text(const std::string& file, std::string_view more = "") {
    return import(account_id, upload(file), more);
  }
  // The lines' transaction ids, amounts and descriptions.
  std::vector<std::string> line_texts() {
    FoundTable t = table("bank_line");
    std::vector<std::string> texts;
    for (const Row& row : rows("bank_line")) {
      texts.push_back(std::string(cell_text(cell(t.table, row, "transaction_id"))) + " " +
                      format_decimal(cell_decimal(cell(t.table, row, "amount")), 2, 2));
    }
    return texts;
  }
};

TEST(ImportStatement, ReadsACamtFileIntoStatementsLinesAndItsAttachment) {
  Import books;
  const std::string file = sample("genkgo-camt053.v2.multi.statement.xml");
  const std::string hash = books.upload(file);
  auto answer = books.import(books.account_id, hash, R"(, "name": " statements.xml ")");
  ASSERT_TRUE(answer) << body(answer.error());

  const FoundTable statements = books.table("bank_statement");
  auto written = books.rows("bank_statement");
  ASSERT_EQ(written.size(), 2u);
  const std::vector<Value> first = {ref(books.account_id), text("12312"), day("2014-12-31"), cents(1815), cents(2700),
                                    iban(hash)};
  const char* columns[] = {"bank_account", "number", "date", "opening", "closing", "file"};
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(cell(statements.table, written[0], columns[i]), first[i]) << columns[i];
  }
  EXPECT_EQ(cell(statements.table, written[1], "number"), text("254EURNL26VAYB8060476890"));
  EXPECT_EQ(cell(statements.table, written[1], "opening"), cents(2700));

  const FoundTable lines = books.table("bank_line");
  auto line_rows = books.rows("bank_line");
  ASSERT_EQ(line_rows.size(), 2u);
  const struct {
    const char* column;
    Value first;
    Value second;
  } expected[] = {
      {"statement", ref(written[0].id), ref(written[1].id)},
      {"transaction_id", text("12312-1"), text("254EURNL26VAYB8060476890-1")},
      {"date", day("2014-12-31"), day("2014-12-31")},
      {"amount", cents(885), cents(-700)},
      {"counter_iban", Value(), iban("NL56AGDH9619008421")},
      {"counter_name", Value(), text("Company Name 2")},
      {"description", text("Transaction Description 1"), text("Transaction Description 2")},
      {"state", books.choice("bank_line", "state", "unprocessed"), books.choice("bank_line", "state", "unprocessed")},
      {"settles", Value(), Value()},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(cell(lines.table, line_rows[0], e.column), e.first) << e.column;
    EXPECT_EQ(cell(lines.table, line_rows[1], e.column), e.second) << e.column;
  }

  const FoundTable attachments = books.table("attachment");
  auto kept = books.rows("attachment");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(cell(attachments.table, kept[0], "hash"), iban(hash));
  EXPECT_EQ(cell(attachments.table, kept[0], "name"), text(" statements.xml "));
  EXPECT_EQ(cell(attachments.table, kept[0], "size"), Value(Value::Integer{static_cast<std::int64_t>(file.size())}));
  EXPECT_EQ(cell(attachments.table, kept[0], "media_type"), iban("application/xml"));
  EXPECT_EQ(cell(attachments.table, kept[0], "attached_to"), any(statements, written[0].id));
  EXPECT_EQ(cell(attachments.table, kept[0], "role"), books.choice("attachment", "role", "statement"));
  // No line becomes a payment by being imported.
  EXPECT_EQ(books.count("payment"), 0u);

  // The same file again: its first statement's number is known.
  auto again = books.import(books.account_id, hash);
  ASSERT_FALSE(again);
  EXPECT_EQ(body(again.error()), R"({"code":"unique","params":{"index":"number","number":"12312"},"column":"number"})");
  EXPECT_EQ(books.count("bank_statement"), 2u);
  EXPECT_EQ(books.count("attachment"), 1u);
}

TEST(ImportStatement, Refusals) {
  Import books;
  const std::string hello = books.upload("hello");
  const struct {
    std::string params;
    std::string body;
  } cases[] = {
      {R"({})", R"({"code":"required","params":{},"column":"file"})"},
      {R"({"file": 5})", R"({"code":"required","params":{},"column":"file"})"},
      {R"({"file": ")" + std::string(64, '0') + "\"}",
       R"({"code":"invalid","params":{"why":"no upload of this hash"},"column":"file"})"},
      {R"({"file": "../../secret.key"})", R"({"code":"invalid","params":{"why":"no upload of this hash"},"column":"file"})"},
      {R"({"file": ")" + hello + "\"}",
       R"({"code":"invalid","params":{"why":"neither a CAMT.053 nor an MT940 file"},"column":"file"})"},
      // Read with its :28: number, this bank's sample is of an account number, not an IBAN.
      {R"({"file": ")" + books.upload(sample("zilverline-abn-abn_sepa_overboeking.txt")) + "\"}",
       R"({"code":"invalid","params":{"why":"the statement is of 555555555, the account is NL26VAYB8060476890"},"column":"file"})"},
      {R"({"file": ")" + books.upload("<Document><BkToCstmrStmt>") + "\"}",
       R"({"code":"invalid","params":{"why":"an element is not closed"},"column":"file"})"},
      // The sample's account number fails the IBAN check.
      {R"({"file": ")" + books.upload(sample("zilverline-ing-mt940_iban.txt")) + "\"}",
       R"({"code":"invalid","params":{"why":"the statement is of NL68INGB0000012345, the account is NL26VAYB8060476890"},"column":"file"})"},
      {R"({"file": ")" + books.upload(mt940("1", "260131", "C0,00", "C0,00", {}, "NL91ABNA0417164300")) + "\"}",
       R"({"code":"invalid","params":{"why":"the statement is of NL91ABNA0417164300, the account is NL26VAYB8060476890"},"column":"file"})"},
  };
  for (const auto& c : cases) {
    auto refused = books.run("import_statement", books.account_id, c.params);
    ASSERT_FALSE(refused) << c.params;
    EXPECT_EQ(body(refused.error()), c.body) << c.params;
  }
  EXPECT_EQ(books.count("bank_statement"), 0u);
  EXPECT_EQ(books.count("attachment"), 0u);
  auto gone = books.import(books.account_id + 1, hello);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "missing");
  // Called with no row at all.
  auto w = books.write();
  const boost::json::object arguments;
  ActionCall call{std::nullopt, w, books.state, arguments, 0};
  EXPECT_EQ(body(import_statement(call).error()), R"({"code":"missing","params":{},"column":null})");
}

TEST(ImportStatement, ChecksBalancesAgainstEarlierStatements) {
  Import books;
  auto imported = [&](const std::string& file) {
    auto answer = books.import_text(file);
    if (!answer) ADD_FAILURE() << body(answer.error());
  };
  auto refusal = [&](const std::string& file) {
    auto answer = books.import_text(file);
    return answer ? std::string("imported") : body(answer.error());
  };
  imported(mt940("1", "260131", "C100,00", "C150,00", {{"C50,00", "A1", ""}}));
  imported(mt940("3", "260331", "C150,00", "D50,00", {{"D200,00", "A3", ""}}));
  // Checked against the latest statement on or before its own date, not the newest.
  EXPECT_EQ(refusal(mt940("2", "260228", "C999,00", "C999,00", {})),
            R"({"code":"invalid","params":{"why":"statement 2 opens at 999.00, the account's last closed at 150.00"},"column":"file"})");
  imported(mt940("2", "260228", "C150,00", "C140,00", {{"D10,00", "A2", ""}}));
  EXPECT_EQ(refusal(mt940("4", "260430", "D50,00", "C200,00", {{"C10,00", "A4", ""}})),
            R"({"code":"invalid","params":{"why":"statement 4: its lines do not lead from its opening to its closing balance"},"column":"file"})");
  // A statement is known by its number and date together: the same number on another
  // day is another statement (banks that write zeros on every statement, or number each
  // year from 1 again).
  EXPECT_EQ(refusal(mt940("1", "260131", "D50,00", "D50,00", {})),
            R"({"code":"unique","params":{"index":"number","number":"1"},"column":"number"})");
  imported(mt940("1", "260430", "D50,00", "D50,00", {}));

  // Two statements of one file: the second continues the first, written moments before.
  imported(mt940("5", "260531", "D50,00", "C0,00", {{"C50,00", "A5", ""}}) +
           mt940("6", "260630", "C0,00", "C5,00", {{"C5,00", "A6", ""}}));
  // Anything refused in a file keeps nothing of it.
  const std::size_t statements = books.count("bank_statement");
  EXPECT_EQ(refusal(mt940("7", "260731", "C5,00", "C6,00", {{"C1,00", "A7", ""}}) +
                    mt940("8", "260831", "C5,00", "C6,00", {{"C1,00", "A8", ""}})),
            R"({"code":"invalid","params":{"why":"statement 8 opens at 5.00, the account's last closed at 6.00"},"column":"file"})");
  EXPECT_EQ(refusal(mt940("7", "260731", "C5,00", "C6,00", {{"C1,00", "A7", ""}}) +
                    mt940("7", "260731", "C6,00", "C6,00", {})),
            R"({"code":"unique","params":{"index":"number","number":"7"},"column":"number"})");
  EXPECT_EQ(books.count("bank_statement"), statements);

  // A known transaction is skipped, while its amount still counts in the balance.
  imported(mt940("9", "260930", "C5,00", "C6,00", {{"C1,00", "A6", ""}}));
  EXPECT_EQ(books.count("bank_statement"), statements + 1);
  EXPECT_EQ(books.line_texts(), (std::vector<std::string>{"A1 50.00", "A3 -200.00", "A2 -10.00", "A5 50.00",
                                                          "A6 5.00"}));
  // A file without statements writes nothing, an attachment neither, and succeeds.
  imported("<Document><BkToCstmrStmt><GrpHdr/></BkToCstmrStmt></Document>");
  EXPECT_EQ(books.count("bank_statement"), statements + 1);
  EXPECT_EQ(books.count("attachment"), 6u);  // one a file
}

TEST(ImportStatement, EveryLayoutImportsWithOrWithoutAByteOrderMark) {
  std::string older = mt940("1", "260131", "C100,00", "C150,00", {{"C50,00", "A1", "/REMI/USTD//Invoice 1/"}});
  older.replace(older.find(":28C:"), 5, ":28:");
  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> lines;
  } cases[] = {
      {"MT940 with :28C:", mt940("1", "260131", "C100,00", "C150,00", {{"C50,00", "A1", "/REMI/USTD//Invoice 1/"}}),
       {"A1 50.00"}},
      {"MT940 with :28:", older, {"A1 50.00"}},
      {"camt.053", sample("genkgo-camt053.v2.multi.statement.xml"), {"12312-1 8.85", "254EURNL26VAYB8060476890-1 -7.00"}},
  };
  for (const auto& c : cases) {
    for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
      Import books;
      auto answer = books.import_text(mark + c.file);
      ASSERT_TRUE(answer) << c.name << (mark.empty() ? "" : " with a mark") << ": " << body(answer.error());
      EXPECT_EQ(books.line_texts(), c.lines) << c.name << (mark.empty() ? "" : " with a mark");
      EXPECT_EQ(books.count("bank_statement"), c.name == std::string_view("camt.053") ? 2u : 1u) << c.name;
    }
  }
}

TEST(ImportStatement, AccountNumbersAndCounterParties) {
  Import books;
  // No :25: at all: any account takes it. An IBAN in another form folds to the account's.
  ASSERT_TRUE(books.import_text(mt940("1", "260131", "C0,00", "C3,00",
                                      {{"C1,00", "B1", "/CNTP/NL91ABNA0417164300/ABNANL2A/Name//REMI/USTD//x/"},
                                       {"C1,00", "B2", "/CNTP/NL00ABNA0417164300//Bad check digits/"},
                                       {"C1,00", "B3", "  "}},
                                      "")));
  const std::string camt =
      "<Document><BkToCstmrStmt><Stmt><Id>2</Id><Acct><Id><IBAN>nl26 vayb 8060 4768 90</IBAN></Id></Acct>"
      "<Bal><Tp><CdOrPrtry><Cd>OPBD</Cd></CdOrPrtry></Tp><Amt>3.00</Amt></Bal>"
      "<Bal><Tp><CdOrPrtry><Cd>CLBD</Cd></CdOrPrtry></Tp><Amt>3.00</Amt><Dt><Dt>2026-02-28</Dt></Dt></Bal>"
      "</Stmt></BkToCstmrStmt></Document>";
  auto answer = books.import_text(camt, R"(, "name": "   ")");
  ASSERT_TRUE(answer) << body(answer.error());

  const FoundTable lines = books.table("bank_line");
  auto rows = books.rows("bank_line");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(cell(lines.table, rows[0], "counter_iban"), iban("NL91ABNA0417164300"));
  EXPECT_EQ(cell(lines.table, rows[0], "counter_name"), text("Name"));
  EXPECT_EQ(cell(lines.table, rows[0], "description"), text("x"));
  // A counter account that fails the check is left out; the line is kept.
  EXPECT_EQ(cell(lines.table, rows[1], "counter_iban"), Value());
  EXPECT_EQ(cell(lines.table, rows[1], "counter_name"), text("Bad check digits"));
  EXPECT_EQ(cell(lines.table, rows[2], "description"), Value());
  const FoundTable attachments = books.table("attachment");
  auto kept = books.rows("attachment");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(cell(attachments.table, kept[0], "media_type"), iban("text/plain"));
  EXPECT_EQ(cell(attachments.table, kept[1], "name"), text("statement"));
}

TEST(ImportStatement, ProposesTheDocumentALinePays) {
  Import books;
  const FoundTable sales = books.table("sales_document");
  const FoundTable purchases = books.table("purchase_document");
  const std::uint64_t invoice = books.insert("sales_document", {{"state", books.choice("sales_document", "state", "sent")},
                                                                {"number", serial_number("F2026-", 17)},
                                                                {"open", cents(25000)}});
  books.insert("sales_document", {{"state", books.choice("sales_document", "state", "draft")},
                                  {"number", serial_number("F2026-", 18)},
                                  {"open", cents(10000)}});
  const std::uint64_t bill = books.insert("purchase_document",
                                          {{"state", books.choice("purchase_document", "state", "open")},
                                           {"number", serial_number("I2026-", 3)},
                                           {"payment_reference", text("RF18 5390 0754 7034")},
                                           {"open", cents(8000)}});
  ASSERT_TRUE(books.import_text(mt940("1", "260131", "C0,00", "C690,00",
                                      {{"C250,00", "L1", "Invoice F2026-0017, thanks!"},
                                       {"D80,00", "L2", "/REMI/USTD//betaling rf18539007547034/"},
                                       {"C100,00", "L3", "F2026-0018"},
                                       {"C250,00", "L4", ""},
                                       {"C0,00", "L5", "F2026-0017"},
                                       {"D80,00", "L6", "I2026 0003"},
                                       {"C250,00", "L7", "F2026-00170"}})));
  const FoundTable lines = books.table("bank_line");
  std::vector<Value> settled;
  for (const Row& row : books.rows("bank_line")) settled.push_back(cell(lines.table, row, "settles"));
  EXPECT_EQ(settled, (std::vector<Value>{any(sales, invoice), any(purchases, bill), Value(), Value(), Value(),
                                         any(purchases, bill), any(sales, invoice)}));

  // A purchase bill that also fits: neither is proposed.
  books.insert("purchase_document", {{"state", books.choice("purchase_document", "state", "open")},
                                     {"payment_reference", text("F2026-0017")},
                                     {"open", cents(-25000)}});
  ASSERT_TRUE(books.import_text(mt940("2", "260228", "C690,00", "C940,00", {{"C250,00", "M1", "F2026-0017"}})));
  EXPECT_EQ(cell(lines.table, books.rows("bank_line").back(), "settles"), Value());
}

TEST(ImportStatement, NeedsItsTables) {
  // Without `bank_line` the bank module cannot import.
  std::string tables = kBankTables;
  tables.replace(tables.find("\"bank_line\""), 11, "\"bank_lines\"");
  BankBooks books(bank_release_text(tables));
  const std::uint64_t account = books.insert("bank_account", {{"iban", iban("NL26VAYB8060476890")}});
  auto refused = books.import(account, books.upload(mt940("1", "260131", "C0,00", "C0,00", {})));
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel

#include "logic/core/shipped_administration.h"
#include "release/release_fixture.h"

namespace tarnivel::bank_statement_import_test {
namespace {

using namespace ledger_test;

// The product's own release: a statement is imported, and a processed line becomes a
// payment that the documents module books against the bank.
TEST(ImportStatement, InTheProductRelease) {
  Books books(MODULES, release_test::product_release_text());
  books.insert("settings", {{"name", text("Winkel")}});
  auto account = [&](std::string_view code_text, std::string_view type, std::string_view side) {
    return books.insert("ledger_account", {{"code", code(code_text)}, {"name", text(code_text)},
                                           {"type", books.choice("ledger_account", "type", type)},
                                           {"side", books.choice("ledger_account", "side", side)}});
  };
  const std::uint64_t bank = account("1100", "balance", "debit");
  const std::uint64_t payables = account("1600", "balance", "credit");
  books.settings({{"payables_account", ref(payables)}});
  const std::uint64_t journal = books.insert("journal", {{"code", code("BNK")}, {"name", text("Bank")},
                                                         {"type", books.choice("journal", "type", "bank")},
                                                         {"account", ref(bank)}});
  const std::uint64_t bank_account = books.insert("bank_account", {{"name", text("Lopend")},
                                                                   {"iban", Value::Checked{"NL26VAYB8060476890"}},
                                                                   {"account", ref(bank)},
                                                                   {"journal", ref(journal)}});
  const std::string file = statement_test::sample("genkgo-camt053.v2.multi.statement.xml");
  auto digest = write_pending_attachment(*books.engine, file);
  ASSERT_TRUE(digest) << digest.error();
  const std::string hash = to_hex(std::span<const std::uint8_t>(*digest));
  auto imported = books.run("import_statement", bank_account, R"({"file": ")" + hash + "\"}");
  ASSERT_TRUE(imported) << body(imported.error());
  EXPECT_EQ(books.rows("bank_statement").size(), 2u);
  ASSERT_EQ(books.rows("bank_line").size(), 2u);
  ASSERT_EQ(books.rows("attachment").size(), 1u);
  EXPECT_EQ(books.choice_of("attachment", 1, "role"), "statement");
  // The commit moved the upload into place: a committed row names it.
  EXPECT_TRUE(attachment_exists(*books.engine, hash));

  // The second line (7.00 out) pays a purchase bill once the user processes it.
  const std::uint64_t supplier = books.insert("relation", {{"name", text("Leverancier")},
                                                           {"kind", books.choice("relation", "kind", "supplier")}});
  const std::uint64_t bill = books.insert("purchase_document", {{"supplier", ref(supplier)},
                                                                {"date", day("2014-12-20")},
                                                                {"currency", Value::Checked{"EUR"}}});
  const std::uint64_t line = books.rows("bank_line")[1].id;
  const FoundTable purchases = books.table("purchase_document");
  auto processed = books.change("bank_line", line, {{"settles", Value::AnyReference{purchases.number, bill}},
                                                    {"state", books.choice("bank_line", "state", "processed")}});
  ASSERT_TRUE(processed) << body(processed.error());
  auto payments = books.rows("payment");
  ASSERT_EQ(payments.size(), 1u);
  const FoundTable payment = books.table("payment");
  EXPECT_EQ(cell(payment.table, payments[0], "amount"), cents(700));
  EXPECT_EQ(cell(payment.table, payments[0], "kind"), books.choice("payment", "kind", "bank"));
  EXPECT_EQ(cell(payment.table, payments[0], "source"), Value(Value::AnyReference{books.table("bank_line").number, line}));
  // The documents module booked it in the bank's journal and linked the line to it.
  const Value booked = books.cell_of("bank_line", line, "entry");
  const auto* entry = booked.get_if<Value::Reference>();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(books.cell_of("entry", entry->id, "journal"), ref(journal));
}

// Lines without the bank's own id get one made of the statement's number and their
// position, which another statement of that number makes again: on another day (banks
// that write zeros on every statement, as both statements of the bank's sample below do)
// or of another account. Such a line is never taken as known; an id made before is
// qualified by the line's statement row, and every line of every statement is kept.
TEST(ImportStatement, LinesWithoutTheBanksIdAreNeverDropped) {
  logic_test::ShippedAdministration shop;
  const std::uint64_t bank_journal = shop.shipped("journal", "BNK");
  const std::uint64_t bank_ledger = shop.shipped("ledger_account", "bank");
  auto make_account = [&](const std::string& iban) {
    auto account = shop.insert("bookkeeper", "bank_account",
                               {{"name", "Lopend"}, {"iban", iban}, {"account", bank_ledger}, {"journal", bank_journal}});
    EXPECT_TRUE(account) << logic_test::answer_text(account);
    return logic_test::id_of(account);
  };
  auto import = [&](std::uint64_t account, const std::string& file) {
    auto digest = write_pending_attachment(shop.engine(), file);
    EXPECT_TRUE(digest) << digest.error();
    const std::string hash = digest ? to_hex(std::span<const std::uint8_t>(*digest)) : "";
    auto imported = shop.run("bookkeeper", "import_statement", account, {{"file", hash}});
    return imported ? std::string() : logic_test::answer_text(imported);
  };
  // Each line as "statement number:id amount".
  auto lines = [&] {
    const FoundTable statements = shop.table("bank_statement"), lines = shop.table("bank_line");
    std::vector<std::string> texts;
    for (const Row& row : shop.rows("bank_line")) {
      const auto* statement = cell(lines.table, row, "statement").get_if<Value::Reference>();
      texts.push_back(std::to_string(statement ? statement->id : 0) + ":" +
                      std::string(cell_text(cell(lines.table, row, "transaction_id"))) + " " +
                      format_decimal(cell_decimal(cell(lines.table, row, "amount")), 2, 2));
    }
    return texts;
  };

  // The sample's account, NL50RABO0123456789, fails its check digits: the file is
  // imported as of the same account with digits that hold.
  std::string file = sample("zilverline-rabobank_mt940_structured.txt");
  for (std::size_t at = file.find("NL50RABO"); at != std::string::npos; at = file.find("NL50RABO", at))
    file.replace(at, 4, "NL44");
  const std::uint64_t rabobank = make_account("NL44RABO0123456789");
  EXPECT_EQ(import(rabobank, file), "");
  EXPECT_EQ(shop.rows("bank_statement").size(), 2u);
  EXPECT_EQ(lines(), (std::vector<std::string>{"1:0-1 -127.50", "1:0-2 169.90", "2:0-1/2 -585.60", "2:0-2/2 1640.76",
                                               "2:0-3 -674.73", "2:0-4 -130.29", "2:0-5 2050.95",
                                               "2:0-6 1923.90", "2:0-7 13431.00"}));
  // The same file again is the same two statements: refused, nothing added.
  EXPECT_EQ(import(rabobank, file),
            R"({"code":"unique","params":{"index":"number","number":"0"},"column":"number"})");
  EXPECT_EQ(lines().size(), 9u);

  // Another account's statement of the same number and day makes the same ids again.
  const std::uint64_t other = make_account("NL26VAYB8060476890");
  EXPECT_EQ(import(other, mt940("0", "130403", "C0,00", "C15,00", {{"C10,00", "", ""}, {"C5,00", "", ""}})), "");
  // The bank's own ids still tell a transaction imported before: skipped, as before.
  EXPECT_EQ(import(other, mt940("1", "130404", "C15,00", "C20,00", {{"C5,00", "B1", ""}}) +
                              mt940("2", "130405", "C20,00", "C25,00", {{"C5,00", "B1", ""}})),
            "");
  const std::vector<std::string> all = lines();
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 9, all.end()),
            (std::vector<std::string>{"3:0-1/3 10.00", "3:0-2/3 5.00", "4:B1 5.00"}));
}

// Statements that name their account by its domestic number, as several Dutch banks write
// their :25:, imported on the release the product ships into accounts known by IBAN: the
// number is compared with the one inside the account's IBAN, leading zeros aside. A :25:
// in groups of four, IBAN or number, reads as the account without its spaces.
TEST(ImportStatement, AccountsNamedByTheirDomesticNumber) {
  logic_test::ShippedAdministration shop;
  const std::string abn = "NL79ABNA0123212321";
  const std::string abn_sample_account = "NL75ABNA0555555555";
  const struct {
    std::string iban;   // of the account imported into
    std::string file;
    std::string refusal;  // "" when imported
  } cases[] = {
      {abn, mt940("1", "260131", "C0,00", "C0,00", {}, "123212321"), ""},
      {abn, mt940("1", "260131", "C0,00", "C0,00", {}, "0123212321"), ""},
      {abn, mt940("1", "260131", "C0,00", "C0,00", {}, "ABNANL2A/123212321 EUR"), ""},
      {"NL15TRIO0454545454", mt940("1", "260131", "C0,00", "C0,00", {}, "TRIODOSBANK/0454545454"), ""},
      // The bank's own sample passes the account check; its one line does not add up.
      {abn_sample_account, sample("zilverline-abn-abn_sepa_overboeking.txt"),
       "statement 2001/1: its lines do not lead from its opening to its closing balance"},
      {abn, mt940("1", "260131", "C0,00", "C0,00", {}, abn + "EUR"), ""},
      // An IBAN written as it is printed, in groups of four, is the same IBAN.
      {abn, mt940("1", "260131", "C0,00", "C0,00", {}, "NL79 ABNA 0123 2123 21"), ""},
      {"NL68KNAB0123456789", mt940("1", "260131", "C0,00", "C0,00", {}, "NL68 KNAB 0123 4567 89 EUR"), ""},
      {abn, mt940("1", "260131", "C0,00", "C0,00", {}, "0123 2123 21"), ""},
      {abn, mt940("1", "260131", "C0,00", "C0,00", {}, "NL15 TRIO 0454 5454 54"),
       "the statement is of NL15TRIO0454545454, the account is " + abn},
      {abn, mt940("1", "260131", "C0,00", "C0,00", {}, "123212322"), "the statement is of 123212322, the account is " + abn},
      {abn, mt940("1", "260131", "C0,00", "C0,00", {}, "23212321"), "the statement is of 23212321, the account is " + abn},
      {abn, mt940("1", "260131", "C0,00", "C0,00", {}, "TRIODOSBANK/0454545454"),
       "the statement is of TRIODOSBANK/0454545454, the account is " + abn},
      {abn, mt940("1", "260131", "C0,00", "C0,00", {}, "NL15TRIO0454545454"),
       "the statement is of NL15TRIO0454545454, the account is " + abn},
      // An IBAN that fails its check is no domestic number either.
      {abn, mt940("1", "260131", "C0,00", "C0,00", {}, "NL78ABNA0123212321"),
       "the statement is of NL78ABNA0123212321, the account is " + abn},
      {abn, mt940("1", "260131", "C0,00", "C0,00", {}, "TRIODOSBANK/"), "the statement is of TRIODOSBANK, the account is " + abn},
  };
  const std::uint64_t bank_journal = shop.shipped("journal", "BNK");
  const std::uint64_t bank_ledger = shop.shipped("ledger_account", "bank");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iban + " " + c.file.substr(0, 60));
    auto account = shop.insert("bookkeeper", "bank_account",
                               {{"name", "Lopend"}, {"iban", c.iban}, {"account", bank_ledger}, {"journal", bank_journal}});
    ASSERT_TRUE(account) << logic_test::answer_text(account);
    auto digest = write_pending_attachment(shop.engine(), c.file);
    ASSERT_TRUE(digest) << digest.error();
    const std::string hash = to_hex(std::span<const std::uint8_t>(*digest));
    auto imported = shop.run("bookkeeper", "import_statement", logic_test::id_of(account), {{"file", hash}});
    const std::string refused =
        c.refusal.empty() ? "" : R"({"code":"invalid","params":{"why":")" + c.refusal + R"("},"column":"file"})";
    EXPECT_EQ(imported ? "" : logic_test::answer_text(imported), refused);
  }
}

}  // namespace
}  // namespace tarnivel

// A small shop for the documents tests: the books of the ledger tests with sales and
// purchase documents, their lines, payments, products, reminders, recurring documents,
// a bank account, a dossier, and a chart of accounts, journals and VAT codes made ready,
// over the real registry's documents, periods and ledger modules.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "logic/documents/documents_families.h"
#include "logic/ledger/ledger_fixture.h"
#include "logic/registry/registry.h"
#include "types/decimal.h"

namespace tarnivel::documents_test {

using namespace ledger_test;

// The tables as the inside of a JSON object, without the outer braces, which shop_release_text()
// adds. Tables of the ledger tests are spliced in between, each time followed by a comma. Some
// required columns have no default here, such as draft_number and addressee of a sales document:
// tests leave them Null and the documents module has to fill them before the row is accepted.
inline const std::string kShopTables = R"(
    "settings": {"single": true, "columns": {"language": {"type": "Text"}, "fiscal_year_start": {"type": "Integer"},
      "time_zone": {"type": "TimeZone"}, "lock_date": {"type": "Date"}, "hard_lock_date": {"type": "Date"},
      "currency": {"type": "Currency"}, "next_draft_number": {"type": "Integer"}, "payment_term": {"type": "Integer"},
      "price_precision": {"type": "Integer"}, "quantity_precision": {"type": "Integer"},
      "receivables_account": {"type": "Reference", "table": "ledger_account"},
      "payables_account": {"type": "Reference", "table": "ledger_account"},
      "revenue_account": {"type": "Reference", "table": "ledger_account"},
      "expense_account": {"type": "Reference", "table": "ledger_account"},
      "vat_payable_account": {"type": "Reference", "table": "ledger_account"},
      "vat_receivable_account": {"type": "Reference", "table": "ledger_account"},
      "private_account": {"type": "Reference", "table": "ledger_account"},
      "rounding_account": {"type": "Reference", "table": "ledger_account"},
      "stock_valuation": {"type": "Enum", "values": ["manual", "automatic"]},
      "stock_input_account": {"type": "Reference", "table": "ledger_account"},
      "secondhand_margin_method": {"type": "Enum", "values": ["article", "global"]}}},
    )" + logic_test::ledger_tables({"fiscal_year", "period", "ledger_account"}) + R"(,
    "journal": {"columns": {"code": {"type": "Code"},
      "type": {"type": "Enum", "values": ["sales", "purchase", "bank", "cash", "general"]},
      "account": {"type": "Reference", "table": "ledger_account"}}},
    "relation": {"columns": {"name": {"type": "Text"}, "payment_term": {"type": "Integer"}}},
    )" + logic_test::ledger_tables({"cost_centre"}) + R"(,
    "vat_code": {"columns": {"code": {"type": "Code"},
      "payable_account": {"type": "Reference", "table": "ledger_account"},
      "receivable_account": {"type": "Reference", "table": "ledger_account"},
      "reverse_charged": {"type": "Boolean"}}},
    )" + logic_test::ledger_tables({"vat_percentage", "entry", "ledger_line", "number_series"}) + R"(,
    "shipped": {"columns": {"table": {"type": "Text"}, "key": {"type": "Code"}, "row": {"type": "AnyReference"}},
      "indexes": {"key": {"on": ["table", "key"]}}},
    "product_group": {"columns": {"name": {"type": "Text"},
      "revenue_account": {"type": "Reference", "table": "ledger_account"},
      "purchase_account": {"type": "Reference", "table": "ledger_account"}}},
    "product": {"columns": {"name": {"type": "Text"}, "group": {"type": "Reference", "table": "product_group"},
      "vat_code": {"type": "Reference", "table": "vat_code"}, "sales_price": {"type": "Price"},
      "stock": {"type": "Boolean"}}},
    "addressee": {"columns": {"relation": {"type": "Reference", "table": "relation"},
      "addressee": {"type": "Reference", "table": "relation"}, "valid": {"type": "Validity"}},
      "indexes": {"relation": {"on": ["relation", "valid"]}}},
    "secondhand_purchase": {"columns": {"price": {"type": "Amount"}, "margin_scheme": {"type": "Boolean"}}},
    "sales_document": {"columns": {
      "type": {"type": "Enum", "values": ["quote", "order", "invoice", "credit_note"], "default": "invoice"},
      "state": {"type": "Enum", "values": ["draft", "sent", "accepted", "rejected", "paid", "void"], "default": "draft"},
      "number": {"type": "SerialNumber"}, "draft_number": {"type": "Integer", "required": true},
      "date": {"type": "Date"}, "performance_date": {"type": "Date"}, "due_date": {"type": "Date"},
      "client": {"type": "Reference", "table": "relation"},
      "addressee": {"type": "Reference", "table": "relation", "required": true},
      "currency": {"type": "Currency"}, "reference": {"type": "Text"}, "notes": {"type": "Text"},
      "net": {"type": "Amount"}, "vat": {"type": "Amount"}, "gross": {"type": "Amount"}, "open": {"type": "Amount"},
      "entry": {"type": "Reference", "table": "entry"}, "origin": {"type": "Reference", "table": "sales_document"}},
      "indexes": {"number": {"on": "number"}}},
    "sales_line": {"columns": {
      "document": {"type": "Reference", "table": "sales_document", "required": true, "parent": true},
      "position": {"type": "Integer", "required": true}, "product": {"type": "Reference", "table": "product"},
      "description": {"type": "Text"}, "quantity": {"type": "Quantity"}, "price": {"type": "Price"},
      "discount": {"type": "Percentage"}, "vat_code": {"type": "Reference", "table": "vat_code"},
      "account": {"type": "Reference", "table": "ledger_account"},
      "secondhand": {"type": "Reference", "table": "secondhand_purchase"},
      "net": {"type": "Amount"}, "vat": {"type": "Amount"}},
      "indexes": {"document": {"on": ["document", "position"]}}},
    "purchase_document": {"columns": {
      "type": {"type": "Enum", "values": ["bill", "credit_note", "receipt"], "default": "bill"},
      "state": {"type": "Enum", "values": ["new", "open", "paid", "void"], "default": "new"},
      "number": {"type": "SerialNumber"}, "supplier": {"type": "Reference", "table": "relation"},
      "date": {"type": "Date"}, "due_date": {"type": "Date"}, "currency": {"type": "Currency"},
      "notes": {"type": "Text"},
      "net": {"type": "Amount"}, "vat": {"type": "Amount"}, "gross": {"type": "Amount"}, "open": {"type": "Amount"},
      "entry": {"type": "Reference", "table": "entry"}}},
    "purchase_line": {"columns": {
      "document": {"type": "Reference", "table": "purchase_document", "required": true, "parent": true},
      "position": {"type": "Integer", "required": true}, "product": {"type": "Reference", "table": "product"},
      "description": {"type": "Text"}, "quantity": {"type": "Quantity"}, "price": {"type": "Price"},
      "vat_code": {"type": "Reference", "table": "vat_code"},
      "account": {"type": "Reference", "table": "ledger_account"},
      "cost_centre": {"type": "Reference", "table": "cost_centre"},
      "net": {"type": "Amount"}, "vat": {"type": "Amount"}},
      "indexes": {"document": {"on": ["document", "position"]}}},
    "payment": {"columns": {"document": {"type": "AnyReference", "required": true}, "date": {"type": "Date"},
      "amount": {"type": "Amount"},
      "kind": {"type": "Enum", "values": ["bank", "cash", "private", "settlement", "rounding", "none"], "default": "bank"},
      "source": {"type": "AnyReference"}, "notes": {"type": "Text"}},
      "indexes": {"document": {"on": ["document", "date"]}, "source": {"on": "source"}}},
    "reminder": {"columns": {"document": {"type": "Reference", "table": "sales_document", "parent": true},
      "level": {"type": "Integer"}, "date": {"type": "Date"}},
      "indexes": {"document": {"on": "document"}}},
    "recurring_document": {"columns": {"client": {"type": "Reference", "table": "relation"},
      "template": {"type": "Reference", "table": "sales_document"},
      "interval": {"type": "Enum", "values": ["weekly", "monthly", "quarterly", "yearly"], "default": "monthly"},
      "next_date": {"type": "Date"}, "active": {"type": "Boolean", "default": true}}},
    "bank_account": {"columns": {"account": {"type": "Reference", "table": "ledger_account"},
      "journal": {"type": "Reference", "table": "journal"}}},
    "bank_statement": {"columns": {"bank_account": {"type": "Reference", "table": "bank_account"}}},
    "bank_line": {"columns": {"statement": {"type": "Reference", "table": "bank_statement"},
      "entry": {"type": "Reference", "table": "entry"}}},
    "dossier": {"columns": {"client": {"type": "Reference", "table": "relation"},
      "second_party": {"type": "Reference", "table": "relation"}, "client_share": {"type": "Percentage"}}},
    "dossier_entry": {"columns": {"dossier": {"type": "Reference", "table": "dossier"},
      "kind": {"type": "Enum", "values": ["note", "session"]}, "duration": {"type": "Duration"},
      "invoice_line": {"type": "Reference", "table": "sales_line"}},
      "indexes": {"dossier": {"on": "dossier"}}}
)";

// The client part of the release, in which "where" limits an action to certain types and "from" to
// certain states. Tests rely on these limits: crediting a draft invoice is refused because draft
// is not among the states of credit. The action invoice_visit names no table, so it is not bound
// to a row of one.
inline const std::string kShopClient = R"(
  "client": {
    "schema": {
      "app": {"languages": ["nl", "en"]},
      "actions": {
        "convert": {"table": "sales_document", "where": {"type": ["quote", "order"]}, "from": ["sent", "accepted"]},
        "credit": {"table": "sales_document", "where": {"type": "invoice"}, "from": ["sent", "paid"]},
        "remind": {"table": "sales_document", "where": {"type": "invoice"}, "from": ["sent"]},
        "generate": {"table": "recurring_document"},
        "invoice_parties": {"table": "dossier"},
        "invoice_visit": {}
      }
    },
    "words": {}
  }
)";

// Joins the parts into one JSON text. No comma is written between kServerTables and "tables", so
// that text has to bring its own. A test that needs other tables passes them in the form of
// kShopTables.
inline std::string shop_release_text(const std::string& tables = kShopTables) {
  return R"({"version": "1.0",)" + kServerTables + R"("tables": {)" + tables + "}," + kShopClient + "}";
}

// The documents, periods, ledger and invoice_parties modules of the registry, in
// registry order, and a
// test module with the action "invoice_visit" when one is given.
inline std::vector<Module> shop_modules(ActionHandler invoice_visit = nullptr) {
  // Taken by index, so a change in the order of the registry silently changes which modules the
  // tests run with.
  std::vector<Module> modules{MODULES[1], MODULES[2], MODULES[3], MODULES[17]};
  if (invoice_visit != nullptr) {
    // Static, so that the entry outlives this call along with the module made from it. There is
    // one array for the whole program: a later call with another handler also changes what the
    // earlier module's entry says.
    static ActionEntry actions[1];
    actions[0] = ActionEntry{"invoice_visit", invoice_visit};
    modules.push_back(Module{"test_invoicing", actions, {}, nullptr, nullptr});
  }
  return modules;
}

// Decimal text at the scale of its variant; more decimals than the variant holds is a
// mistake in the test, not a value to round.
inline i128 scaled(std::string_view text, int scale) {
  // The scale is passed twice, so the result is in units of that scale: "10" at scale 10 becomes
  // 100000000000.
  auto units = parse_decimal(text, static_cast<std::uint32_t>(scale), static_cast<std::uint32_t>(scale));
  // An exception stops the test at the wrong text, where a fallback value would show up later as a
  // puzzling amount.
  if (!units) throw std::invalid_argument("\"" + std::string(text) + "\": " + units.error());
  return *units;
}
// Two decimals: "26.30" is held as 2630.
inline Value amount(std::string_view text) { return Value::Amount{scaled(text, 2)}; }
// Ten decimals, as for quantities. Bring such a value to two with rescaled_price() before giving
// it to money().
inline Value price(std::string_view text) { return Value::Price{scaled(text, 10)}; }
inline Value quantity(std::string_view text) { return Value::Quantity{scaled(text, 10)}; }
// A fraction of one with six decimals: 21 % is written "0.21" and held as 210000.
inline Value percentage(std::string_view text) { return Value::Percentage{scaled(text, 6)}; }
// For columns that can refer to rows of more than one table, such as the document of a payment.
// The table number is part of the value, so equal ids in two tables do not compare equal.
inline Value any(std::uint32_t table, std::uint64_t id) { return Value::AnyReference{table, id}; }

// "12.34" of an amount cell (any decimal reads at scale 2); "" for Null.
inline std::string money(const Value& value) {
  if (value.is_null()) return "";
  // The units are read as hundredths whatever the variant is. A Price or Quantity given here
  // directly would read a hundred million times too large.
  return hundredths_text(cell_decimal(value));
}

// The bodies of the refusals a client sees.
// A refused commit names the column's type; an action's own refusal does not.
inline std::string invalid_body(std::string_view column, std::string_view why, std::string_view type = "") {
  // The result is compared as text with the whole body, so the order of the keys matters as much
  // as their values. The arguments are put in without escaping: a reason with a quote or backslash
  // in it has to be written in its escaped form. With a type, the params start with it:
  // {"type":"Amount","why":...}.
  std::string params = type.empty() ? "" : R"("type":")" + std::string(type) + R"(",)";
  return R"({"code":"invalid","params":{)" + params + R"("why":")" + std::string(why) + R"("},"column":")" +
         std::string(column) + R"("})";
}
inline std::string state_body(std::string_view word) {
  // The word is either the state a document is in, such as draft, or a phrase such as "nothing to
  // invoice". The column is null, since the refusal is about the row as a whole.
  return R"({"code":"state","params":{},"column":null,"state":")" + std::string(word) + R"("})";
}

// A Price or Quantity cell at scale 2, for money(); Null stays Null.
inline Value rescaled_price(const Value& value) {
  if (value.is_null()) return Value();
  // A quantity of 3 is held as 30000000000 and becomes 300, which money() prints as "3.00".
  return Value::Amount{rescale_decimal(cell_decimal(value), 10, 2)};
}

// One ledger line reduced to text, so that a test can write the expected entry as a short list.
// Ids are left out, because they depend on the order of the inserts.
struct LedgerLineView {
  std::string account;  // the account's code
  std::string amount;
  std::string vat_amount;  // "" without one
  // Compares the three texts one by one; EXPECT_EQ on lines and on vectors of them needs it.
  bool operator==(const LedgerLineView&) const = default;
};
// Lets a failed comparison print the account and the amounts instead of raw bytes.
inline std::ostream& operator<<(std::ostream& out, const LedgerLineView& line) {
  return out << "{" << line.account << " " << line.amount << " vat " << line.vat_amount << "}";
}

// Books with a complete small administration in it, made by the constructor with ordinary inserts.
// The order in there matters: accounts first, then the journals and settings that refer to them,
// then the VAT codes, and the relations last. A test changes or adds rows afterwards and finds the
// standard ones through the ids in the members.
struct Shop : Books {
  explicit Shop(std::span<const Module> modules, const std::string& release_text = shop_release_text())
      : Books(modules, release_text) {
    // Accounts have to exist before the journals, settings and VAT codes below can refer to them.
    // Tests name them by their codes in the expected entries, so changing a code here breaks
    // those.
    receivables = account("1300", "balance");
    payables = account("1600", "balance", "credit");
    revenue = account("8000", "result", "credit");
    expense = account("4000", "result");
    vat_high = account("1520", "balance", "credit");
    vat_low = account("1521", "balance", "credit");
    vat_input = account("1510", "balance");
    bank_account_ledger = account("1100", "balance");
    cash_account = account("1000", "balance");
    private_account = account("1800", "balance");
    rounding_account = account("4999", "result");
    // One journal for each type. As there is a single one of the type sales, changing its type is
    // enough to test a shop with no journal to post sales in.
    sales_journal = insert("journal", {{"code", code("VK")}, {"type", choice("journal", "type", "sales")}});
    purchase_journal = insert("journal", {{"code", code("IK")}, {"type", choice("journal", "type", "purchase")}});
    // A bank or cash journal names the ledger account of its money; the other three have none.
    bank_journal = insert("journal", {{"code", code("BNK")}, {"type", choice("journal", "type", "bank")},
                                      {"account", ref(bank_account_ledger)}});
    cash_journal = insert("journal", {{"code", code("KAS")}, {"type", choice("journal", "type", "cash")},
                                      {"account", ref(cash_account)}});
    general_journal = insert("journal", {{"code", code("MEM")}, {"type", choice("journal", "type", "general")}});
    // The settings give the fallbacks that tests lean on: 30 days to pay, draft numbers from 1,
    // two decimals for prices and quantities, and an account for each kind of line. Refusal tests
    // take away one of these accounts, so each must be filled here.
    settings({{"fiscal_year_start", Value::Integer{1}},
              {"currency", Value::Checked{"EUR"}},
              {"next_draft_number", Value::Integer{1}},
              {"payment_term", Value::Integer{30}},
              {"price_precision", Value::Integer{2}},
              {"quantity_precision", Value::Integer{2}},
              {"receivables_account", ref(receivables)},
              {"payables_account", ref(payables)},
              {"revenue_account", ref(revenue)},
              {"expense_account", ref(expense)},
              {"vat_payable_account", ref(vat_high)},
              {"vat_receivable_account", ref(vat_input)},
              {"private_account", ref(private_account)},
              {"rounding_account", ref(rounding_account)}});
    // The two sales codes pay into different accounts, 1520 and 1521, so an entry shows which code
    // a VAT line came from.
    v21 = vat_code("V21", "0.21", {{"payable_account", ref(vat_high)}});
    v9 = vat_code("V9", "0.09", {{"payable_account", ref(vat_low)}});
    // A rate of zero and no accounts: its VAT is always 0.00, and that is not posted.
    vvr = vat_code("VVR", "0", {});
    i21 = vat_code("I21", "0.21", {{"receivable_account", ref(vat_input)}});
    // Reverse-charged: the same VAT is both owed and reclaimed, so this code needs an account on
    // either side.
    ivb = vat_code("IVB", "0.21", {{"payable_account", ref(vat_high)}, {"receivable_account", ref(vat_input)},
                                   {"reverse_charged", yes()}});
    // Records two of the five codes under a fixed key, by which their rows can be found without
    // knowing the ids. The other three have no such record.
    for (auto [key, id] : {std::pair<const char*, std::uint64_t>{"V21", v21}, {"VVR", vvr}})
      insert("shipped", {{"table", text("vat_code")}, {"key", code(key)}, {"row", any(table("vat_code").number, id)}});
    // Neither relation has a payment term, so their due dates follow from the settings. The client
    // has no addressee row either and is its own addressee until a test adds one.
    client = insert("relation", {{"name", text("Bakkerij Jansen")}});
    supplier = insert("relation", {{"name", text("Groothandel De Vries")}});
  }

  // Makes a code together with its one rate and returns its id. It takes up to three transactions:
  // the code, then its accounts and flags, then the rate that refers to it. A percentage is kept
  // in a table of its own because it has a period of validity.
  std::uint64_t vat_code(std::string_view code_text, std::string_view rate, Cells cells) {
    std::uint64_t id = insert("vat_code", {{"code", code(code_text)}});
    // A code without further cells skips the second transaction.
    if (cells.size() > 0) {
      auto done = change("vat_code", id, cells);
      // ASSERT macros work only in functions that return void. This one reports the failure and
      // goes on, so the body of the refusal appears next to whatever fails after it.
      if (!done) ADD_FAILURE() << body(done.error());
    }
    // Valid from 2000 with no end, so documents dated in 2025 or 2026 find a rate.
    insert("vat_percentage", {{"vat_code", ref(id)},
                              {"percentage", percentage(rate)},
                              {"valid", Value::Validity{day_number("2000-01-01"), std::nullopt}}});
    return id;
  }

  // A document with its lines in one transaction; the commit's answer and the ids.
  struct Written {
    // Read this first: after a refusal the ids below were handed out in a transaction that was not
    // kept, and no rows belong to them.
    std::expected<void, ApiError> answer;
    std::uint64_t document = 0;
    std::vector<std::uint64_t> lines;
  };
  // Puts the document and its lines in one write, so that the commit sees them together and
  // totals, number and entry are made from the full set. The family decides which pair of tables
  // is used. A refusal is returned, not reported as a failure, because many tests expect one.
  Written write_document(const DocumentFamily& family, Cells document, std::vector<std::vector<std::pair<std::string_view, Value>>> lines) {
    FoundTable documents = table(family.document_table);
    FoundTable line_table = table(family.line_table);
    auto w = write();
    Written written;
    // The document goes first, as its lines need its id.
    written.document = add_row(w, documents.number, make_row(documents.table, document));
    for (auto& cells : lines) {
      // The reference to the document is added here, so a caller must leave it out of the cells.
      // For this the lines are taken by value and are free to be changed.
      cells.emplace_back("document", ref(written.document));
      written.lines.push_back(add_row(w, line_table.number, make_row(line_table.table, cells)));
    }
    written.answer = commit_answer(std::move(w));
    return written;
  }

  // A sales document for the shop's client with only the least it needs. Addressee, due date,
  // draft number and serial number are left to the defaults. The type can be another one, such as
  // quote, despite the name.
  Written invoice(std::string_view state, std::string_view date,
                  std::vector<std::vector<std::pair<std::string_view, Value>>> lines, std::string_view type = "invoice") {
    return write_document(SALES_FAMILY,
                          {{"type", choice("sales_document", "type", type)},
                           {"state", choice("sales_document", "state", state)},
                           {"client", ref(client)},
                           {"date", day(date)}},
                          std::move(lines));
  }
  // The purchase side of invoice(), for the shop's supplier. It gives no type and so gets the
  // column's default, bill.
  Written bill(std::string_view state, std::string_view date,
               std::vector<std::vector<std::pair<std::string_view, Value>>> lines) {
    return write_document(PURCHASE_FAMILY,
                          {{"state", choice("purchase_document", "state", state)},
                           {"supplier", ref(supplier)},
                           {"date", day(date)}},
                          std::move(lines));
  }

  // Inserts a payment on a document of either family and returns its id. The document's open
  // amount and state are not touched here: that a full payment makes an invoice paid comes from
  // the modules at commit. The date is fixed, so a test that needs another one has to insert its
  // own row.
  std::uint64_t pay(const DocumentFamily& family, std::uint64_t document, std::string_view sum,
                    std::string_view kind = "bank", Value source = Value()) {
    // The table number goes into the reference, since a sales and a purchase document may have the
    // same id.
    return insert("payment", {{"document", any(table(family.document_table).number, document)},
                              {"date", day("2026-03-10")},
                              {"amount", amount(sum)},
                              {"kind", choice("payment", "kind", kind)},
                              {"source", std::move(source)}});
  }

  // Books::change for cells held in a list.
  std::expected<void, ApiError> change_cells(std::string_view table_name, std::uint64_t id,
                                             const std::vector<std::pair<std::string_view, Value>>& cells) {
    FoundTable t = table(table_name);
    auto w = write();
    // The cells are set in one write and committed once, so the modules judge them together:
    // either the whole change holds or none of it does.
    for (const auto& [column, value] : cells) set_row_column(w, t, id, column, value);
    return commit_answer(std::move(w));
  }

  // Turns the id of an account back into the code that tests use to name it.
  std::string code_of(std::uint64_t account_id) { return std::string(cell_text(cell_of("ledger_account", account_id, "code"))); }

  // The lines of an entry by position: account code, amount, VAT amount.
  std::vector<LedgerLineView> entry_lines(std::uint64_t entry) {
    FoundTable t = table("ledger_line");
    // The map puts the lines in order of position, whatever the order of the rows. Positions must
    // be unique within the entry, because a second line at the same position would replace the
    // first.
    std::map<std::int64_t, LedgerLineView> by_position;
    for (const Row& row : rows("ledger_line")) {
      // The table holds the lines of every entry in the shop, so those of other entries are passed
      // over.
      if (cell(t.table, row, "entry") != ref(entry)) continue;
      // Position and account are read without a check and must be filled. The VAT amount may be
      // Null, which money() turns into an empty text.
      by_position[cell(t.table, row, "position").get<Value::Integer>().value] = {
          code_of(cell(t.table, row, "account").get<Value::Reference>().id), money(cell(t.table, row, "amount")),
          money(cell(t.table, row, "vat_amount"))};
    }
    std::vector<LedgerLineView> out;
    for (auto& [position, line] : by_position) out.push_back(line);
    return out;
  }
  // The entries whose source is the row.
  std::vector<std::uint64_t> entries_of(std::string_view table_name, std::uint64_t id) {
    // Searches from the side of the entries, where entry_of() below reads the link held by the
    // document. It can therefore find several entries for one row, and works for a table that has
    // no entry column.
    FoundTable t = table("entry");
    std::vector<std::uint64_t> out;
    for (const Row& row : rows("entry"))
      if (cell(t.table, row, "source") == any(table(table_name).number, id)) out.push_back(row.id);
    return out;
  }
  // The entry a row refers to in its own entry column, which the table must have. The result is 0
  // when the column is Null, as for a draft, so a test can check for a missing entry without
  // handling a Null.
  std::uint64_t entry_of(std::string_view table_name, std::uint64_t id) {
    const Value& held = cell_of(table_name, id, "entry");
    return held.is<Value::Reference>() ? held.get<Value::Reference>().id : 0;
  }

  // Ids of the standard rows. They are 0 until the body of the constructor fills them, so a step
  // in there can use only those assigned above it.
  std::uint64_t receivables = 0, payables = 0, revenue = 0, expense = 0, vat_high = 0, vat_low = 0, vat_input = 0;
  std::uint64_t bank_account_ledger = 0, cash_account = 0, private_account = 0, rounding_account = 0;
  std::uint64_t sales_journal = 0, purchase_journal = 0, bank_journal = 0, cash_journal = 0, general_journal = 0;
  // VAT codes by their short names: two for sales, one with a zero rate, one for purchases and one
  // reverse-charged.
  std::uint64_t v21 = 0, v9 = 0, vvr = 0, i21 = 0, ivb = 0;
  std::uint64_t client = 0, supplier = 0;
};

using Line = std::vector<std::pair<std::string_view, Value>>;

}  // namespace tarnivel::documents_test

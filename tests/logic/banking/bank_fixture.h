// Books with a bank and a payment provider, for the tests of the bank and payments
// modules: the ledger fixture's release with the banking tables, the document tables
// that bank lines and online payments pay, and the actions and reports of both
// modules. The commit hooks are the bank module's, the periods and ledger modules' and
// the payments module's, in registry order, so that entries are numbered and balanced
// at commit as in the product while no other module's hook acts.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <array>
#include <string>
#include <string_view>

#include "engine/db/attachments.h"
#include "logic/ledger/ledger_fixture.h"
#include "logic/registry/registry.h"
#include "logic/core/run_report.h"
#include "types/decimal.h"
#include "types/hex.h"
#include "types/time.h"

namespace tarnivel::bank_test {

using namespace ledger_test;

// The modules are picked by their position in MODULES. Adding, removing or moving an entry in
// front of one of these positions silently selects another module's hooks, so the numbers must be
// adjusted together with that list. Keep them ascending, because the hooks are meant to run in
// registry order.
inline const std::array<Module, 4> kBankModules = {MODULES[0], MODULES[2], MODULES[3], MODULES[66]};

// Beside the ledger fixture's tables (its settings gain time_zone, receivables_account
// and vat_receivable_account):
//   attachment: hash, name, size, media_type, attached_to, role [upload, statement]
//   bank_account: name, iban (Iban), account, journal
//   bank_statement: bank_account, number, date, opening, closing, file; index bank_account
//   bank_line: statement, transaction_id, date, amount, counter_iban, counter_name,
//              description, state [unprocessed, processed], settles, entry;
//              unique index transaction_id
//   sales_document: type [invoice, credit_note], state [draft, sent, paid, void], number
//                   (SerialNumber), payment_reference, addressee, open
//   purchase_document: state [new, open, paid, void], number, payment_reference, open
//   shop_order: customer (a document table without addressee)
//   payment: document, date, amount, kind [bank ... none], source, notes; index source
//   payment_provider, settlement, online_payment, payment_refund, chargeback: as the
//   product has them, with the indexes settlement (online_payment, payment_refund) and
//   online_payment (payment_refund)
inline const std::string kBankTables = R"(,
    "attachment": {"columns": {"hash": {"type": "Hash", "required": true}, "name": {"type": "Text", "required": true},
      "size": {"type": "Integer"}, "media_type": {"type": "MediaType"}, "attached_to": {"type": "AnyReference"},
      "role": {"type": "Enum", "values": ["upload", "statement"], "default": "upload"}}},
    "bank_account": {"columns": {"name": {"type": "Text"}, "iban": {"type": "Iban"},
      "account": {"type": "Reference", "table": "ledger_account"}, "journal": {"type": "Reference", "table": "journal"}}},
    "bank_statement": {"columns": {
      "bank_account": {"type": "Reference", "table": "bank_account", "required": true, "parent": true},
      "number": {"type": "Text", "required": true}, "date": {"type": "Date", "required": true},
      "opening": {"type": "Amount", "required": true}, "closing": {"type": "Amount", "required": true},
      "file": {"type": "Hash"}},
      "indexes": {"bank_account": {"on": ["bank_account", "date"]}}},
    "bank_line": {"columns": {
      "statement": {"type": "Reference", "table": "bank_statement", "required": true, "parent": true},
      "transaction_id": {"type": "Text", "required": true}, "date": {"type": "Date", "required": true},
      "amount": {"type": "Amount", "required": true}, "counter_iban": {"type": "Iban"},
      "counter_name": {"type": "Text"}, "description": {"type": "Text"},
      "state": {"type": "Enum", "values": ["unprocessed", "processed"], "default": "unprocessed"},
      "settles": {"type": "AnyReference"}, "entry": {"type": "Reference", "table": "entry"}},
      "indexes": {"transaction_id": {"on": "transaction_id", "unique": true}}},
    "sales_document": {"columns": {
      "type": {"type": "Enum", "values": ["invoice", "credit_note"], "default": "invoice"},
      "state": {"type": "Enum", "values": ["draft", "sent", "paid", "void"], "default": "draft"},
      "number": {"type": "SerialNumber"}, "payment_reference": {"type": "Text"},
      "addressee": {"type": "Reference", "table": "relation"}, "open": {"type": "Amount"}}},
    "purchase_document": {"columns": {
      "state": {"type": "Enum", "values": ["new", "open", "paid", "void"], "default": "new"},
      "number": {"type": "SerialNumber"}, "payment_reference": {"type": "Text"}, "open": {"type": "Amount"}}},
    "shop_order": {"columns": {"customer": {"type": "Reference", "table": "relation"}}},
    "payment": {"columns": {"document": {"type": "AnyReference", "required": true}, "date": {"type": "Date"},
      "amount": {"type": "Amount"},
      "kind": {"type": "Enum", "values": ["bank", "cash", "private", "settlement", "rounding", "none"], "default": "bank"},
      "source": {"type": "AnyReference"}, "notes": {"type": "Text"}},
      "indexes": {"source": {"on": "source"}}},
    "payment_provider": {"columns": {"name": {"type": "Text"},
      "clearing_account": {"type": "Reference", "table": "ledger_account"},
      "fees_account": {"type": "Reference", "table": "ledger_account"}}},
    "settlement": {"columns": {
      "provider": {"type": "Reference", "table": "payment_provider"}, "date": {"type": "Date"},
      "reference": {"type": "Code"},
      "state": {"type": "Enum", "values": ["open", "pending", "paid_out", "failed", "booked"], "default": "open"},
      "gross": {"type": "Amount", "default": "0.00"}, "refunds": {"type": "Amount", "default": "0.00"},
      "chargebacks": {"type": "Amount", "default": "0.00"}, "fees": {"type": "Amount", "default": "0.00"},
      "fees_vat": {"type": "Amount", "default": "0.00"}, "net": {"type": "Amount", "default": "0.00"},
      "entry": {"type": "Reference", "table": "entry"}}},
    "online_payment": {"columns": {
      "provider": {"type": "Reference", "table": "payment_provider"}, "reference": {"type": "Code"},
      "method": {"type": "Enum", "values": ["ideal", "card", "other"]},
      "state": {"type": "Enum", "values": ["open", "pending", "authorized", "paid", "failed", "cancelled", "expired",
                                           "refunded", "charged_back"], "default": "open"},
      "amount": {"type": "Amount", "required": true}, "relation": {"type": "Reference", "table": "relation"},
      "document": {"type": "AnyReference"}, "created": {"type": "Timestamp"}, "paid_on": {"type": "Timestamp"},
      "settlement": {"type": "Reference", "table": "settlement"}},
      "indexes": {"settlement": {"on": "settlement"}}},
    "payment_refund": {"columns": {
      "online_payment": {"type": "Reference", "table": "online_payment", "required": true, "parent": true},
      "amount": {"type": "Amount", "required": true},
      "state": {"type": "Enum", "values": ["pending", "refunded", "failed"], "default": "pending"},
      "date": {"type": "Date"}, "reference": {"type": "Code"}, "reason": {"type": "Text"},
      "settlement": {"type": "Reference", "table": "settlement"}},
      "indexes": {"online_payment": {"on": "online_payment"}, "settlement": {"on": "settlement"}}},
    "chargeback": {"columns": {
      "online_payment": {"type": "Reference", "table": "online_payment", "required": true, "parent": true},
      "amount": {"type": "Amount", "required": true}, "reference": {"type": "Code"},
      "settlement": {"type": "Reference", "table": "settlement"}}}
)";

// The states that the actions move from and to must be spelled as in the enums of kBankTables:
// "paid" and "refunded" for online_payment, "paid_out" and "booked" for settlement.
// import_statement works on a bank account, which has no state, and so names none. The Dutch words
// cover just two keys, so a test that asks for Dutch labels must allow for the keys that have
// English words alone.
inline const std::string kBankClient = R"(
  "client": {
    "schema": {
      "app": {"languages": ["nl", "en"]},
      "actions": {
        "import_statement": {"table": "bank_account"},
        "refund_payment": {"table": "online_payment", "from": ["paid"], "to": "refunded"},
        "book_settlement": {"table": "settlement", "from": ["paid_out"], "to": "booked"}
      },
      "reports": {"settlement_report": {}, "payments_per_method": {}}
    },
    "words": {
      "en": {"tables.online_payment": ["Online payment", "Online payments"], "tables.payment_refund": ["Refund", "Refunds"],
             "tables.chargeback": "Chargeback", "tables.settlement.fees": "Fees", "tables.settlement.fees_vat": "VAT on fees",
             "tables.settlement.net": "Net payout", "tables.online_payment.amount": "Amount",
             "tables.online_payment.method.ideal": "iDEAL", "tables.online_payment.method.card": "Card"},
      "nl": {"tables.online_payment": ["Online betaling", "Online betalingen"], "tables.settlement.fees": "Kosten"}
    }
  }
)";

// Builds the complete release text: version, server tables, the ledger fixture's tables followed
// by extra_tables, and the client part. The extra tables are pasted directly behind the last
// ledger table, so a text passed here must start with a comma, as kBankTables does, or be empty. A
// test that needs another table layout can edit a copy of kBankTables and pass that.
inline std::string bank_release_text(std::string extra_tables = kBankTables) {
  std::string tables = kBooksTables;
  const std::string settings_end = R"("result_account": {"type": "Reference", "table": "ledger_account"}}},)";
  // The three columns are spliced in behind result_account by matching the exact end of the
  // settings table. If the ledger fixture's text changes, even in its spacing, find returns npos
  // and replace throws std::out_of_range, so a mismatch stops the test instead of leaving the
  // columns out.
  tables.replace(tables.find(settings_end), settings_end.size(),
                 R"("result_account": {"type": "Reference", "table": "ledger_account"},
      "time_zone": {"type": "TimeZone"},
      "receivables_account": {"type": "Reference", "table": "ledger_account"},
      "vat_receivable_account": {"type": "Reference", "table": "ledger_account"}}},)");
  return R"({"version": "1.0",)" + kServerTables + R"("tables": {)" + tables + extra_tables + "}," + kBankClient + "}";
}

// An AnyReference column can point into more than one table, so the value carries the table's
// number next to the row's id, where ref takes the id alone. Take the table from the same books
// the value is stored in, as the number belongs to their catalogue.
inline Value any(const FoundTable& table, std::uint64_t id) { return Value::AnyReference{table.number, id}; }
inline Value serial_number(std::string_view series, std::uint64_t number) {
  return Value::SerialNumber{std::string(series), number, 4};
}
// The text goes into the cell exactly as given. Nothing is folded or checked here, so the caller
// must pass the number in its folded form, without spaces.
inline Value iban(std::string_view folded) { return Value::Checked{std::string(folded)}; }

// A release text of the test's own changes the tables, but the commit hooks remain those of
// kBankModules. This lets a test see how the same hooks act on another table layout.
struct BankBooks : Books {
  explicit BankBooks(const std::string& text = bank_release_text()) : Books(kBankModules, text) {}

  // Stores the bytes as a pending upload, as the attachment route does; their hash.
  std::string upload(std::string_view bytes) {
    auto digest = write_pending_attachment(*engine, bytes);
    // A failed write marks the test as failed but lets it run on with an empty hash. ADD_FAILURE
    // can be used in a function that returns a value, where the ASSERT macros cannot.
    if (!digest) ADD_FAILURE() << digest.error();
    return digest ? to_hex(std::span<const std::uint8_t>(*digest)) : std::string();
  }

  std::expected<boost::json::object, ApiError> import(std::uint64_t account, std::string_view file,
                                                      std::string_view more = "") {
    // The parameters are pasted together without escaping. A hex hash as upload returns it is
    // fine, but a quote or backslash in file would break the JSON. Further parameters follow
    // directly behind the file's closing quote, so more has to start with a comma: the file ab12
    // with the text , "x": 1 gives {"file": "ab12", "x": 1}.
    std::string params = R"({"file": ")" + std::string(file) + "\"" + std::string(more) + "}";
    return run("import_statement", account, params);
  }

  std::expected<boost::json::object, ApiError> report(std::string_view name, std::string_view params,
                                                      std::string_view language = "en") {
    // The report runs directly on these books and gives back its answer or its error unchanged, so
    // a test can check either. The parameters must be the text of a JSON object, {} when there are
    // none.
    return run_report(state, *engine, caller({}), language, name, logic_test::parse_object(params));
  }

  std::size_t count(std::string_view table_name) { return rows(table_name).size(); }
};

// Books with one payment provider and its ledger accounts, for the payments module.
struct Payouts : BankBooks {
  // The settings can use the accounts declared further down, because C++ initialises the base and
  // then all members before it runs this body. The base has by then opened the books that the
  // members store their rows in.
  explicit Payouts(const std::string& release_text = bank_release_text()) : BankBooks(release_text) {
    settings({{"language", text("en")},
              {"receivables_account", ref(receivables)},
              {"vat_receivable_account", ref(vat_receivable)}});
  }
  // The members are initialised in the order they are declared, and each one stores a row. The
  // provider refers to clearing and fees_ledger and must stay below them; moved above, it would
  // read ids that have not been set yet.
  std::uint64_t clearing = account("1190", "balance");
  std::uint64_t fees_ledger = account("4500", "result");
  std::uint64_t receivables = account("1300", "balance");
  std::uint64_t vat_receivable = account("1520", "balance");
  std::uint64_t general = journal("MEM", "general");
  std::uint64_t provider = insert("payment_provider", {{"name", text("Provider")},
                                                       {"clearing_account", ref(clearing)},
                                                       {"fees_account", ref(fees_ledger)}});

  // Fees are given in cents, so 150 is stored as 1.50. Gross, refunds, chargebacks and net are
  // left out on purpose of the row: what totals shows for them later comes from the column
  // defaults or from a hook, not from the test's own input. The state must be one of the
  // settlement table's choices.
  std::uint64_t settlement(i128 fees = 0, i128 fees_vat = 0, std::string_view state = "open") {
    return insert("settlement", {{"provider", ref(provider)},
                                 {"date", day("2026-03-31")},
                                 {"reference", code("PO-1")},
                                 {"state", choice("settlement", "state", state)},
                                 {"fees", cents(fees)},
                                 {"fees_vat", cents(fees_vat)}});
  }
  // Stores a paid online payment in a transaction of its own. The settlement is passed as a cell
  // rather than an id, so that a null Value can stand for a payment that belongs to no settlement
  // yet.
  std::uint64_t payment(i128 amount, Value settlement_cell, Cells more = {}) {
    FoundTable t = table("online_payment");
    auto w = write();
    std::vector<Value> values = make_row(t.table, {{"provider", ref(provider)},
                                                   {"amount", cents(amount)},
                                                   {"state", choice("online_payment", "state", "paid")},
                                                   {"settlement", std::move(settlement_cell)}});
    // These cells are set after the row is made, so they win over the ones above: a state given in
    // more replaces "paid". They have to be set before add_row, which takes the values over.
    for (const auto& [column, value] : more) set_cell(t.table, values, column, value);
    std::uint64_t id = add_row(w, t.number, std::move(values));
    auto done = commit_answer(std::move(w));
    // A refused commit fails the test, but the id is still returned. After such a failure it names
    // no stored row, so later failures in the same test may simply follow from this one.
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }
  // The settlement cell is the refund's own, so a refund can fall in another settlement than the
  // payment it belongs to, or in none. The payment must be stored first, because online_payment is
  // a required reference.
  std::uint64_t refund(i128 amount, std::uint64_t payment_id, Value settlement_cell, std::string_view state = "pending") {
    return insert("payment_refund", {{"online_payment", ref(payment_id)},
                                     {"amount", cents(amount)},
                                     {"state", choice("payment_refund", "state", state)},
                                     {"settlement", std::move(settlement_cell)}});
  }
  std::uint64_t chargeback(i128 amount, std::uint64_t payment_id, Value settlement_cell) {
    return insert("chargeback", {{"online_payment", ref(payment_id)},
                                 {"amount", cents(amount)},
                                 {"settlement", std::move(settlement_cell)}});
  }
  // gross refunds chargebacks net, as text.
  std::string totals(std::uint64_t id) {
    std::string out;
    // The order of the columns here is the order in the text. Cells of 100.00, 10.00, 0.00 and
    // 88.00 give "100.00 10.00 0.00 88.00", with one space between them and none at the ends. Each
    // column is read back from the stored row, so the text shows what the last commit left there.
    for (const char* column : {"gross", "refunds", "chargebacks", "net"}) {
      if (!out.empty()) out += " ";
      out += format_decimal(cell_decimal(cell_of("settlement", id, column)), 2, 2);
    }
    return out;
  }
};

}  // namespace tarnivel::bank_test

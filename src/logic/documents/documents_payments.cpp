/*
 * Turns payments added in a transaction into journal entries and brings the documents they touch
 * up to date. The hook first lets both document families post, then walks the touched payment
 * rows, collecting the documents they name and handing each new payment to the booking step. That
 * step resolves the document's own account, then the account and journal the money moved through,
 * and writes one balanced entry. Payment states are refreshed only after the whole walk. Nothing
 * is kept between calls: what was booked before is read back from the entries, and the first
 * refusal ends the run.
 */
#include "logic/documents/documents_payments.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_entry.h"
#include "logic/documents/documents_families.h"
#include "logic/documents/documents_posting.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"

namespace tarnivel {
namespace {

// The half of the entry that depends on the payment's kind. `bank_line` is filled only when the
// account was found through a bank line in `source`; the other routes leave it empty, so no bank
// line gets linked.
struct MoneySide {
  std::uint64_t account = 0;
  std::uint64_t journal = 0;
  std::optional<std::uint64_t> bank_line;  // the entry is linked to it
};

// The journal of the type with the account its row names; the reasons of a refusal.
std::expected<MoneySide, std::string> journal_with_account(const WriteTransaction& transaction, std::string_view type) {
  std::optional<std::uint64_t> journal = journal_of_type(transaction, type);
  if (!journal) return std::unexpected("no " + std::string(type) + " journal");
  // One reason serves three cases: no journal table, no row for the journal, or an empty account
  // on it.
  const std::string unnamed = "the " + std::string(type) + " journal names no account";
  std::optional<FoundTable> journals = find_table(transaction.catalogue().tables, "journal");
  std::optional<Row> row = journals ? transaction.get_row(journals->number, *journal) : std::nullopt;
  if (!row) return std::unexpected(unnamed);
  std::optional<std::uint64_t> account = reference_id(cell(journals->table, *row, "account"));
  if (!account) return std::unexpected(unnamed);
  return MoneySide{*account, *journal, std::nullopt};
}

// Where the money of the payment went: none when its kind books nothing; the reason of a
// refusal on `kind`.
std::expected<std::optional<MoneySide>, std::string> money_side(const WriteTransaction& transaction,
                                                                const Table& payments, const Row& payment,
                                                                std::string_view kind) {
  const Value& source = cell(payments, payment, "source");
  const auto* source_row = source.get_if<Value::AnyReference>();
  if (kind == "bank") {
    std::optional<FoundTable> bank_lines = find_table(transaction.catalogue().tables, "bank_line");
    // The source may point into different tables, so its table number is compared before the id is
    // used as a bank line's.
    if (source_row && bank_lines && source_row->table == bank_lines->number) {
      if (std::optional<BankLineAccount> found = bank_line_account(transaction, source_row->id))
        return MoneySide{found->account, found->journal, source_row->id};
    }
    // Also reached when `source` is a bank line whose account or journal cannot be resolved. The
    // payment is then booked through the bank journal, and that line is not linked to the entry.
    return journal_with_account(transaction, "bank");
  }
  if (kind == "cash") return journal_with_account(transaction, "cash");
  if (kind == "private" || kind == "rounding" || kind == "settlement") {
    MoneySide side;
    if (kind == "settlement") {
      if (source_row == nullptr) return std::unexpected("a settlement names the document it is settled against");
      // None also comes back when the settings name no account for the other document's family, so
      // that case gets the same refusal.
      std::optional<PaidDocument> other = document_of_payment(transaction, source_row->table, source_row->id);
      if (!other) return std::unexpected("a settlement is against a sales or a purchase document");
      side.account = other->account;
    } else {
      // The kind is part of the column name: "private" reads `private_account`. Renaming a choice
      // or a settings column breaks the pair.
      const std::string column = std::string(kind) + "_account";
      std::optional<std::uint64_t> account = settings_reference(transaction, column);
      if (!account) return std::unexpected("the settings name no " + column);
      side.account = *account;
    }
    std::optional<std::uint64_t> journal = journal_of_type(transaction, "general");
    if (!journal) return std::unexpected("no general journal");
    side.journal = *journal;
    return side;
  }
  // An empty value, not an error: the caller books nothing and refuses nothing.
  return std::optional<MoneySide>();
}

// Books the new payment; the documents it names are recomputed by the caller.
std::expected<void, EngineError> book_payment(WriteTransaction& transaction, const FoundTable& payments,
                                              const Row& payment) {
  const Table& table = payments.table;
  std::optional<std::string_view> kind = enum_choice_of(table, payment.values, "kind");
  if (!kind || *kind == "none") return {};
  // Within one commit a new payment stays absent from the committed view, so a second run gets
  // here again. The entry that has the payment as its source is what stops a double booking.
  if (std::optional<FoundTable> entries = table_having_columns(transaction.catalogue().tables, "entry", {"source"})) {
    const Value key[] = {Value::AnyReference{payments.number, payment.id}};
    if (!ids_by_index(transaction, *entries, "source", key).empty()) return {};
  }
  const auto* paid = cell(table, payment, "document").get_if<Value::AnyReference>();
  if (paid == nullptr) return {};
  std::optional<PaidDocument> document = document_of_payment(transaction, paid->table, paid->id);
  if (!document)
    return std::unexpected(
        invalid_cell(payments, payment.id, "document", "a payment settles a sales or a purchase document"));

  // Three outcomes: a reason becomes a refusal on `kind`, an empty side ends without an entry, and
  // a filled side is booked.
  auto side = money_side(transaction, table, payment, *kind);
  if (!side) return std::unexpected(invalid_cell(payments, payment.id, "kind", std::move(side.error())));
  if (!*side) return {};

  const i128 amount = document->family->signed_amount(cell_decimal(cell(table, payment, "amount")));
  const auto* dated = cell(table, payment, "date").get_if<Value::Date>();
  const std::int32_t date = dated ? dated->day : today_of(transaction);

  // Stays null when the document's number yields no text; the payment is booked all the same.
  Value number_text;
  if (std::optional<FoundTable> documents = find_table(transaction.catalogue().tables, document->family->document_table)) {
    if (std::optional<Row> row = transaction.get_row(documents->number, paid->id)) {
      if (std::optional<std::string> text = serial_number_text(cell(documents->table, *row, "number")))
        number_text = Value::Text{std::move(*text)};
    }
  }

  // The two amounts cancel out. A payment of 100.00 gives +100.00 on the money side and -100.00 on
  // the receivable account for a sale, and -100.00 and +100.00 on the payable account for a
  // purchase.
  std::vector<EntryLine> lines(2);
  lines[0].account = (*side)->account;
  lines[0].amount = amount;
  lines[1].account = document->account;
  lines[1].amount = -amount;
  // Read before the call below, which moves the party away; as an argument of that call it could
  // be evaluated after the move.
  Value description = party_name(transaction, document->party);
  std::optional<std::uint64_t> entry =
      book_entry(transaction, (*side)->journal, date, std::move(description),
                 Value::AnyReference{payments.number, payment.id}, std::move(document->party),
                 std::move(number_text), std::move(lines));

  // A bank line that already names an entry keeps it, so when several payments share one line the
  // first booked holds the link.
  if (entry && (*side)->bank_line) {
    std::optional<FoundTable> bank_lines = table_having_columns(transaction.catalogue().tables, "bank_line", {"entry"});
    if (bank_lines) {
      std::optional<Row> line = transaction.get_row(bank_lines->number, *(*side)->bank_line);
      if (line && cell(bank_lines->table, *line, "entry").is_null())
        set_row_column(transaction, *bank_lines, line->id, "entry", Value::Reference{*entry});
    }
  }
  return {};
}

}  // namespace

std::expected<void, EngineError> post_documents_and_payments(WriteTransaction& transaction) {
  if (auto done = post_document(transaction, SALES_FAMILY); !done) return done;
  if (auto done = post_document(transaction, PURCHASE_FAMILY); !done) return done;

  std::optional<FoundTable> payments =
      table_having_columns(transaction.catalogue().tables, "payment", {"document", "amount", "kind", "date"});
  if (!payments) return {};

  // A set, so an invoice with three touched payments is updated once.
  std::set<std::pair<std::uint32_t, std::uint64_t>> affected;
  // Opened at the first touched payment; a transaction without any never needs it.
  std::optional<ReadTransaction> committed;
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table != payments->number) continue;
    if (!committed) committed = transaction.committed_view();
    std::optional<Row> now = transaction.get_row(pair.table, pair.id);
    std::optional<Row> before = committed->get_row(pair.table, pair.id);
    // Both versions count. A payment moved from invoice 7 to invoice 9 changes what is open on
    // both, a deleted one has only its earlier version, and one added and removed in the same
    // transaction has neither.
    for (const std::optional<Row>* version : {&now, &before}) {
      if (!*version) continue;
      if (const auto* paid = cell(payments->table, **version, "document").get_if<Value::AnyReference>())
        affected.emplace(paid->table, paid->id);
    }
    // A changed payment is not booked again; it only marks its documents for the update below.
    if (now && !before) {
      if (auto done = book_payment(transaction, *payments, *now); !done) return done;
    }
  }

  const std::vector<Table>& tables = transaction.catalogue().tables;
  // Runs after all bookings, so each document is updated with every new payment in place. A pair
  // from a table of neither family matches nothing and is passed over.
  for (const auto& [table, id] : affected) {
    for (const DocumentFamily* family : {&SALES_FAMILY, &PURCHASE_FAMILY}) {
      std::optional<FoundTable> documents = find_table(tables, family->document_table);
      if (documents && documents->number == table)
        if (auto done = update_payment_state(transaction, *family, *documents, id); !done) return done;
    }
  }
  return {};
}

// The table number picks the family. Once it matches, a missing row or settings account ends the
// search with none, as the other family cannot own that row. The booking uses this for the paid
// document and, in a settlement, for the one it is settled against.
std::optional<PaidDocument> document_of_payment(const RowSource& source, std::uint32_t table, std::uint64_t id) {
  for (const DocumentFamily* family : {&SALES_FAMILY, &PURCHASE_FAMILY}) {
    std::optional<FoundTable> documents = find_table(source.catalogue().tables, family->document_table);
    if (!documents || documents->number != table) continue;
    std::optional<Row> row = source.get_row(table, id);
    if (!row) return std::nullopt;
    std::optional<std::uint64_t> account = settings_reference(source, family->account_setting);
    if (!account) return std::nullopt;
    return PaidDocument{family, *account, clone_value(cell(documents->table, *row, family->party_column))};
  }
  return std::nullopt;
}

// Walks from the bank line to its statement and on to the bank account, giving up at the first
// gap.
std::optional<BankLineAccount> bank_line_account(const RowSource& source, std::uint64_t bank_line) {
  const std::vector<Table>& tables = source.catalogue().tables;
  std::optional<FoundTable> lines = find_table(tables, "bank_line");
  std::optional<FoundTable> statements = find_table(tables, "bank_statement");
  std::optional<FoundTable> accounts = find_table(tables, "bank_account");
  if (!lines || !statements || !accounts) return std::nullopt;
  std::optional<Row> line = source.get_row(lines->number, bank_line);
  if (!line) return std::nullopt;
  std::optional<std::uint64_t> statement_id = reference_id(cell(lines->table, *line, "statement"));
  std::optional<Row> statement = statement_id ? source.get_row(statements->number, *statement_id) : std::nullopt;
  if (!statement) return std::nullopt;
  std::optional<std::uint64_t> account_id = reference_id(cell(statements->table, *statement, "bank_account"));
  std::optional<Row> account = account_id ? source.get_row(accounts->number, *account_id) : std::nullopt;
  if (!account) return std::nullopt;
  std::optional<std::uint64_t> ledger_account = reference_id(cell(accounts->table, *account, "account"));
  std::optional<std::uint64_t> journal = reference_id(cell(accounts->table, *account, "journal"));
  // Both are needed: a bank account with a ledger account but no journal counts as unresolved,
  // which sends `money_side` to the journal of type bank.
  if (!ledger_account || !journal) return std::nullopt;
  return BankLineAccount{*ledger_account, *journal};
}

}  // namespace tarnivel

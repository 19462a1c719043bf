#include "logic/documents/documents_posting.h"

#include <set>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_defaults.h"
#include "logic/documents/documents_entry.h"
#include "logic/documents/documents_families.h"
#include "logic/documents/documents_lines.h"
#include "logic/ledger/journal_entries.h"
#include "logic/ledger/ledger_reversal.h"

namespace tarnivel {
namespace {

bool qualifies_for_posting(const DocumentFamily& family, const Table& documents, const Row& document) {
  if (!has_column(documents, "entry") || !cell(documents, document, "entry").is_null()) return false;
  if (!document_counts(family, documents, document.values)) return false;
  std::optional<std::string_view> state = enum_choice_of(documents, document.values, "state");
  return state && family.is_counted_state(*state);
}

// Reverses the entry of a voided document, once: a void document counts for nothing, so
// its entry may not stay in the ledger either, for sales as for purchases.
std::expected<void, EngineError> reverse_voided(WriteTransaction& transaction, const FoundTable& documents,
                                                const Row& document) {
  if (!is_choice(documents.table, document.values, "state", "void")) return {};
  const auto* entry = cell(documents.table, document, "entry").get_if<Value::Reference>();
  if (entry == nullptr || entry_is_reversed(transaction, entry->id)) return {};
  // On the document's own date, or, when that period is closed, on the first open day
  // after it: a void must not be refused because the books of its month were closed.
  const auto* dated = cell(documents.table, document, "date").get_if<Value::Date>();
  const std::int32_t on = dated ? first_open_date(transaction, dated->day) : today_of(transaction);
  if (!reverse_entry(transaction, entry->id, on))
    return std::unexpected(invalid_cell(documents, document.id, "entry", "the entry cannot be reversed"));
  return {};
}


// A document's row over its steps (totals, defaults, number, entry, payment state): the
// steps change the row held here, and it is written back either after each step or once
// after the last. Once is for a document this
// transaction wrote itself: its write has its place among the pending writes already,
// so only its final cells count. A document reached through its lines alone is written
// after each step, so that its first write takes the place it always took.
struct HeldDocument {
  WriteTransaction& transaction;
  const FoundTable& documents;
  Row stored;
  Row held;  // the row as the steps have changed it
  bool once;

  HeldDocument(WriteTransaction& transaction, const FoundTable& documents, Row row, bool once)
      : transaction(transaction), documents(documents), stored(std::move(row)), held(stored), once(once) {}

  void after_step() {
    if (once) return;
    write_row_if_changed(transaction, documents, stored, held.values);
    if (std::optional<Row> now = transaction.get_row(documents.number, stored.id)) stored = std::move(*now);
    held = stored;
  }
  void finish() { write_row_if_changed(transaction, documents, stored, std::move(held.values)); }
};

// The steps of each touched document, in order; the first refusal met.
std::expected<void, EngineError> post_touched(WriteTransaction& transaction, const DocumentFamily& family,
                                              const FoundTable& documents, const FoundTable& lines,
                                              const std::set<std::uint64_t>& touched_documents,
                                              const std::set<std::uint64_t>& written_documents,
                                              const std::set<std::uint64_t>& to_total, DraftCounter& drafts) {
  for (std::uint64_t id : touched_documents) {
    const bool once = written_documents.contains(id);
    if (!once && to_total.contains(id)) {
      if (auto done = total_document(transaction, documents, lines, id); !done) return done;
    }
    std::optional<Row> stored = transaction.get_row(documents.number, id);
    if (!stored) continue;
    HeldDocument document(transaction, documents, std::move(*stored), once);
    if (once && to_total.contains(id)) {
      if (auto done = set_document_totals(transaction, documents, lines, document.held); !done) return done;
    }
    fill_document_defaults(transaction, family, documents, document.held.values, drafts);
    document.after_step();
    if (auto done = number_document(transaction, family, documents, document.held); !done) return done;
    document.after_step();
    if (qualifies_for_posting(family, documents.table, document.held)) {
      if (auto done = book_document_entry(transaction, family, documents, lines, document.held); !done) return done;
      document.after_step();
    }
    if (auto done = reverse_voided(transaction, documents, document.held); !done) return done;
    if (auto done = set_payment_state(transaction, family, documents, document.held); !done) return done;
    document.finish();
  }
  return {};
}

}  // namespace

std::expected<void, EngineError> post_document(WriteTransaction& transaction, const DocumentFamily& family) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> documents =
      table_having_columns(tables, family.document_table, {"state", "date", "net", "vat", "gross"});
  std::optional<FoundTable> lines = table_having_columns(tables, family.line_table, {"document", "net", "vat", "vat_code"});
  if (!documents || !lines) return {};

  std::set<std::uint64_t> touched_documents;
  std::set<std::uint64_t> written_documents;  // with a pending write of their own
  std::set<std::uint64_t> to_total;
  // Ids, not rows: a transaction may touch more lines than are worth holding decoded at once.
  std::vector<std::uint64_t> to_recompute;
  std::optional<ReadTransaction> committed;
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table != documents->number && pair.table != lines->number) continue;
    if (!committed) committed = transaction.committed_view();
    std::optional<Row> before = committed->get_row(pair.table, pair.id);
    if (pair.table == documents->number) {
      touched_documents.insert(pair.id);
      written_documents.insert(pair.id);
      if (!before) to_total.insert(pair.id);
      continue;
    }
    std::optional<Row> now = transaction.get_row(pair.table, pair.id);
    for (const std::optional<Row>* version : {&now, &before}) {
      if (!*version) continue;
      if (const auto* parent = cell(lines->table, **version, "document").get_if<Value::Reference>()) {
        touched_documents.insert(parent->id);
        to_total.insert(parent->id);
      }
    }
    if (now) to_recompute.push_back(pair.id);
  }
  if (touched_documents.empty()) return {};

  for (std::uint64_t id : to_recompute) {
    std::optional<Row> line = transaction.get_row(lines->number, id);
    if (!line) continue;
    const auto* parent = cell(lines->table, *line, "document").get_if<Value::Reference>();
    if (parent == nullptr) continue;
    std::optional<Row> document = transaction.get_row(documents->number, parent->id);
    if (!document) continue;
    if (auto done = recompute_document_line(transaction, family, *lines, *line, documents->table, *document); !done)
      return done;
  }

  DraftCounter drafts(transaction);
  auto done = post_touched(transaction, family, *documents, *lines, touched_documents, written_documents, to_total, drafts);
  drafts.flush();
  return done;
}

}  // namespace tarnivel

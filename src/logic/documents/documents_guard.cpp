#include "logic/documents/documents_guard.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_families.h"

namespace tarnivel {
namespace {

constexpr std::array<std::string_view, 12> kFrozenColumns = {
    "type",     "date", "performance_date", "addressee", "client", "supplier",
    "currency", "net",  "vat",              "gross",     "number", "draft_number",
};

// Quantities of a line that follow what happens to its goods after the booking: the
// delivery of a sent invoice raises `delivered`, an invoice made from an order raises the
// order line's `invoiced`. Every other cell of a posted document's line is what was
// booked and stays as it is.
constexpr std::array<std::string_view, 2> kDerivedLineColumns = {"delivered", "invoiced"};

// Whether two versions of a line agree in every cell but the derived quantities (whose
// positions in the line table are `derived`).
bool same_booked_cells(const std::vector<Value>& before, const std::vector<Value>& now,
                       const std::vector<std::size_t>& derived) {
  if (before.size() != now.size()) return false;
  for (std::size_t i = 0; i < before.size(); ++i)
    if (before[i] != now[i] && std::find(derived.begin(), derived.end(), i) == derived.end()) return false;
  return true;
}

// The document's state word when it was posted before the transaction; none when it was
// not (or did not exist).
std::optional<std::string> posted_state(const RowReader& committed, const DocumentFamily& family,
                                        const FoundTable& documents, std::uint64_t id) {
  std::optional<Row> before = committed.get_row(documents.number, id);
  if (!before) return std::nullopt;
  if (family.is_sales() && !document_counts(family, documents.table, before->values)) return std::nullopt;
  std::optional<std::string_view> state = enum_choice_of(documents.table, before->values, "state");
  if (state && *state == family.draft_state) return std::nullopt;
  // A state cell that names no choice still leaves the draft state; it has no word.
  return std::string(state.value_or(""));
}

// Whether a document posted in state `before` may be in state `after` (none: no choice).
bool posted_state_may_become(const DocumentFamily& family, std::string_view before,
                             std::optional<std::string_view> after) {
  if (after == before) return true;
  if (!after || before == "void") return false;
  return family.is_counted_state(*after) || *after == "void";
}

std::expected<void, EngineError> guard_family(const WriteTransaction& transaction, const RowReader& committed,
                                              const DocumentFamily& family, const FamilyTables& tables,
                                              const TouchedRows& touched) {
  const FoundTable& documents = tables.documents;
  const FoundTable& lines = tables.lines;
  std::vector<std::size_t> derived;
  for (std::string_view column : kDerivedLineColumns)
    if (std::optional<std::size_t> at = visible_column_position(lines.table, column)) derived.push_back(*at);
  for (const TableRowId& pair : touched) {
    if (pair.table == documents.number) {
      std::optional<std::string> state = posted_state(committed, family, documents, pair.id);
      std::optional<Row> before = committed.get_row(pair.table, pair.id);
      std::optional<Row> now = transaction.get_row(pair.table, pair.id);
      if (!state) {
        // A quote or an order out of its draft state holds a number of its own type's
        // series: made an invoice it would be booked under that number, outside the
        // invoices' unbroken series. It is converted into an invoice instead.
        if (!before || !now) continue;
        std::optional<std::string_view> was = enum_choice_of(documents.table, before->values, "state");
        if (was && *was == family.draft_state) continue;
        if (are_values_equal(cell(documents.table, *before, "type"), cell(documents.table, *now, "type"))) continue;
        return std::unexpected(EngineError::Frozen{pair.table, pair.id, std::string(was.value_or(""))});
      }
      bool changed = !now || !posted_state_may_become(family, *state, enum_choice_of(documents.table, now->values, "state"));
      for (std::size_t i = 0; !changed && i < kFrozenColumns.size(); ++i)
        changed = !are_values_equal(cell(documents.table, *before, kFrozenColumns[i]),
                                    cell(documents.table, *now, kFrozenColumns[i]));
      if (changed) return std::unexpected(EngineError::Frozen{pair.table, pair.id, std::move(*state)});
    } else if (pair.table == lines.number) {
      std::optional<Row> before = committed.get_row(pair.table, pair.id);
      std::optional<Row> now = transaction.get_row(pair.table, pair.id);
      for (const std::optional<Row>* version : {&before, &now}) {
        if (!*version) continue;
        const auto* parent = cell(lines.table, **version, "document").get_if<Value::Reference>();
        if (parent == nullptr) continue;
        std::optional<std::string> state = posted_state(committed, family, documents, parent->id);
        if (!state) continue;
        if (before && now && same_booked_cells(before->values, now->values, derived)) break;
        return std::unexpected(EngineError::Frozen{pair.table, pair.id, std::move(*state)});
      }
    }
  }
  return {};
}

}  // namespace

std::expected<void, EngineError> refuse_changes_to_posted(WriteTransaction& transaction) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  const TouchedRows touched = transaction.touched_rows();
  std::vector<std::pair<const DocumentFamily*, FamilyTables>> families;
  for (const DocumentFamily* family : {&SALES_FAMILY, &PURCHASE_FAMILY}) {
    if (std::optional<FamilyTables> found = family_tables(tables, *family)) families.emplace_back(family, *found);
  }
  std::optional<FoundTable> payments = find_table(tables, "payment");
  std::optional<FoundTable> entries = table_having_columns(tables, "entry", {"source"});
  if (!entries) payments.reset();

  // Most commits touch none of these tables: they need no snapshot of the committed state.
  auto guarded = [&](const TableRowId& pair) {
    for (const auto& [family, found] : families)
      if (pair.table == found.documents.number || pair.table == found.lines.number) return true;
    return payments && pair.table == payments->number;
  };
  if (std::none_of(touched.begin(), touched.end(), guarded)) return {};
  const ReadTransaction committed = transaction.committed_view();

  for (const auto& [family, found] : families) {
    if (auto done = guard_family(transaction, committed, *family, found, touched); !done) return done;
  }

  if (!payments) return {};
  for (const TableRowId& pair : touched) {
    if (pair.table != payments->number) continue;
    std::optional<Row> before = committed.get_row(pair.table, pair.id);
    if (!before) continue;
    const Value key[] = {Value::AnyReference{payments->number, pair.id}};
    bool booked_before = false;
    for (std::uint64_t entry : ids_by_index(transaction, *entries, "source", key))
      booked_before = booked_before || committed.get_row(entries->number, entry).has_value();
    if (!booked_before) continue;
    std::optional<Row> now = transaction.get_row(pair.table, pair.id);
    if (!now || now->values != before->values)
      return std::unexpected(EngineError::Frozen{pair.table, pair.id, "posted"});
  }
  return {};
}

bool is_final_or_reversed(const Table& table, const std::vector<Value>& values) {
  return is_choice(table, values, "state", "final") || is_choice(table, values, "state", "reversed");
}

}  // namespace tarnivel

#include "logic/property/secondhand_purchases.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/common/row_filters.h"
#include "logic/documents/secondhand_margin.h"
#include "logic/ledger/ledger_reversal.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

void number_and_stamp(WriteTransaction& transaction, const TouchedRows& touched) {
  auto purchases = table_having_columns(transaction.catalogue().tables, "secondhand_purchase",
                                        {"number", "date", "registered"});
  if (!purchases) return;
  for (std::uint64_t id : touched_ids_of_table(touched, purchases->number, transaction)) {
    std::optional<Row> purchase = transaction.get_row(purchases->number, id);
    if (!purchase) continue;
    const auto* date = cell(purchases->table, *purchase, "date").get_if<Value::Date>();
    number_row(transaction, *purchases, id, "OPK", date ? std::optional(date->day) : std::nullopt);
    if (cell(purchases->table, *purchase, "registered").is_null())
      set_row_column(transaction, *purchases, id, "registered", now_value());
  }
}

struct SaleTables {
  FoundTable documents;
  FoundTable lines;
  FoundTable ledger_lines;
  FoundTable purchases;
};

// Records the sale on the article unless a sale was recorded on it before.
void record_sale(WriteTransaction& transaction, const SaleTables& tables, const Row& purchase, const Row& document,
                 i128 price, std::int32_t sold_on) {
  const Table& table = tables.purchases.table;
  if (!is_choice(table, purchase.values, "state", "in_stock") && !cell(table, purchase, "sold").is_null()) return;
  std::vector<Value> values = purchase.values;
  set_cell(table, values, "state", enum_value(table, "state", "sold"));
  set_cell(table, values, "sold", Value::Date{sold_on});
  set_cell(table, values, "sale_price", Value::Amount{price});
  set_cell(table, values, "buyer", cell(tables.documents.table, document, "addressee"));
  set_cell(table, values, "invoice", Value::Reference{document.id});
  write_row_if_changed(transaction, tables.purchases, purchase.id, std::move(values));
}

// Records a credit (a line of a negative amount) on the article it sold: its sale price
// is lowered by it, and a sale credited in full is undone: the article is back in the
// margin stock, as it was before it was sold.
std::optional<std::string> record_credit(WriteTransaction& transaction, const SaleTables& tables,
                                         const Row& purchase, i128 sold_for, i128 amount, std::int32_t credited_on) {
  const Table& table = tables.purchases.table;
  if (!is_choice(table, purchase.values, "state", "sold")) return std::nullopt;
  const std::optional<i128> left = checked_add(sold_for, amount);
  if (!left) return "too large";
  std::vector<Value> values = purchase.values;
  if (*left > 0) {
    set_cell(table, values, "sale_price", Value::Amount{*left});
    write_row_if_changed(transaction, tables.purchases, purchase.id, std::move(values));
    return std::nullopt;
  }
  set_cell(table, values, "state", enum_value(table, "state", "in_stock"));
  for (std::string_view column : {"sold", "sale_price", "buyer", "invoice"}) set_cell(table, values, column, Value());
  write_row_if_changed(transaction, tables.purchases, purchase.id, std::move(values));
  return return_to_margin_stock(transaction, tables.purchases, purchase.id, credited_on);
}

std::expected<void, EngineError> handle_document(WriteTransaction& transaction, const SaleTables& tables,
                                                 const Row& document) {
  const Table& documents = tables.documents.table;
  std::optional<std::uint64_t> entry = reference_id(cell(documents, document, "entry"));
  if (!entry) return {};
  if (std::optional<Row> before = transaction.read_row_at_snapshot(tables.documents.number, document.id);
      before && !cell(documents, *before, "entry").is_null())
    return {};

  const Table& ledger = tables.ledger_lines.table;
  const std::array<Value, 1> entry_key{Value::Reference{*entry}};
  // The entry's lines as they stand before this document's first sale is recorded: read
  // when a line turns out to sell a purchase, which most documents have none of.
  std::vector<Row> candidates;
  bool candidates_read = false;
  std::int64_t ledger_count = 0;
  std::int64_t splits = 0;

  std::vector<std::uint64_t> line_ids = ids_referring_to(transaction, tables.lines, "document", document.id);
  std::int32_t sold_on = today_of(transaction);
  if (const auto* date = cell(documents, document, "date").get_if<Value::Date>()) sold_on = date->day;

  const Table& lines = tables.lines.table;
  for (std::uint64_t line_id : line_ids) {
    std::optional<Row> line = transaction.get_row(tables.lines.number, line_id);
    if (!line) continue;
    std::optional<Row> purchase = find_secondhand_purchase(transaction, lines, line->values);
    if (!purchase) continue;
    if (!candidates_read) {
      candidates = transaction.get_rows(tables.ledger_lines.number,
                                        ids_by_index(transaction, tables.ledger_lines, "entry", entry_key));
      ledger_count = static_cast<std::int64_t>(candidates.size());
      candidates_read = true;
    }
    const i128 net = cell_decimal(cell(lines, *line, "net"));
    const std::optional<i128> amount = checked_add(net, cell_decimal(cell(lines, *line, "vat")));
    // The part of the line that is no margin: what the margin, a loss counted as nil,
    // does not take of it. For a sale above the purchase price that is the purchase
    // price; for one at a loss the whole price.
    const i128 sold_for = amount ? sale_credited(tables.purchases.table, *purchase, *amount) : 0;
    const i128 price = cell_decimal(cell(tables.purchases.table, *purchase, "price"));
    // Under the global method a line holds no margin of its own: its whole amount is
    // booked without VAT code, and the period's margin VAT is settled when it closes.
    const bool global = is_choice(lines, line->values, "margin_method", "global");
    const std::optional<i128> margin =
        global ? std::optional<i128>(0) : amount ? margin_change(sold_for, *amount, price) : std::nullopt;
    const std::optional<i128> no_margin = margin ? checked_sub(*amount, *margin) : std::nullopt;
    if (!no_margin) return std::unexpected(invalid_cell(tables.lines, line_id, "net", "too large"));

    std::optional<std::string> refused;
    if (*amount < 0) {
      refused = record_credit(transaction, tables, *purchase, sold_for, *amount, sold_on);
    } else {
      record_sale(transaction, tables, *purchase, document, *amount, sold_on);
      refused = post_margin_stock_entry(transaction, tables.purchases, purchase->id, sold_on);
    }
    if (refused) return std::unexpected(invalid_cell(tables.lines, line_id, "secondhand", std::move(*refused)));

    const Value& description = cell(lines, *line, "description");
    auto match = std::find_if(candidates.begin(), candidates.end(), [&](const Row& candidate) {
      return cell_decimal(cell(ledger, candidate, "amount")) == -net &&
             are_values_equal(cell(ledger, candidate, "description"), description) &&
             !cell(ledger, candidate, "vat_code").is_null();
    });
    if (match == candidates.end()) continue;
    const std::optional<i128> margin_part = checked_sub(*no_margin, net);
    const std::optional<i128> rest = checked_sub(0, *no_margin);
    if (!margin_part || !rest) return std::unexpected(invalid_cell(tables.lines, line_id, "net", "too large"));
    const Row revenue = std::move(*match);
    candidates.erase(match);
    set_row_column(transaction, tables.ledger_lines, revenue.id, "amount", Value::Amount{*margin_part});
    std::vector<Value> copy = revenue.values;
    set_cell(ledger, copy, "position", Value::Integer{ledger_count + ++splits});
    set_cell(ledger, copy, "amount", Value::Amount{*rest});
    set_cell(ledger, copy, "vat_code", Value());
    set_cell(ledger, copy, "vat_amount", Value());
    add_row(transaction, tables.ledger_lines.number, std::move(copy));
  }
  return {};
}

// Takes back what a voided sale recorded on its article: the article is in the margin
// stock again, unsold, and its purchase value goes back into that stock.
std::optional<std::string> unrecord_sale(WriteTransaction& transaction, const SaleTables& tables, const Row& purchase,
                                         std::uint64_t document, std::int32_t on) {
  const Table& table = tables.purchases.table;
  if (!is_choice(table, purchase.values, "state", "sold") || reference_id(cell(table, purchase, "invoice")) != document)
    return std::nullopt;
  std::vector<Value> values = purchase.values;
  set_cell(table, values, "state", enum_value(table, "state", "in_stock"));
  for (std::string_view column : {"sold", "sale_price", "buyer", "invoice"}) set_cell(table, values, column, Value());
  write_row_if_changed(transaction, tables.purchases, purchase.id, std::move(values));
  return return_to_margin_stock(transaction, tables.purchases, purchase.id, on);
}

// Takes back what a voided credit (a line of a negative amount) recorded on the article:
// a part credited goes back onto its sale price; a sale credited in full stands again
// as the credited invoice made it (sold on its date to its addressee for the amount
// credited) and its purchase value leaves the margin stock again. An article sold again
// since the credit cannot have its first sale back: refused.
std::optional<std::string> unrecord_credit(WriteTransaction& transaction, const SaleTables& tables,
                                           const Row& purchase, const Row& credit_note, i128 amount, std::int32_t on) {
  const Table& table = tables.purchases.table;
  const Table& documents = tables.documents.table;
  const std::optional<std::uint64_t> origin = reference_id(cell(documents, credit_note, "origin"));
  const std::optional<i128> credited = checked_sub(0, amount);
  if (!credited) return "too large";
  std::vector<Value> values = purchase.values;
  if (is_choice(table, purchase.values, "state", "sold")) {
    if (origin && reference_id(cell(table, purchase, "invoice")) != origin) return "the article was sold again";
    const std::optional<i128> restored = checked_add(cell_decimal(cell(table, purchase, "sale_price")), *credited);
    if (!restored) return "too large";
    set_cell(table, values, "sale_price", Value::Amount{*restored});
    write_row_if_changed(transaction, tables.purchases, purchase.id, std::move(values));
    return std::nullopt;
  }
  if (!origin || !cell(table, purchase, "sold").is_null()) return std::nullopt;
  std::optional<Row> invoice = transaction.get_row(tables.documents.number, *origin);
  if (!invoice) return std::nullopt;
  const auto* sold_on = cell(documents, *invoice, "date").get_if<Value::Date>();
  set_cell(table, values, "state", enum_value(table, "state", "sold"));
  set_cell(table, values, "sold", sold_on ? Value(*sold_on) : Value());
  set_cell(table, values, "sale_price", Value::Amount{*credited});
  set_cell(table, values, "buyer", cell(documents, *invoice, "addressee"));
  set_cell(table, values, "invoice", Value::Reference{*origin});
  write_row_if_changed(transaction, tables.purchases, purchase.id, std::move(values));
  return post_margin_stock_entry(transaction, tables.purchases, purchase.id, on);
}

// A posted document voided in this commit undoes on each article its lines name what
// its posting recorded there, on the document's date or the first open day after it, as
// its entry's reversal is dated.
std::expected<void, EngineError> handle_void(WriteTransaction& transaction, const SaleTables& tables,
                                             const Row& document) {
  const Table& documents = tables.documents.table;
  std::optional<Row> before = transaction.read_row_at_snapshot(tables.documents.number, document.id);
  if (!before || cell(documents, *before, "entry").is_null()) return {};
  const auto* dated = cell(documents, document, "date").get_if<Value::Date>();
  const std::int32_t on = dated ? first_open_date(transaction, dated->day) : today_of(transaction);
  const Table& lines = tables.lines.table;
  for (std::uint64_t line_id : ids_referring_to(transaction, tables.lines, "document", document.id)) {
    std::optional<Row> line = transaction.get_row(tables.lines.number, line_id);
    if (!line) continue;
    std::optional<Row> purchase = find_secondhand_purchase(transaction, lines, line->values);
    if (!purchase) continue;
    const std::optional<i128> amount =
        checked_add(cell_decimal(cell(lines, *line, "net")), cell_decimal(cell(lines, *line, "vat")));
    if (!amount) return std::unexpected(invalid_cell(tables.lines, line_id, "net", "too large"));
    std::optional<std::string> refused = *amount < 0
                                             ? unrecord_credit(transaction, tables, *purchase, document, *amount, on)
                                             : unrecord_sale(transaction, tables, *purchase, document.id, on);
    if (refused) return std::unexpected(invalid_cell(tables.lines, line_id, "secondhand", std::move(*refused)));
  }
  return {};
}

// A period closed in this commit has the margin VAT of the global method booked in it,
// as far as it was not booked at an earlier close: from then on the period takes no
// change, so its figures are final.
std::expected<void, EngineError> settle_closed_periods(WriteTransaction& transaction, const TouchedRows& touched) {
  auto periods = table_having_columns(transaction.catalogue().tables, "period", {"closed"});
  if (!periods) return {};
  for (std::uint64_t id : touched_ids_of_table(touched, periods->number, transaction)) {
    std::optional<Row> now = transaction.get_row(periods->number, id);
    if (!now || cell(periods->table, *now, "closed") != Value(Value::Boolean{true})) continue;
    std::optional<Row> before = transaction.read_row_at_snapshot(periods->number, id);
    if (before && cell(periods->table, *before, "closed") == Value(Value::Boolean{true})) continue;
    if (std::optional<std::string> refused = settle_global_margin(transaction, id))
      return std::unexpected(invalid_cell(*periods, id, "closed", std::move(*refused)));
  }
  return {};
}

}  // namespace

std::expected<void, EngineError> secondhand_derive_on_commit(WriteTransaction& transaction) {
  const TouchedRows touched = transaction.touched_rows();
  number_and_stamp(transaction, touched);

  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto documents = find_table(tables, "sales_document");
  auto lines = table_having_columns(tables, "sales_line", {"secondhand"});
  auto ledger_lines = find_table(tables, "ledger_line");
  auto purchases = find_table(tables, "secondhand_purchase");
  if (!documents || !lines || !ledger_lines || !purchases) return {};
  // A document's lines sell only articles that exist: without any, nothing is sold.
  if (!table_holds_rows(transaction, purchases->number)) return {};
  const SaleTables sale{*documents, *lines, *ledger_lines, *purchases};
  // Each touched document read once: the touched rows as they are after the numbering.
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table != documents->number) continue;
    std::optional<Row> document = transaction.get_row(documents->number, pair.id);
    if (!document) continue;
    if (auto handled = handle_document(transaction, sale, *document); !handled) return handled;
    if (voided_in(transaction, *documents, *document))
      if (auto undone = handle_void(transaction, sale, *document); !undone) return undone;
  }
  return settle_closed_periods(transaction, touched);
}

}  // namespace tarnivel

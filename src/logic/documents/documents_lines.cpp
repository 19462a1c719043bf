#include "logic/documents/documents_lines.h"
#include "types/decimal.h"

#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_families.h"
#include "logic/documents/secondhand_margin.h"
#include "logic/ledger/journal_entries.h"
#include "logic/common/rounding.h"
#include "logic/common/row_folds.h"
#include "logic/common/stock_moves.h"
#include "logic/stock/stock_valuation_layers.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// What a line carries from the document it was made from (its document's `origin`: the
// invoice a credit note gives back, the quote or order converted, a recurring invoice's
// template): the price of a line of the origin for the same product, as committed, and
// that line's quantity (or its negation, on a credit note). Whoever writes the line, such a price
// is no new price but the one the goods were sold at, so it is kept at the precision it
// was made at: a copy values what it copies to the cent.
struct Carried {
  bool price = false;
  bool quantity = false;
};

Carried carried_from_origin(const WriteTransaction& transaction, const FoundTable& lines, const Row& line,
                            const Table& documents, const Row& document) {
  Carried carried;
  const std::optional<std::uint64_t> origin = reference_id(cell(documents, document, "origin"));
  if (!origin) return carried;
  const Table& table = lines.table;
  const Value& product = cell(table, line, "product");
  const Value& price = cell(table, line, "price");
  const i128 quantity = cell_decimal(cell(table, line, "quantity"));
  const Value key[] = {Value::Reference{*origin}};
  for (std::uint64_t id : ids_by_index(transaction, lines, "document", key)) {
    if (id == line.id) continue;
    std::optional<Row> copied = transaction.read_row_at_snapshot(lines.number, id);
    if (!copied || cell(table, *copied, "product") != product || cell(table, *copied, "price") != price) continue;
    carried.price = true;
    if (checked_magnitude(cell_decimal(cell(table, *copied, "quantity"))) == checked_magnitude(quantity)) {
      carried.quantity = true;
      break;
    }
  }
  return carried;
}

}  // namespace

std::optional<std::uint64_t> product_group_account(const RowSource& source, const Table& products,
                                                   const Row& product, std::string_view column) {
  std::optional<FoundTable> groups = find_table(source.catalogue().tables, "product_group");
  if (!groups) return std::nullopt;
  const auto* group = cell(products, product, "group").get_if<Value::Reference>();
  if (group == nullptr) return std::nullopt;
  std::optional<Row> row = source.get_row(groups->number, group->id);
  if (!row) return std::nullopt;
  const auto* account = cell(groups->table, *row, column).get_if<Value::Reference>();
  if (account == nullptr) return std::nullopt;
  return account->id;
}

std::expected<void, EngineError> recompute_document_line(WriteTransaction& transaction, const DocumentFamily& family,
                                                         const FoundTable& lines, const Row& line,
                                                         const Table& documents, const Row& document) {
  const Table& table = lines.table;
  std::vector<Value> values = line.values;
  const std::uint64_t id = line.id;

  // Defaults from the product.
  std::optional<std::uint64_t> product_id;
  if (const auto* product = cell(table, values, "product").get_if<Value::Reference>()) product_id = product->id;
  if (product_id) {
    if (std::optional<FoundTable> products = find_table(transaction.catalogue().tables, "product")) {
      if (std::optional<Row> found = transaction.get_row(products->number, *product_id)) {
        for (auto [line_column, product_column] : {std::pair<std::string_view, std::string_view>{"description", "name"},
                                                   {"vat_code", "vat_code"}}) {
          const Value& given = cell(products->table, *found, product_column);
          if (cell(table, values, line_column).is_null() && !given.is_null())
            set_cell(table, values, line_column, clone_value(given));
        }
        if (!family.is_sales() && cell(table, values, "account").is_null()) {
          if (auto account = product_group_account(transaction, products->table, *found, family.group_account_column))
            set_cell(table, values, "account", Value::Reference{*account});
        }
      }
    }
  }
  if (!family.is_sales() && cell(table, values, "account").is_null()) {
    std::optional<std::uint64_t> account =
        product_id ? automatic_stock_input_account(transaction, *product_id) : std::nullopt;
    if (!account) account = settings_reference(transaction, family.line_account_setting);
    if (account) set_cell(table, values, "account", Value::Reference{*account});
  }

  // Position after the highest of the document's lines.
  if (has_column(table, "position") && cell(table, values, "position").is_null()) {
    if (const auto* parent = cell(table, values, "document").get_if<Value::Reference>()) {
      const Value key[] = {*parent};
      const std::vector<std::uint64_t> siblings = ids_by_index(transaction, lines, "document", key);
      set_cell(table, values, "position", Value::Integer{highest_position_of_ids(transaction, lines, siblings, 0) + 1});
    }
  }

  // The price as sent, within the administration's price precision; a new or changed
  // quantity at its quantity precision (hours billed and till sales derive theirs by
  // division). What the line carries from its origin, and what it held before this
  // transaction, stays as it was made: the precisions of today hold what is entered today.
  std::optional<Carried> carried;  // looked up only for a price or quantity beyond today's precision
  auto carried_over = [&]() -> const Carried& {
    if (!carried) carried = carried_from_origin(transaction, lines, line, documents, document);
    return *carried;
  };
  if (std::optional<EngineError> refused = price_beyond_precision(transaction, lines, line);
      refused && !carried_over().price)
    return std::unexpected(std::move(*refused));
  const i128 price = cell_decimal(cell(table, values, "price"));
  i128 quantity = cell_decimal(cell(table, values, "quantity"));
  const std::optional<Row> before = transaction.read_row_at_snapshot(lines.number, id);
  if (const Value& given = cell(table, values, "quantity");
      !given.is_null() && (!before || cell(table, *before, "quantity") != given)) {
    const std::optional<i128> rounded =
        round_to_decimals(quantity, 10, settings_precision(transaction, "quantity_precision"));
    if (!rounded) return std::unexpected(invalid_cell(lines, id, "quantity", "too large"));
    if (*rounded != quantity && !carried_over().quantity) {
      quantity = *rounded;
      set_cell(table, values, "quantity", Value::Quantity{quantity});
    }
  }

  // Net: one rounding from the exact product, the discount applied before it.
  const std::optional<i128> line_net = line_amount(quantity, price, cell(table, values, "discount"));
  if (!line_net) return std::unexpected(invalid_cell(lines, id, "net", "too large"));
  i128 net = *line_net;

  const auto* dated = cell(documents, document, "date").get_if<Value::Date>();
  std::int32_t date = dated ? dated->day : today_of(transaction);
  // A credit note gives back the VAT of what it credits: at the rates of its origin's
  // date, not those in force on its own.
  if (is_choice(documents, document.values, "type", "credit_note"))
    if (auto origin = reference_id(cell(documents, document, "origin")))
      if (std::optional<FoundTable> found = find_table(transaction.catalogue().tables, family.document_table))
        if (std::optional<Row> credited = transaction.get_row(found->number, *origin))
          if (const auto* credited_on = cell(found->table, *credited, "date").get_if<Value::Date>())
            date = credited_on->day;

  i128 vat = 0;
  if (const auto* code = cell(table, values, "vat_code").get_if<Value::Reference>()) {
    std::optional<i128> percentage = vat_percentage_on(transaction, code->id, date);
    if (!percentage)
      return std::unexpected(invalid_cell(lines, id, "vat_code", "no percentage valid on the document's date"));
    bool reverse_charged = false;
    if (std::optional<FoundTable> codes = find_table(transaction.catalogue().tables, "vat_code")) {
      if (std::optional<Row> row = transaction.get_row(codes->number, code->id))
        reverse_charged = cell(codes->table, *row, "reverse_charged") == Value(Value::Boolean{true});
    }
    if (!reverse_charged) {
      const std::optional<i128> line_vat = checked_mul_div(net, *percentage, kOnePercentage);
      if (!line_vat) return std::unexpected(invalid_cell(lines, id, "net", "too large"));
      vat = *line_vat;
    }
  }

  auto margin = compute_margin_vat(transaction, table, values, net, date);
  if (!margin) return std::unexpected(invalid_cell(lines, id, "net", std::move(margin.error())));
  if (*margin) {
    net = (*margin)->base;
    vat = (*margin)->vat;
  }
  // A margin line keeps the method and margin it was posted under.
  if (has_column(table, "margin_method")) {
    set_cell(table, values, "margin_method",
             *margin ? enum_value(table, "margin_method", (*margin)->global ? "global" : "article") : Value());
    set_cell(table, values, "margin", *margin ? Value(Value::Amount{(*margin)->margin}) : Value());
  }
  set_cell(table, values, "net", Value::Amount{net});
  set_cell(table, values, "vat", Value::Amount{vat});
  write_row_if_changed(transaction, lines, line, std::move(values));
  return {};
}

std::expected<void, EngineError> total_document(WriteTransaction& transaction, const FoundTable& documents,
                                                const FoundTable& lines, std::uint64_t document) {
  return step_on_document(transaction, documents, document,
                          [&](Row& held) { return set_document_totals(transaction, documents, lines, held); });
}

std::expected<void, EngineError> set_document_totals(const WriteTransaction& transaction, const FoundTable& documents,
                                                     const FoundTable& lines, Row& row) {
  const std::uint64_t document = row.id;
  const Value key[] = {Value::Reference{document}};
  std::optional<i128> net = 0;
  std::optional<i128> vat = 0;
  for (std::uint64_t id : ids_by_index(transaction, lines, "document", key)) {
    std::optional<Row> line = transaction.get_row(lines.number, id);
    if (!line) continue;
    if (net) net = checked_add(*net, cell_decimal(cell(lines.table, *line, "net")));
    if (vat) vat = checked_add(*vat, cell_decimal(cell(lines.table, *line, "vat")));
  }
  if (!net) return std::unexpected(invalid_cell(documents, document, "net", "too large"));
  if (!vat) return std::unexpected(invalid_cell(documents, document, "vat", "too large"));
  const std::optional<i128> gross = checked_add(*net, *vat);
  if (!gross) return std::unexpected(invalid_cell(documents, document, "gross", "too large"));
  set_cell(documents.table, row.values, "net", Value::Amount{*net});
  set_cell(documents.table, row.values, "vat", Value::Amount{*vat});
  set_cell(documents.table, row.values, "gross", Value::Amount{*gross});
  return {};
}

}  // namespace tarnivel

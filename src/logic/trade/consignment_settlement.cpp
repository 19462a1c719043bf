/*
 * Pays out the sold items of one consignment by writing a purchase document with a line per item
 * and tying the items to it. The call first gathers the items, then looks up the account and VAT
 * code and works out every price, and only then starts writing. The document row comes before its
 * lines and the item updates, because both refer to its id. The payouts are taken as they stand on
 * the items; nothing is recalculated here.
 */
#include "logic/trade/consignment_settlement.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// A payout of 70.00 is held as 7000, and 7000 times this factor is 700,000,000,000, which is 70
// with 10 decimals.
constexpr i128 kCentsToPrice = 100'000'000;  // an Amount's 2 decimals to a Price's 10

}  // namespace

std::expected<void, ApiError> settle_consignment(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  const auto& tables = transaction.catalogue().tables;
  auto consignments = find_table(tables, "consignment");
  if (!consignments) return std::unexpected(missing());
  // Items are told apart by their settlement: without the column every sold item would
  // be paid out again at every settlement.
  auto items = table_having_columns(tables, "consignment_item", {"settlement"});
  if (!items) return std::unexpected(missing());
  auto documents = find_table(tables, "purchase_document");
  if (!documents) return std::unexpected(missing());
  auto lines = find_table(tables, "purchase_line");
  if (!lines) return std::unexpected(missing());
  auto consignment = transaction.get_row(consignments->number, *call.row);
  if (!consignment) return std::unexpected(missing());

  std::vector<Row> sold;
  const Value sold_state = enum_value(items->table, "state", "sold");
  // If the state column has no "sold" choice the list stays empty, and the call ends in
  // "nothing_sold".
  if (!sold_state.is_null()) {
    const Value key[] = {Value::Reference{*call.row}, sold_state};
    for (std::uint64_t id : ids_by_index(transaction, *items, "consignment", key)) {
      auto item = transaction.get_row(items->number, id);
      // The state alone is not enough: an item that is "sold" but already carries a settlement has
      // been paid out and must not be paid again.
      if (item && cell(items->table, *item, "settlement").is_null()) sold.push_back(std::move(*item));
    }
  }
  // Sorting by id gives the document's lines a fixed order.
  std::sort(sold.begin(), sold.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  if (sold.empty()) return std::unexpected(state_conflict("nothing_sold"));
  auto account = shipped_row_id(transaction, "ledger_account", "consignment.payouts");
  if (!account) return std::unexpected(make_invalid_error("the payouts account is not there"));
  auto vat_code = shipped_row_id(transaction, "vat_code", "I0");
  if (!vat_code) return std::unexpected(make_invalid_error("the VAT code I0 is not there"));

  // Runs parallel to `sold`, with the same index for the same item, so neither list may be
  // reordered or filtered on its own from here on. A payout that does not fit is thus refused
  // before the document exists.
  std::vector<i128> prices;
  for (const Row& item : sold) {
    auto price = or_too_large(checked_mul(cell_decimal(cell(items->table, item, "payout")), kCentsToPrice), "payout");
    if (!price) return std::unexpected(std::move(price.error()));
    prices.push_back(*price);
  }

  // Stays null when the consignment has no number to show.
  Value supplier_number;
  if (auto text = serial_number_text(cell(consignments->table, *consignment, "number")))
    supplier_number = Value::Text{std::move(*text)};
  const std::uint64_t document =
      add_row(transaction, documents->number,
              make_row(documents->table, {{"type", enum_value(documents->table, "type", "receipt")},
                                          {"state", enum_value(documents->table, "state", "open")},
                                          {"source", enum_value(documents->table, "source", "manual")},
                                          {"supplier", cell(consignments->table, *consignment, "consignor")},
                                          {"supplier_number", std::move(supplier_number)},
                                          {"date", Value::Date{call.today}}}));
  for (std::size_t i = 0; i < sold.size(); ++i) {
    Row& item = sold[i];
    add_row(transaction, lines->number,
            make_row(lines->table,
                     {{"document", Value::Reference{document}},
                      {"description", cell(items->table, item, "description")},
                      {"price", Value::Price{price_at_precision(transaction, prices[i])}},
                      {"vat_code", Value::Reference{*vat_code}},
                      {"account", Value::Reference{*account}}}));
    // The values are moved out only after the line above has read the description; from here on
    // only the item's id is used.
    std::vector<Value> values = std::move(item.values);
    set_cell(items->table, values, "state", enum_value(items->table, "state", "settled"));
    // State and settlement go into the same write, so an item does not become "settled" without
    // pointing to its document.
    set_cell(items->table, values, "settlement", Value::Reference{document});
    write_row_if_changed(transaction, *items, item.id, std::move(values));
  }
  return {};
}

}  // namespace tarnivel

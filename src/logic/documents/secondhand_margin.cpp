#include "logic/documents/secondhand_margin.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "types/decimal.h"
#include "types/checked_decimal.h"

namespace tarnivel {

std::optional<i128> margin_vat_amount(i128 margin, i128 percentage) {
  const std::optional<i128> divisor = checked_add(percentage, kOnePercentage);
  if (margin <= 0 || divisor == 0) return 0;
  if (!divisor) return std::nullopt;
  return checked_mul_div(margin, percentage, *divisor);
}

bool uses_global_margin_method(const Table& settings, const Row& row) {
  return is_choice(settings, row.values, "secondhand_margin_method", "global");
}

std::optional<Row> find_secondhand_purchase(const WriteTransaction& transaction, const Table& lines,
                                            const std::vector<Value>& line) {
  auto purchases = transaction.table_by_name("secondhand_purchase");
  if (!purchases || !has_column(lines, "secondhand")) return std::nullopt;
  std::optional<std::uint64_t> id = reference_id(cell(lines, line, "secondhand"));
  if (!id) return std::nullopt;
  std::optional<Row> purchase = transaction.get_row(purchases->number, *id);
  if (!purchase || cell(purchases->table, *purchase, "margin_scheme") != Value(Value::Boolean{true}))
    return std::nullopt;
  return purchase;
}

i128 sale_credited(const Table& purchases, const Row& purchase, i128 amount) {
  if (amount >= 0 || !is_choice(purchases, purchase.values, "state", "sold")) return 0;
  return cell_decimal(cell(purchases, purchase, "sale_price"));
}

std::optional<i128> margin_change(i128 sold_for, i128 amount, i128 price) {
  const std::optional<i128> before = checked_sub(sold_for, price);
  const std::optional<i128> after = before ? checked_add(*before, amount) : std::nullopt;
  if (!after) return std::nullopt;
  return checked_sub(std::max<i128>(*after, 0), std::max<i128>(*before, 0));
}

std::expected<std::optional<MarginVat>, std::string> compute_margin_vat(const WriteTransaction& transaction,
                                                                        const Table& lines,
                                                                        const std::vector<Value>& line, i128 amount,
                                                                        std::int32_t date) {
  std::optional<Row> purchase = find_secondhand_purchase(transaction, lines, line);
  if (!purchase) return std::nullopt;
  if (std::optional<SettingsRow> settings = settings_row_of(transaction);
      settings && uses_global_margin_method(settings->table.table, settings->row))
    return MarginVat{amount, 0};
  std::optional<std::uint64_t> code = reference_id(cell(lines, line, "vat_code"));
  if (!code) return std::nullopt;
  std::optional<i128> percentage = vat_percentage_on(transaction, *code, date);
  if (!percentage) return std::nullopt;
  auto purchases = transaction.table_by_name("secondhand_purchase");
  const i128 price = cell_decimal(cell(purchases->table, *purchase, "price"));
  // The VAT of the article's margin after the line less that of its margin before: a
  // sale starts from nothing sold, a credit from the sale it lowers or undoes.
  const i128 sold_for = sale_credited(purchases->table, *purchase, amount);
  const std::optional<i128> before = checked_sub(sold_for, price);
  const std::optional<i128> after = before ? checked_add(*before, amount) : std::nullopt;
  const std::optional<i128> vat_before = before ? margin_vat_amount(*before, *percentage) : std::nullopt;
  const std::optional<i128> vat_after = after ? margin_vat_amount(*after, *percentage) : std::nullopt;
  const std::optional<i128> vat = vat_before && vat_after ? checked_sub(*vat_after, *vat_before) : std::nullopt;
  const std::optional<i128> base = vat ? checked_sub(amount, *vat) : std::nullopt;
  if (!base) return std::unexpected("too large");
  return MarginVat{*base, *vat};
}

namespace {

// What the entries sourced at the purchase booked on the margin stock account, in sum:
// below zero while the article is out of the stock. Reversals keep their entry's source,
// so a reversed booking counts as undone.
i128 booked_on_stock(WriteTransaction& transaction, const FoundTable& entries, const Value& source,
                     std::uint64_t stock) {
  std::optional<FoundTable> ledger_lines = transaction.table_by_name("ledger_line");
  if (!ledger_lines) return 0;
  const std::array<Value, 1> key{source};
  i128 sum = 0;
  for (std::uint64_t entry : ids_by_index(transaction, entries, "source", key)) {
    const std::array<Value, 1> lines_key{Value::Reference{entry}};
    for (std::uint64_t id : ids_by_index(transaction, *ledger_lines, "entry", lines_key)) {
      std::optional<Row> line = transaction.get_row(ledger_lines->number, id);
      if (!line || reference_id(cell(ledger_lines->table, *line, "account")) != stock) continue;
      sum = checked_add(sum, cell_decimal(cell(ledger_lines->table, *line, "amount"))).value_or(sum);
    }
  }
  return sum;
}

// Moves the purchase value between the margin stock and the margin purchases: out of
// the stock when `out` (purchases + price, stock - price), back into it otherwise.
std::optional<std::string> book_margin_stock_move(WriteTransaction& transaction, const FoundTable& purchases,
                                                  std::uint64_t purchase_id, std::int32_t date, bool out) {
  std::optional<Row> purchase = transaction.get_row(purchases.number, purchase_id);
  if (!purchase) return std::nullopt;
  const i128 price = cell_decimal(cell(purchases.table, *purchase, "price"));
  auto entries = transaction.table_by_name("entry");
  if (!entries) return "no entries";
  if (out && price == 0) return std::nullopt;
  std::optional<std::uint64_t> stock = shipped_row_id(transaction, "ledger_account", "secondhand.stock");
  const Value source = Value::AnyReference{purchases.number, purchase_id};
  const i128 on_stock = stock ? booked_on_stock(transaction, *entries, source, *stock) : 0;
  // Out once while it is out; back only what its sale took out (on_stock is below zero).
  if (out ? on_stock < 0 : on_stock >= 0) return std::nullopt;
  const i128 to_purchases = out ? price : on_stock;
  if (!stock) return "the margin stock account is not there";
  std::optional<std::uint64_t> bought = shipped_row_id(transaction, "ledger_account", "secondhand.purchases");
  if (!bought) return "the margin purchases account is not there";
  std::optional<std::uint64_t> journal = journal_of_type(transaction, "general");
  if (!journal) return "no general journal";
  std::optional<std::string> number = serial_number_text(cell(purchases.table, *purchase, "number"));
  std::vector<EntryLine> lines(2);
  lines[0].account = *bought;
  lines[0].amount = to_purchases;
  lines[1].account = *stock;
  lines[1].amount = -to_purchases;
  book_entry(transaction, *journal, date, cell(purchases.table, *purchase, "description"), source, Value(),
             number ? Value(Value::Text{*number}) : Value(), std::move(lines));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> post_margin_stock_entry(WriteTransaction& transaction, const FoundTable& purchases,
                                                   std::uint64_t purchase_id, std::int32_t date) {
  return book_margin_stock_move(transaction, purchases, purchase_id, date, true);
}

std::optional<std::string> return_to_margin_stock(WriteTransaction& transaction, const FoundTable& purchases,
                                                  std::uint64_t purchase_id, std::int32_t date) {
  return book_margin_stock_move(transaction, purchases, purchase_id, date, false);
}

}  // namespace tarnivel

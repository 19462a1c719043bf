#include "logic/documents/secondhand_margin.h"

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
  const std::optional<i128> margin = checked_sub(amount, cell_decimal(cell(purchases->table, *purchase, "price")));
  const std::optional<i128> vat = margin ? margin_vat_amount(*margin, *percentage) : std::nullopt;
  const std::optional<i128> base = vat ? checked_sub(amount, *vat) : std::nullopt;
  if (!base) return std::unexpected("too large");
  return MarginVat{*base, *vat};
}

std::optional<std::string> post_margin_stock_entry(WriteTransaction& transaction, const FoundTable& purchases,
                                                   std::uint64_t purchase_id, std::int32_t date) {
  std::optional<Row> purchase = transaction.get_row(purchases.number, purchase_id);
  if (!purchase) return std::nullopt;
  const i128 value = cell_decimal(cell(purchases.table, *purchase, "price"));
  auto entries = transaction.table_by_name("entry");
  if (!entries) return "no entries";
  if (value == 0) return std::nullopt;
  const Value source = Value::AnyReference{purchases.number, purchase_id};
  const std::array<Value, 1> key{source};
  if (!ids_by_index(transaction, *entries, "source", key).empty()) return std::nullopt;
  std::optional<std::uint64_t> stock = shipped_row_id(transaction, "ledger_account", "secondhand.stock");
  if (!stock) return "the margin stock account is not there";
  std::optional<std::uint64_t> bought = shipped_row_id(transaction, "ledger_account", "secondhand.purchases");
  if (!bought) return "the margin purchases account is not there";
  std::optional<std::uint64_t> journal = journal_of_type(transaction, "general");
  if (!journal) return "no general journal";
  std::optional<std::string> number = serial_number_text(cell(purchases.table, *purchase, "number"));
  std::vector<EntryLine> lines(2);
  lines[0].account = *bought;
  lines[0].amount = value;
  lines[1].account = *stock;
  lines[1].amount = -value;
  book_entry(transaction, *journal, date, cell(purchases.table, *purchase, "description"), source, Value(),
             number ? Value(Value::Text{*number}) : Value(), std::move(lines));
  return std::nullopt;
}

}  // namespace tarnivel

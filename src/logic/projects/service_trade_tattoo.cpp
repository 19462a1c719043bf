/*
 * Turns the agreed deposit of a design, VAT included, into a draft invoice with one line and ties
 * the two rows together. `invoice_deposit` first finds its tables, the design, the VAT code and
 * the client, and has `price_without_vat` work out the line's price in whole numbers; only then
 * does it write. The filled `deposit_invoice` cell is both the outcome and the guard that a second
 * call meets.
 */
#include "logic/projects/service_trade_tattoo.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

#include <optional>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"

namespace tarnivel {
namespace {

constexpr i128 kAmountToPriceTimesWhole = 100'000'000'000'000;  // 10^8 to a Price, 10^6 for the percentage

// The price without VAT of a deposit with VAT at the percentage, cut at ten decimals;
// none when it leaves the range.
std::optional<i128> price_without_vat(i128 deposit, std::optional<i128> percentage) {
  // Multiplies before it divides, so the decimals survive the whole-number division. A deposit of
  // 121.00 is 12,100 units; at 21 % that gives 12,100 x 10^14 / 1,210,000 = 10^12, a price of
  // 100.0000000000.
  const std::optional<i128> divisor = checked_add(kOnePercentage, percentage.value_or(0));
  if (!divisor) return std::nullopt;
  // At -100 % the divisor is 0, and below that it is negative: dividing would fail or turn the
  // sign. The factor left here, 10^8, only rescales the deposit to a price.
  if (*divisor <= 0) return checked_mul(deposit, kAmountToPriceTimesWhole / kOnePercentage);
  const std::optional<i128> scaled = checked_mul(deposit, kAmountToPriceTimesWhole);
  if (!scaled) return std::nullopt;
  return *scaled / *divisor;
}

}  // namespace

std::expected<void, ApiError> invoice_deposit(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  const std::vector<Table>& tables = transaction.catalogue().tables;
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto designs = table_having_columns(tables, "tattoo_design", {"client", "deposit", "deposit_invoice"});
  auto documents = table_having_columns(tables, "sales_document");
  auto lines = table_having_columns(tables, "sales_line");
  if (!designs || !documents || !lines) return std::unexpected(make_error(404, "missing"));
  auto design = transaction.get_row(designs->number, *call.row);
  if (!design) return std::unexpected(make_error(404, "missing"));
  const Table& table = designs->table;

  // Tested before the deposit, so a design that has its invoice answers "invoiced" even when its
  // deposit was emptied since.
  if (!cell(table, *design, "deposit_invoice").is_null()) return std::unexpected(state_conflict("invoiced"));
  const auto* deposit = cell(table, *design, "deposit").get_if<Value::Amount>();
  if (deposit == nullptr || deposit->units <= 0) return std::unexpected(build_required_error("deposit"));
  auto given_code = read_id_argument(call.arguments, "vat_code");
  if (!given_code) return std::unexpected(std::move(given_code.error()));
  // An id given by the caller wins. With neither that nor the shipped row there is no code: the
  // percentage is then none as well, and the line's `vat_code` cell stays empty.
  const std::optional<std::uint64_t> vat_code =
      *given_code ? *given_code : find_shipped_row(transaction, "vat_code", "V21");
  const std::optional<i128> percentage =
      vat_code ? vat_percentage_on(transaction, *vat_code, call.today) : std::nullopt;
  const std::optional<i128> priced = price_without_vat(deposit->units, percentage);
  if (!priced) return std::unexpected(set_error_column(make_invalid_error("too large"), "deposit"));
  const i128 price = *priced;
  auto client = reference_id(cell(table, *design, "client"));
  if (!client) return std::unexpected(make_error(404, "missing"));

  // No refusal follows from here on, so a refused call has written nothing. The invoice goes first
  // because its line refers to the new id.
  const std::uint64_t invoice =
      add_row(transaction, documents->number,
              make_row(documents->table, {{"type", enum_value(documents->table, "type", "invoice")},
                                          {"state", enum_value(documents->table, "state", "draft")},
                                          {"client", Value::Reference{*client}},
                                          {"date", Value::Date{call.today}}}));
  add_row(transaction, lines->number,
          make_row(lines->table,
                   {{"document", Value::Reference{invoice}},
                    {"description", Value::Text{"Aanbetaling: " + std::string(cell_text(cell(table, *design, "description")))}},
                    {"quantity", Value::Quantity{kOneQuantity}},
                    {"price", Value::Price{price_at_precision(transaction, price)}},
                    {"vat_code", reference_or_null(vat_code)}}));
  // Closes the once-per-design rule: this is the cell tested at the top.
  set_row_column(transaction, *designs, design->id, "deposit_invoice", Value::Reference{invoice});
  return {};
}

}  // namespace tarnivel

/*
 * Turns a till order into an invoice with a payment that settles it, and reverses the earlier
 * booking when the order was already posted. One loop over the till lines does two jobs: it writes
 * the sales lines from freshly rounded quantities and prices, adding up the invoice total, and for
 * a posted order it collects entry lines from the amounts stored at the till. Those two sets of
 * figures can differ by some cents, which the rounding account absorbs at the end. Rows are
 * written before the last checks are made and are not undone here, so a refusal relies on the
 * caller dropping the transaction.
 */
#include "logic/pos/till_invoicing.h"

#include <algorithm>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/core/module.h"
#include "logic/common/numbering.h"
#include "logic/pos/pos_accounts.h"
#include "logic/common/rounding.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "logic/pos/till_orders.h"
#include "logic/pos/vouchers.h"

namespace tarnivel {
namespace {

// The net per unit of a till line, at the Price scale, rounded to the precision; none when
// it leaves the range. An Amount over a Quantity is a Price once multiplied by 10^18.
std::optional<i128> unit_price(i128 net, i128 quantity, std::uint32_t precision) {
  // Net 10.00 over quantity 3 is 1000 * 10^18 / (3 * 10^10) = 33333333333, or 3.3333333333 at ten
  // decimals; with precision 2 it becomes 33300000000, or 3.33. The quantity must not be 0;
  // `invoice_order` checks that first.
  const std::optional<i128> price = checked_mul_div(net, kPriceFactor, quantity);
  return price ? round_to_decimals(*price, 10, precision) : std::nullopt;
}

}  // namespace

std::optional<bool> is_customer_relation(const RowSource& source, std::uint64_t relation, const FoundTable& relations) {
  auto row = source.get_row(relations.number, relation);
  if (!row) return std::nullopt;
  return is_choice(relations.table, row->values, "kind", "client");
}

// An empty cell, or one of another kind, gives none, which `invoice_order` turns into 2 decimals.
std::optional<std::uint32_t> price_precision_of(const Table& settings, const Row& row) {
  const auto* precision = cell(settings, row, "price_precision").get_if<Value::Integer>();
  if (precision == nullptr) return std::nullopt;
  return static_cast<std::uint32_t>(precision->value);
}

std::string committed_state_name(const WriteTransaction& transaction, const FoundTable& table, std::uint64_t id) {
  // Reads the snapshot and not the transaction's own view, so a state already changed within this
  // transaction does not hide the one the order came from.
  auto row = transaction.read_row_at_snapshot(table.number, id);
  if (!row) return {};
  auto state = enum_choice_of(table.table, row->values, "state");
  return state ? std::string(*state) : std::string();
}

std::expected<void, ApiError> invoice_order(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto orders = transaction.table_by_name("till_order");
  auto lines = transaction.table_by_name("till_line");
  auto documents = transaction.table_by_name("sales_document");
  auto sales_lines = transaction.table_by_name("sales_line");
  auto payments = transaction.table_by_name("payment");
  if (!orders || !lines || !documents || !sales_lines || !payments) return std::unexpected(missing());
  auto order = transaction.get_row(orders->number, *call.row);
  if (!order) return std::unexpected(missing());
  const Table& order_table = orders->table;
  auto customer = referenced_row(cell(order_table, *order, "customer"));
  // Checked before the first row is added, as the customer is needed for the document's addressee
  // and for the booking.
  if (!customer) return std::unexpected(set_error_column(make_error(400, "required"), "customer"));
  // Decides whether revenue has to be taken back: an order coming from "paid" gets only the
  // invoice, its payment and the link.
  const bool was_posted = committed_state_name(transaction, *orders, order->id) == "posted";
  // This one day dates the document and the payment and selects the VAT percentage; the reversing
  // entry uses `call.today` instead.
  const std::int32_t date =
      local_date_of_timestamp(transaction, cell(order_table, *order, "time")).value_or(call.today);

  const std::optional<std::string> number = serial_number_text(cell(order_table, *order, "number"));
  const std::uint64_t document =
      add_row(transaction, documents->number,
              make_row(documents->table, {{"type", enum_value(documents->table, "type", "invoice")},
                                          {"state", enum_value(documents->table, "state", "sent")},
                                          {"addressee", Value::Reference{*customer}},
                                          {"date", Value::Date{date}},
                                          {"reference", number ? Value(Value::Text{*number}) : Value()}}));
  if (auto relations = transaction.table_by_name("relation")) {
    // The comparison with true leaves `client` unset both for another kind of relation and for a
    // row that is not found.
    if (is_customer_relation(transaction, *customer, *relations) == true) {
      set_row_column(transaction, *documents, document, "client", Value::Reference{*customer});
    }
  }

  // The default of 2 holds both without a settings row and with one whose precision is no Integer.
  std::uint32_t precision = 2;
  if (auto settings = settings_row_of(transaction)) {
    precision = price_precision_of(settings->table.table, settings->row).value_or(2);
  }

  const unsigned quantity_precision = settings_precision(transaction, "quantity_precision");

  std::vector<Row> till_lines = order_rows(transaction, *lines, order->id);
  // The rows arrive in index order; sorting by id fixes the order in which the sales lines and
  // entry lines are written.
  std::stable_sort(till_lines.begin(), till_lines.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  const Table& line_table = lines->table;
  i128 total = 0;
  std::vector<EntryLine> entry_lines;
  for (const Row& line : till_lines) {
    // The invoice holds the quantity at the quantity precision (a weighed sale may have
    // more decimals): price, amount and VAT are worked out from that quantity, so that the
    // payment settles the invoice's total exactly.
    auto rounded_quantity =
        or_too_large(round_to_decimals(cell_decimal(cell(line_table, line, "quantity")), 10, quantity_precision),
                     "quantity");
    if (!rounded_quantity) return std::unexpected(std::move(rounded_quantity.error()));
    const i128 quantity = *rounded_quantity;
    i128 price = 0;
    i128 amount = 0;
    i128 vat = 0;
    // A small quantity can round to 0, and then there is no price per unit to divide out: the line
    // is still written, with price, amount and VAT 0.
    if (quantity != 0) {
      auto unit = or_too_large(unit_price(cell_decimal(cell(line_table, line, "net")), quantity, precision), "net");
      if (!unit) return std::unexpected(std::move(unit.error()));
      price = *unit;
      // The amount is worked out again from the rounded price instead of taken from the till line,
      // so that it agrees with the quantity and price on the invoice: 3 times 3.33 gives 9.99
      // where the till had 10.00.
      auto priced = or_too_large(line_amount(quantity, price, Value()), "net");
      if (!priced) return std::unexpected(std::move(priced.error()));
      amount = *priced;
      if (auto vat_code = referenced_row(cell(line_table, line, "vat_code"))) {
        // Without a VAT code, or without a percentage for it on that day, the VAT stays 0 and the
        // line is not refused.
        if (auto percentage = vat_percentage_on(transaction, *vat_code, date)) {
          auto line_vat = or_too_large(checked_mul_div(amount, *percentage, kOnePercentage), "net");
          if (!line_vat) return std::unexpected(std::move(line_vat.error()));
          vat = *line_vat;
        }
      }
    }
    // Adds up the invoice total from the new figures; both the payment and the receivables line
    // use it, not the order's `gross`.
    if (auto added = add_or_too_large(total, checked_add(amount, vat), "amount"); !added) return added;
    std::vector<Value> sales_line =
        make_row(sales_lines->table, {{"document", Value::Reference{document}},
                                      {"product", cell(line_table, line, "product")},
                                      {"description", cell(line_table, line, "description")},
                                      {"quantity", Value::Quantity{quantity}},
                                      {"price", Value::Price{price}},
                                      {"vat_code", cell(line_table, line, "vat_code")}});
    // The documents' hook posts the invoice in this commit and books a line without an
    // account on revenue: a voucher sold at the till is a debt, so its line carries the
    // liability account from the start.
    if (auto account = voucher_line_account(transaction, sales_lines->table, sales_line))
      set_cell(sales_lines->table, sales_line, "account", Value::Reference{*account});
    add_row(transaction, sales_lines->number, std::move(sales_line));
    // From here on the loop only prepares the reversal, so an order that was not posted needs no
    // revenue or VAT account.
    if (!was_posted) continue;
    const auto vat_code = referenced_row(cell(line_table, line, "vat_code"));
    auto revenue = revenue_account_for_product(transaction, referenced_row(cell(line_table, line, "product")));
    if (!revenue) return std::unexpected(make_invalid_error("the settings name no revenue_account"));
    // The reversal takes the net and VAT stored on the till line, not the `amount` and `vat`
    // worked out above, because it has to undo what was booked from the till.
    const i128 line_net = cell_decimal(cell(line_table, line, "net"));
    const i128 line_vat = cell_decimal(cell(line_table, line, "vat"));
    EntryLine revenue_line = entry_line(*revenue, line_net);
    revenue_line.vat_code = vat_code;
    revenue_line.vat_amount = line_vat;
    entry_lines.push_back(std::move(revenue_line));
    // A line with VAT 0 needs no VAT account; one with VAT but no code, or a code without an
    // account, is refused.
    if (line_vat != 0) {
      auto vat_account = vat_code ? vat_payable_account_for_code(transaction, *vat_code) : std::nullopt;
      if (!vat_account) return std::unexpected(make_invalid_error("no account for the VAT"));
      entry_lines.push_back(entry_line(*vat_account, line_vat));
    }
  }

  // The payment equals the invoice total, even where the customer paid a slightly different gross
  // at the till.
  add_row(transaction, payments->number,
          make_row(payments->table, {{"document", Value::AnyReference{documents->number, document}},
                                     {"date", Value::Date{date}},
                                     {"amount", Value::Amount{total}},
                                     {"kind", enum_value(payments->table, "kind", "none")},
                                     {"source", Value::AnyReference{orders->number, order->id}}}));
  set_row_column(transaction, *orders, order->id, "invoice", Value::Reference{document});
  if (!was_posted) return {};

  const i128 gross = cell_decimal(cell(order_table, *order, "gross"));
  auto receivables = settings_reference(transaction, "receivables_account");
  if (!receivables) return std::unexpected(make_invalid_error("the settings name no receivables_account"));
  if (!table_having_columns(transaction.catalogue().tables, "journal", {"type"})) return std::unexpected(missing());
  auto journal = journal_of_type(transaction, "general");
  if (!journal) return std::unexpected(make_invalid_error("no general journal"));
  // Negated because the revenue and VAT lines above carry positive amounts, and this line stands
  // against them.
  auto credit = or_too_large(checked_sub(0, total), "amount");
  if (!credit) return std::unexpected(std::move(credit.error()));
  entry_lines.push_back(entry_line(*receivables, *credit));
  // With one line of net 1000, no VAT, and a total of 999, the entry holds 1000 on revenue, -999
  // on receivables and 999 - 1000 = -1 on rounding, which add up to 0. When the two are equal, no
  // rounding account is required.
  if (gross != total) {
    auto rounding = settings_reference(transaction, "rounding_account");
    if (!rounding) return std::unexpected(make_invalid_error("the settings name no rounding_account"));
    auto difference = or_too_large(checked_sub(total, gross), "amount");
    if (!difference) return std::unexpected(std::move(difference.error()));
    entry_lines.push_back(entry_line(*rounding, *difference));
  }
  // The entry names the till order as its source and carries the customer; if it cannot be booked,
  // the action is refused.
  if (!book_entry(transaction, *journal, call.today, Value(), Value::AnyReference{orders->number, order->id},
                  Value::Reference{*customer}, Value(), std::move(entry_lines))) {
    return std::unexpected(missing());
  }
  return {};
}

}  // namespace tarnivel

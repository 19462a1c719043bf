/*
 * Bills one ride to its customer as a sales invoice of a single line. It serves two shapes of
 * `ride` table, told apart by the column `fare`: taxi rides, and rides billed by their `amount`.
 * The shape decides which price, ledger account and link column are used. Checks come first, then
 * the document is made, and last the ride is linked to it, which is what blocks a second invoice.
 */
#include "logic/transport/taxi_invoicing.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

#include <string>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_builder.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/transport/taxi_rides.h"

namespace tarnivel {
namespace {


}  // namespace

std::expected<void, ApiError> invoice_ride(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto rides = transaction.table_by_name("ride");
  if (!rides) return std::unexpected(make_error(404, "missing"));
  auto ride = transaction.get_row(rides->number, *call.row);
  if (!ride) return std::unexpected(make_error(404, "missing"));
  const Table& table = rides->table;
  // Chosen from the table's columns, not from the ride, so all rides of one administration take
  // the same branch.
  const bool taxi = has_column(table, "fare");
  // A ride is billed once: while it points at its invoice (or invoice line) a second run
  // would bill it again. Clearing the link allows a new invoice.
  if (!cell(table, *ride, taxi ? "invoice" : "invoice_line").is_null())
    return std::unexpected(state_conflict("invoiced"));
  // A taxi ride settled by cash or card has been paid already, so an invoice would ask for the
  // money twice.
  if (taxi && (is_choice(table, ride->values, "payment", "cash") || is_choice(table, ride->values, "payment", "card")))
    return std::unexpected(state_conflict("paid"));
  const auto customer = reference_id(cell(table, *ride, "customer"));
  if (!customer)
    return std::unexpected(set_error_column(make_invalid_error("a ride is invoiced to its customer"), "customer"));

  SalesLineSpec line;
  line.description = serial_number_text(cell(table, *ride, "number")).value_or("");
  // The quantity is one, so the unit price below is the whole price of the ride.
  line.quantity = kOneQuantity;
  if (taxi) {
    const auto v9 = find_shipped_row(transaction, "vat_code", "V9");
    const std::optional<i128> percentage = v9 ? vat_percentage_on(transaction, *v9, call.today) : std::nullopt;
    // The fare includes VAT while the line's price goes without it: at 9 percent, a fare of 10.90
    // leaves 10.00. The percentage is the one valid today, the invoice's date, not the ride's.
    const std::optional<i128> net = fare_without_vat(cell_decimal(cell(table, *ride, "fare")), percentage);
    // Brings the amount to the scale of a line price; an overflow gives none and is refused below,
    // as is a net fare that could not be worked out.
    const std::optional<i128> price = net ? checked_mul(*net, kAmountToPrice) : std::nullopt;
    if (!price) return std::unexpected(set_error_column(make_invalid_error("too large"), "fare"));
    line.price = *price;
    line.vat_code = v9;
    line.account = find_shipped_row(transaction, "ledger_account",
                                    is_choice(table, ride->values, "kind", "contract") ? "taxi.contract_transport"
                                                                                       : "taxi.street_taxi");
  } else {
    // Here the amount is taken as it stands, with no VAT taken out and no VAT code set on the
    // line.
    const std::optional<i128> price = checked_mul(cell_decimal(cell(table, *ride, "amount")), kAmountToPrice);
    if (!price) return std::unexpected(set_error_column(make_invalid_error("too large"), "amount"));
    line.price = *price;
    line.account = find_shipped_row(transaction, "ledger_account", "car_sharing.ride_revenue");
  }
  auto made = create_sales_document(transaction, "invoice", *customer, call.today, std::nullopt, {std::move(line)});
  if (!made) return std::unexpected(make_error(404, "missing"));
  // The link must go into the same column the "invoiced" check reads: a taxi ride points at the
  // document, another ride at the document's first line.
  if (taxi) set_row_column(transaction, *rides, ride->id, "invoice", Value::Reference{made->document});
  else if (!made->lines.empty())
    set_row_column(transaction, *rides, ride->id, "invoice_line", Value::Reference{made->lines.front()});
  return {};
}

}  // namespace tarnivel

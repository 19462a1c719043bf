// What the till's actions, hook and reports share about its sales: which orders count as
// sold, the kind of a payment method, sums of payments, the local day of a till row's
// timestamp, and the till a session belongs to.
//
// A sale is a `till_order` (session, number, time, state draft / paid / posted /
// invoiced / cancelled, customer, net, vat, gross, paid, rounding, tip, refund_of,
// invoice, ...) with its `till_line` rows (order, position, product, description,
// quantity, price, discount, vat_code, net, vat, refund_of) and its `till_payment` rows
// (order, method, amount, time, reference, change), both found through their index
// `order`. Amounts are Amount payloads (hundredths); their sums are checked, and a sum
// that leaves the 128-bit range is refused as too large by the caller.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;
class RowSource;

// The id a Reference cell holds; none for any other cell.
std::optional<std::uint64_t> referenced_row(const Value& cell);

// Whether the order is sold: its `state` is the choice "paid", "posted" or "invoiced".
// False for any other choice, a cell that is no Enum, or a table without `state`.
bool is_paid_or_posted(const Table& orders, const std::vector<Value>& values);

// The name of the `kind` choice of the `pos_payment_method` row the cell refers to
// ("cash", "card", "online", "pay_later", "other"); empty when the table, the Reference,
// the row or a readable choice is missing.
std::string payment_method_kind(const RowSource& source, const Value& method);

// The sum of the `amount` decimals of the existing `till_payment` rows among the ids; none
// when it leaves the range.
std::optional<i128> sum_payment_amounts(const RowReader& source, const FoundTable& payments,
                                        std::span<const std::uint64_t> ids);

// The calendar day, in the administration's time zone, of a Timestamp cell; none for
// any other cell.
std::optional<std::int32_t> local_date_of_timestamp(const RowSource& source, const Value& cell);

// The till of a session cell: the `till` row named by the `till` of the `till_session`
// row the cell refers to; none when a table, a Reference or a row is missing.
std::optional<Row> till_of_session(const RowSource& source, const Value& session);

// The ids of the rows of a till order in a table indexed `order` (till_line,
// till_payment), in index order; empty when the table lacks that index.
std::vector<std::uint64_t> order_row_ids(const RowReader& source, const FoundTable& table, std::uint64_t order);
// Those rows, read and in the same order; ids whose row is gone are left out.
std::vector<Row> order_rows(const RowReader& source, const FoundTable& table, std::uint64_t order);

// What the refunds of an order gave back of each of its lines so far, by line id: the
// sum of the `quantity` of the lines whose `refund_of` names the line, over the orders
// whose `refund_of` names the order (index `refund_of` of `till_order`) that are not
// "cancelled". None for a line whose sum leaves the range.
std::map<std::uint64_t, std::optional<i128>> refunded_quantities(const RowReader& source, const FoundTable& orders,
                                                                  const FoundTable& lines, std::uint64_t order);
// Whether refunds of `refunded` in all (of opposite sign) stay within a line of `sold`.
bool is_within_refund(i128 sold, i128 refunded);

}  // namespace tarnivel

// Rental: products let out for a period, and the rental module's commit hook.
//
// Tables (found by name; a hidden column counts as absent; choices by name):
//   rental_order     number ("VH" + year + "-"), state (reserved and started occupy; draft,
//                    cancelled, ... do not), from, to, customer, invoice, deposit,
//                    deposit_state (none, held, ...), deposit_withheld, returned_on
//   rental_line      order, product, object (a particular unit), quantity, from, to,
//                    price (per rental unit), amount, picked_up, returned, odometer_out,
//                    odometer_in; indexes order, object, product
//   rental_price     product, unit, up_to (Quantity of rental units), price, valid
//   rental_downtime  object, from, to; index object
//   product          rental_unit (hour, week, month, year, season; anything else days),
//                    rental_price, name, included_distance, excess_distance_price, vat_code
//   object           product, rental, active: a unit of a product is an object of it that
//                    is `rental` and not inactive
//
// rental_derive_on_commit numbers the orders the transaction wrote, refuses a touched order
// or downtime whose `to` lies before its `from` (Invalid on `to`: "the order ends before
// it starts", "the downtime ends before it starts"; a `to` equal to `from` is kept), then
// takes every line the transaction touched and every line of an order it touched:
//   - derives them in ascending id: `from` and `to` from the order while empty (a line
//     left without both timestamps is not written); a line ending before it starts
//     refuses the commit (Invalid on `to`: "the line ends before it starts"); `price`
//     while empty from the price list, else the product's `rental_price`; `amount` =
//     quantity x price x rental units, rounded half away from zero to cents;
//   - then guards those that occupy (their order reserved or started), with half-open
//     periods, a line's `from` and `to` from its order while empty, a line or downtime
//     without `to` running on without end: a unit rented
//     out twice at once refuses (Invalid on `object`: "the unit is
//     rented out at this time"), and so does a unit in downtime ("the unit is out of
//     service at this time"); lines without a unit may at no instant need more units
//     than the product has (Invalid on `quantity`: "more than the product's units are
//     rented out at this time"); a product without units is not limited.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "logic/core/module.h"
#include "types/time.h"

namespace tarnivel {

class RowReader;
class RowSource;
class WriteTransaction;

std::expected<void, EngineError> rental_derive_on_commit(WriteTransaction& transaction);

// The rental units, at least 1, that the period covers in the product's `rental_unit`
// (days without a product or a recognised unit); months and years by calendar, from the
// local day of `from` to the local day of `to`.
std::int64_t rental_units(const Table* products, const Row* product, std::int64_t from, std::int64_t to,
                          const Zone& zone);

// The price-list price per rental unit for the line on the day: the rows of `rental_price`
// of the line's product in the product's unit (`unit` none: rows without a unit) valid
// that day, as tiers by `up_to` (rows without a limit last); the first tier reaching
// `units`. None without such a row or without the table's five columns.
std::optional<i128> find_rental_price(const WriteTransaction& transaction, const Table& lines, const Row& line,
                                      std::optional<std::string_view> unit, std::int32_t day, std::int64_t units);

// Whether the line's order exists (as the source sees it) in the state reserved or started.
bool line_occupies(const RowReader& source, const FoundTable& orders, const Table& lines, const Row& line);

// The line's `from` and `to`, each 0 when it holds no Timestamp.
std::pair<std::int64_t, std::int64_t> line_period(const Table& lines, const Row& line);

// The time a row with `from` and `to` (a line, a downtime) holds its unit: from its
// `from` (0 without one) on, until its `to`, or without end when `to` holds no
// Timestamp: a rental or downtime whose end is not known yet holds the unit open-ended.
std::pair<std::int64_t, std::int64_t> occupied_period(const Table& table, const Row& row);

// The time a line holds its unit: its `from` and `to`, each taken from its order while
// empty, read as occupied_period reads them.
std::pair<std::int64_t, std::int64_t> line_occupied_period(const RowReader& source, const FoundTable& orders,
                                                           const Table& lines, const Row& line);

// The units of the product among the `object` rows: those whose `product` refers to it,
// whose `rental` is true and whose `active` is not false.
// A report reads every object; a commit reads the objects that refer to the product.
std::int64_t count_product_units(const RowReader& source, const FoundTable& objects, std::uint64_t product);
std::int64_t count_product_units(const WriteTransaction& transaction, const FoundTable& objects,
                                 std::uint64_t product);

// The largest number of units that the weighted periods hold at one instant, periods
// ending at an instant freed before those starting there are counted; Quantity payloads.
// None when the running count leaves the range (the caller refuses it as "too large").
struct Occupation {
  std::int64_t from = 0;
  std::int64_t to = 0;
  i128 weight = 0;
};
std::optional<i128> peak_occupation(std::span<const Occupation> periods);

// The first column of the rental reports: `product`, a Reference to `product`.
ReportColumn rental_product_column();

}  // namespace tarnivel

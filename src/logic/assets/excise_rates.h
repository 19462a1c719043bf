// The excise returns module's tables and the look-ups its hook and actions share.
//
//   excise_warehouse    warehouse (the stock warehouse under excise), small_brewery
//   excise_rate         category (the product's excise category), valid (Validity),
//                       small_brewery, above (the band: goods with more alcohol than
//                       this), rate (Price per hectolitre, or per hectolitre and percent
//                       of alcohol when `basis` is hectolitre_alcohol), minimum (Price per
//                       hectolitre)
//   excise_return       period (a month), receipt (a stock_transfer) or excise_warehouse,
//                       amount (the lines' total), filed, entry
//   excise_return_line  return (index `return`), category, volume (hectolitres, a
//                       Quantity), alcohol (a fraction), rate, amount
// and of other modules: product (excise_category, volume in litres a unit, concentrate,
// alcohol), stock_move, location (warehouse, usage), period (index `period`), the
// settings' excise_account and the ledger account shipped as excise.excise.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;

struct ExcisePeriod {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

// The first existing `period` row that the index `period` holds for the month, when its
// start and end are Dates.
std::optional<ExcisePeriod> find_excise_period(const RowSource& source, const Value& period);

// The rate row for the category on the date: among the rows of the category valid on the
// date whose band lies below the alcohol (`above` empty or strictly below it), those of
// a small brewery or those of no small brewery as asked, the one with the highest band;
// between equal bands the later row.
std::optional<Row> find_excise_rate(const RowSource& source, std::string_view category, i128 alcohol,
                                    bool small_brewery, std::int32_t date);

// Whether the return is of an excise warehouse that belongs to a small brewery.
bool is_small_brewery_return(const RowSource& source, const Table& returns, const Row& excise_return);

}  // namespace tarnivel

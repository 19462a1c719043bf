// Yearly record numbers of the business modules' own records (rides, rental orders,
// claims, leases, service contracts ...): RIT2026-0001, RIT2026-0002, ..., RIT2027-0001.
//
// The latest numbered row of the table sets the pattern: its series with the year in it
// replaced (a series whose text before the trailing "-" ends in exactly four digits), or
// kept whole when it holds no year; without any numbered row the series is the module's
// prefix, the year and "-", at width 4. Numbers count per series from 1, so each year
// starts again; a series a user typed into the latest row carries on.
#pragma once

#include <expected>
#include <string_view>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

// Numbers every row of the table that the transaction touched, still exists and has an
// empty `number`, in ascending id. The year is that of the row's date column (a Date, a
// Validity's first day, a Timestamp's local day in the administration's zone), else of
// today there. Nothing when the table or its visible `number` is missing. Always
// succeeds: it is called from commit hooks.
std::expected<void, EngineError> assign_yearly_numbers(WriteTransaction& transaction, std::string_view table,
                                                       std::string_view prefix, std::string_view date_column);

}  // namespace tarnivel

// Number series: where documents and journal entries get their numbers.
//
// A `number_series` row (code, numbers, journal, next, valid) numbers one kind of thing
// (quote, order, invoice, credit_note, purchase, entry), for entries of one journal, on
// the dates of its validity, normally one fiscal year. Its numbers are SerialNumbers
// whose series text is the code followed by "-": F2026-0001.
//
// A series is made on demand for the fiscal year of the date when none fits, with the
// code: the type's prefix (F, OF, OR, I, CN; for entries the journal's code, M without
// one) followed by the fiscal year's label, `next` 1, valid for that year.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

// The series to take a number from for the type (and journal) on the date: the first
// `number_series` row of the type, by the index `numbers` on (numbers, valid), whose
// validity holds the date and, when a journal is given, that belongs to it; else one
// made for the date's fiscal year (which is made too when it is missing). None when the
// release lacks the table or its columns, or the fiscal calendar. The refusal texts:
//   "the series " + code + " is not valid on this date for " + type + ": give a series that is"
//   the fiscal calendar's (period_of_date)
// Callers turn them into the Invalid refusal of the numbered row's `number`.
std::expected<std::optional<std::uint64_t>, std::string> number_series_for(WriteTransaction& transaction,
                                                                           std::string_view type,
                                                                           std::optional<std::uint64_t> journal,
                                                                           std::int32_t date);

// Takes the series' next number for a row of `table`, whose SerialNumber column is
// `column`, and moves the series on by one. The width is the one the series carries:
// that of its highest number in the column, read through an Ordered index on the
// column (so the commit does not read the table), or without one the widest the
// column holds for the series (4 when the series holds none); widened to fit the
// number. None, and the
// series unchanged, when the series, its Integer `next` (0 or more) or the visible
// column is missing.
std::optional<Value::SerialNumber> take_series_number(WriteTransaction& transaction, std::uint64_t series,
                                                      const FoundTable& table, std::string_view column);

}  // namespace tarnivel

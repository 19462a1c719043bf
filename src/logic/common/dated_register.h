// Registers that list the rows of one table as they are, dated by their `date`: the
// pawn register and the second-hand purchase register.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "logic/core/run_report.h"
#include "types/api_error.h"
#include "types/column_type.h"

namespace tarnivel {

struct RegisterColumn {
  std::string_view key;   // the table's column, and the report column's key
  ColumnType type;        // the report column's type
  std::string_view label; // the word key of its label
  bool worded = false;    // an Enum column shown as the word of its choice
};

// One line per row of the table whose `date` lies within the optional arguments "from" and
// "to" (a row without a date is always listed), in the order of sort_dated_entries; the
// cells of the given columns, a worded column as the Text of the word
// "tables.<table>.<column>.<choice>" (Null when the cell names no choice). 404 "missing"
// without the table; the reader's 400 for a bound that does not read.
std::expected<ReportResult, ApiError> dated_register(const ReportCall& call, std::string_view table,
                                                     std::span<const RegisterColumn> columns);

}  // namespace tarnivel

// Running one named report of an administration (POST /a/{adm}/reports/{name}), on a read
// snapshot. The answer:
//
//   {"columns": [{"key", "type", "label", and "table" for a Reference column} ...],
//    "rows": [[cell, ...] ...],
//    "marks": [{"line"?, "level"? (when not 0), "section"?, "ref"?: {"table", "id"}} ...]}
//
// "marks" only when the report gave any. A column's label is the word of its label key in
// the report's language, else the key itself; cells are in their client JSON form, and a
// row gives as many cells as the shorter of it and the columns.
//
// Refusals, in order: 400 "unknown" + "report" (the release defines no such report),
// 501 "unknown" + "report" (no module handles it), 403 "role", then the handler's.
#pragma once

#include <boost/json/fwd.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/column_type.h"

namespace tarnivel {

struct Engine;
struct LogicState;
struct TransactionContext;

std::expected<boost::json::object, ApiError> run_report(const LogicState& server, Engine& database,
                                                        const TransactionContext& caller, std::string_view language,
                                                        std::string_view name, const boost::json::object& arguments);

// A column with that key, type and label key, and no choices.
ReportColumn report_column(std::string_view key, ColumnType type, std::optional<std::string_view> label);

// One mark's JSON object.
boost::json::object report_mark_json(const ReportMark& mark);

}  // namespace tarnivel

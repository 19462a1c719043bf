// What the bookkeeping reports share: their words, the refusal of a required argument
// not given, and how they find their tables.
//
// A report's words are the release's words in the call's language (client.words[lang]
// [key]): a string, or the first element of a list that starts with a string (table
// names come as singular and plural; the singular is taken). Anything else gives the key
// itself; there is no fallback to another language.
#pragma once

#include <expected>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;

std::string report_word(const ReportCall& call, std::string_view key);

// The word of "reports." + report + "." + word as a Text cell.
Value report_word_cell(const ReportCall& call, std::string_view report, std::string_view word);

// 400 "required" with the argument's name as column.
ApiError build_required_error(std::string_view argument);

// Each visible table of the list, in list order; the first one absent or hidden ends the
// look-up with 404 "missing" (nothing names the table).
std::expected<std::vector<FoundTable>, ApiError> find_report_tables(const RowSource& source,
                                                                    std::initializer_list<std::string_view> names);

// An optional argument read as a Period or a Date: none when absent, null or of another
// variant; the reader's 400 when it does not read.
std::expected<std::optional<Value::Period>, ApiError> optional_period_argument(const ReportCall& call,
                                                                               std::string_view name);
std::expected<std::optional<std::int32_t>, ApiError> optional_date_argument(const ReportCall& call,
                                                                            std::string_view name);
// The same, with `fallback` for none.
std::expected<std::int32_t, ApiError> date_argument_or(const ReportCall& call, std::string_view name,
                                                       std::int32_t fallback);

// A mark with only a line and/or a section.
ReportMark line_mark(std::optional<std::string_view> line, std::optional<std::string_view> section = std::nullopt);

}  // namespace tarnivel

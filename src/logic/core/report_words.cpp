/*
 * Small helpers for report handlers: translated words, required tables, optional arguments and row
 * marks. The argument readers keep two outcomes apart, an error for a refused value and an empty
 * optional for one that was not given, so a handler can pass the first on and choose its own
 * default for the second.
 */
#include "logic/core/report_words.h"

#include "engine/db/transactions.h"
#include "logic/core/arguments.h"
#include "logic/core/logic_state.h"
#include "logic/core/lookups.h"

namespace tarnivel {

std::string report_word(const ReportCall& call, std::string_view key) {
  return word_in_language(call.server.release, call.language, key);
}

// Report "balance" and word "total" look up "reports.balance.total"; a word the release lacks
// shows that whole key in the cell.
Value report_word_cell(const ReportCall& call, std::string_view report, std::string_view word) {
  std::string key = "reports.";
  key += report;
  key += '.';
  key += word;
  return Value::Text{report_word(call, key)};
}

ApiError build_required_error(std::string_view argument) {
  return set_error_column(make_error(400, "required"), std::string(argument));
}

// The tables come back in the order of the names, so a caller can index the result by position;
// the first name not found ends the search with a 404 and no partial list.
std::expected<std::vector<FoundTable>, ApiError> find_report_tables(const RowSource& source,
                                                                    std::initializer_list<std::string_view> names) {
  std::vector<FoundTable> found;
  found.reserve(names.size());
  for (std::string_view name : names) {
    auto table = find_table(source.catalogue().tables, name);
    if (!table) return std::unexpected(make_error(404, "missing"));
    found.push_back(std::move(*table));
  }
  return found;
}

std::expected<std::optional<Value::Period>, ApiError> optional_period_argument(const ReportCall& call,
                                                                               std::string_view name) {
  auto value = read_argument(call.arguments, name, ColumnType{ColumnType::Kind::Period, {}});
  if (!value) return std::unexpected(std::move(value.error()));
  if (const auto* period = value->get_if<Value::Period>()) return *period;
  // The argument was read without an error but holds no Period, which counts as not given.
  return std::nullopt;
}

std::expected<std::optional<std::int32_t>, ApiError> optional_date_argument(const ReportCall& call,
                                                                            std::string_view name) {
  auto value = read_argument(call.arguments, name, ColumnType{ColumnType::Kind::Date, {}});
  if (!value) return std::unexpected(std::move(value.error()));
  if (const auto* date = value->get_if<Value::Date>()) return date->day;
  return std::nullopt;
}

std::expected<std::int32_t, ApiError> date_argument_or(const ReportCall& call, std::string_view name,
                                                       std::int32_t fallback) {
  auto date = optional_date_argument(call, name);
  if (!date) return std::unexpected(std::move(date.error()));
  // The fallback replaces only an absent date: day 0 is a given date and stays 0, and a refused
  // argument has already returned its error.
  return date->value_or(fallback);
}

// An absent part stays unset in the mark, which differs from an empty text; the target and the
// level keep their defaults for the caller to fill in.
ReportMark line_mark(std::optional<std::string_view> line, std::optional<std::string_view> section) {
  ReportMark mark;
  if (line) mark.line = std::string(*line);
  if (section) mark.section = std::string(*section);
  return mark;
}

}  // namespace tarnivel

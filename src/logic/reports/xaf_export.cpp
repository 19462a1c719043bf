/*
 * Produces the audit file of one fiscal year and stores it as an attachment. The action settles
 * the year first, from the argument or from today's date, then has the whole document written in
 * memory, and only then stores it on the fiscal year's row. A refusal at any earlier step
 * therefore leaves nothing to store.
 */
#include "logic/reports/xaf_export.h"

#include <boost/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/generated_files.h"
#include "logic/reports/xaf_writer.h"

namespace tarnivel {
namespace {

ApiError year_error(std::string_view why) { return set_error_column(make_invalid_error(why), "year"); }

// Gives no value for an absent or null year, which the action takes as a request for the current
// one. A fraction or a text is an error.
std::expected<std::optional<std::int64_t>, ApiError> year_argument(const boost::json::object& arguments) {
  const boost::json::value* year = arguments.if_contains("year");
  if (!year || year->is_null()) return std::nullopt;
  if (const std::int64_t* number = year->if_int64()) return *number;
  // JSON integers can also be held unsigned; those are accepted as long as the cast to signed
  // keeps their value.
  if (const std::uint64_t* number = year->if_uint64();
      number && *number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(*number);
  return std::unexpected(year_error("a year"));
}

// Takes the first row whose dates enclose today, both ends included, and skips rows that lack a
// date.
std::expected<std::int64_t, ApiError> today_fiscal_year(const WriteTransaction& transaction, std::int32_t today) {
  auto years = transaction.table_by_name("fiscal_year");
  if (!years) return std::unexpected(make_error(404, "missing"));
  for (const Row& row : transaction.rows_of_table(years->number)) {
    const auto* start = cell(years->table, row, "start").get_if<Value::Date>();
    const auto* end = cell(years->table, row, "end").get_if<Value::Date>();
    if (!start || !end || start->day > today || end->day < today) continue;
    if (const auto* year = cell(years->table, row, "year").get_if<Value::Integer>()) return year->value;
    // The first enclosing row decides: if its year is no Integer, later rows are not tried and the
    // refusal below follows.
    break;
  }
  return std::unexpected(year_error("no fiscal year of today"));
}

// The fiscal year the file was made of, the first of that year as the writer takes it.
std::optional<AttachedTo> fiscal_year_of(const WriteTransaction& transaction, std::int64_t year) {
  auto years = transaction.table_by_name("fiscal_year");
  if (!years) return std::nullopt;
  const Value wanted = Value::Integer{year};
  for (const Row& row : transaction.rows_of_table(years->number))
    if (are_values_equal(cell(years->table, row, "year"), wanted)) return AttachedTo{years->number, row.id};
  return std::nullopt;
}

}  // namespace

std::expected<void, ApiError> export_xaf(ActionCall& call) {
  auto given = year_argument(call.arguments);
  if (!given) return std::unexpected(std::move(given.error()));
  std::int64_t year = 0;
  if (*given) {
    year = **given;
  } else {
    auto current = today_fiscal_year(call.transaction, call.today);
    if (!current) return std::unexpected(std::move(current.error()));
    year = *current;
  }

  // The writer has found a row of this year when it succeeds, and the owner lookup below compares
  // years in the same way.
  auto document = write_xaf(call.transaction, year, call.today);
  if (!document) return std::unexpected(std::move(document.error()));
  // The file holds the year's whole ledger: it belongs to the fiscal year, so that only
  // callers who may read the fiscal years see it and download it.
  auto stored = attach_file_to_row(call.transaction, *document, "auditfile-" + std::to_string(year) + ".xaf",
                                   "application/xml", fiscal_year_of(call.transaction, year));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return {};
}

}  // namespace tarnivel

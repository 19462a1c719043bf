/*
 * Sorts gathered rows in place: each sort looks up its column once, then compares cells through
 * helpers that turn a missing or wrong-kind cell into an empty optional, which each sort ranks its
 * own way.
 */
#include "logic/core/row_orderings.h"

#include "logic/core/accessors.h"

namespace tarnivel {
namespace {

std::optional<std::int64_t> integer_at(const std::optional<std::size_t>& column, const Row& row) {
  const Value* held = cell_at(column, row);
  if (const auto* integer = held ? held->get_if<Value::Integer>() : nullptr) return integer->value;
  return std::nullopt;
}

std::optional<std::int32_t> date_at(const std::optional<std::size_t>& column, const Row& row) {
  const Value* held = cell_at(column, row);
  if (const auto* date = held ? held->get_if<Value::Date>() : nullptr) return date->day;
  return std::nullopt;
}

}  // namespace

void sort_rows_by_position(std::vector<Row>& rows, const Table& table) {
  const auto column = visible_column_position(table, "position");
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    // A row without a position ties with an explicit 0, so -1, none and 0 put -1 first and order
    // the other two by id.
    const std::int64_t pa = integer_at(column, a).value_or(0);
    const std::int64_t pb = integer_at(column, b).value_or(0);
    if (pa != pb) return pa < pb;
    return a.id < b.id;
  });
}

void sort_rows_by_optional_position(std::vector<Row>& rows, const Table& table) {
  const auto column = visible_column_position(table, "position");
  // An empty optional is less than any value, even -5; with no id tie-break, stability alone
  // orders equal keys.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Row& a, const Row& b) { return integer_at(column, a) < integer_at(column, b); });
}

void sort_rows_by_named_column(std::vector<Row>& rows, const Table& table, std::string_view column_name) {
  const auto column = visible_column_position(table, column_name);
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    const auto da = date_at(column, a);
    const auto db = date_at(column, b);
    // Two missing dates compare equal and fall through to the id.
    if (da != db) return da < db;
    return a.id < b.id;
  });
}

}  // namespace tarnivel

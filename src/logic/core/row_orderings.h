// The fixed orders in which modules put rows gathered through an index before they
// print, post or process them. Every sort is stable: entries whose keys compare equal
// keep the order in which the caller handed them over.
//
// The column orderings read a cell by name among the table's visible columns (an absent
// or hidden column, or a row too short, reads Null). A cell of the wrong kind counts as
// missing; a missing key ranks before every set one, negative ones included.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"

namespace tarnivel {

// By the Integer `position` (other cells count as 0), then by id.
void sort_rows_by_position(std::vector<Row>& rows, const Table& table);
// By the Integer `position`, rows without one first; equal keys keep their order.
void sort_rows_by_optional_position(std::vector<Row>& rows, const Table& table);
// By the Date in the named column (normally `date`), rows without one first, then by id.
void sort_rows_by_named_column(std::vector<Row>& rows, const Table& table, std::string_view column = "date");

// A register line prepared from one row: the row's date (none when its `date` is no
// Date), its id, and what the report needs for the line.
template <class Line>
struct DatedEntry {
  std::optional<std::int32_t> date;
  std::uint64_t id = 0;
  Line line;
};
// By date, entries without one first, then by id.
template <class Line>
void sort_dated_entries(std::vector<DatedEntry<Line>>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const DatedEntry<Line>& a, const DatedEntry<Line>& b) {
    if (a.date != b.date) return a.date < b.date;  // an empty optional is less than any value
    return a.id < b.id;
  });
}

// A loading-list line: the position of its relation's stop on the route (the module
// gives lines whose relation has no stop 9223372036854775807, so they come last), the
// stock move's id, then the line's cells.
template <class Line>
struct LoadingLine {
  std::int64_t stop_position = 0;
  std::uint64_t move = 0;
  Line line;
};
// By stop position, then by stock move id.
template <class Line>
void sort_loading_lines(std::vector<LoadingLine<Line>>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const LoadingLine<Line>& a, const LoadingLine<Line>& b) {
    if (a.stop_position != b.stop_position) return a.stop_position < b.stop_position;
    return a.move < b.move;
  });
}

}  // namespace tarnivel

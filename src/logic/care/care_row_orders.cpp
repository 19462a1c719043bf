/*
 * Sorts rows in memory by keys read from their cells, and builds two small results from rows and
 * events: a peak count and a lookup by number. A cell that gives no key never fails a sort; each
 * order decides where such a row goes. The capacity check takes two calls in a fixed order,
 * `sort_boundary_events` and then `busiest_overlap`, as the second trusts the order it is given.
 */
#include "logic/care/care_row_orders.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "logic/core/accessors.h"
#include "logic/core/row_orderings.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

std::optional<std::int32_t> date_of(const Table& table, const Row& row, std::string_view column) {
  const auto* date = cell(table, row, column).get_if<Value::Date>();
  return date ? std::optional(date->day) : std::nullopt;
}

}  // namespace

void sort_boundary_events(std::vector<BoundaryEvent>& events) {
  std::stable_sort(events.begin(), events.end(), [](const BoundaryEvent& a, const BoundaryEvent& b) {
    if (a.instant != b.instant) return a.instant < b.instant;
    return a.change < b.change;
  });
}

// The events must already be sorted. Spans 10 to 20 and 20 to 30 give +1, -1, +1, -1, so the sum
// runs 1, 0, 1, 0 and the peak is 1; with the start first at 20 it would reach 2.
int busiest_overlap(const std::vector<BoundaryEvent>& events) {
  int running = 0;
  int peak = 0;
  for (const BoundaryEvent& event : events) {
    running += event.change;
    peak = std::max(peak, running);
  }
  return peak;
}

std::uint32_t element_number(const Table& table, const std::vector<Value>& values) {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  const Value& element = cell(table, values, "element");
  if (!element.is<Value::Text>() && !element.is<Value::Code>() && !element.is<Value::Checked>()) return kNone;
  // Parsed in 64 bits so that a number beyond 32 bits is caught below instead of wrapping into a
  // small one. Comparing numbers also puts "9" before "10", which a text order would not.
  std::optional<std::uint64_t> number = parse_decimal_u64(cell_text(element));
  if (!number || *number > kNone) return kNone;
  return static_cast<std::uint32_t>(*number);
}

void order_chart_by_element(std::vector<Row>& rows, const Table& table) {
  // Each key is worked out once, before its row is moved away, so the sort compares plain numbers
  // instead of parsing text at every comparison.
  std::vector<std::pair<std::uint32_t, Row>> keyed;
  keyed.reserve(rows.size());
  for (Row& row : rows) {
    const std::uint32_t number = element_number(table, row.values);
    keyed.emplace_back(number, std::move(row));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  rows.clear();
  for (auto& [number, row] : keyed) rows.push_back(std::move(row));
}

void order_recall_rows(std::vector<Row>& rows, const Table& table) {
  auto key = [&table](const Row& row) -> std::optional<std::int32_t> {
    auto recall = date_of(table, row, "next_recall");
    auto hygiene = date_of(table, row, "next_hygiene");
    // One date is not enough for a key: dates 100 and 80 give 80, but a row with only 100 has none
    // and goes to the front.
    if (!recall || !hygiene) return std::nullopt;
    return std::min(*recall, *hygiene);
  };
  std::stable_sort(rows.begin(), rows.end(), [&key](const Row& a, const Row& b) {
    auto ka = key(a);
    auto kb = key(b);
    if (ka != kb) return ka < kb;  // a missing key is less than any date
    return a.id < b.id;
  });
}

void order_dossiers_by_retention_until(std::vector<Row>& rows, const Table& table) {
  sort_rows_by_named_column(rows, table, "retention_until");
}

void order_medication_by_date(std::vector<MedicationEntry>& entries, const Table& prescriptions) {
  std::stable_sort(entries.begin(), entries.end(), [&prescriptions](const MedicationEntry& a, const MedicationEntry& b) {
    auto da = date_of(prescriptions, a.prescription, "date");
    auto db = date_of(prescriptions, b.prescription, "date");
    // Settling dated against undated first means that below this line both have a date or neither
    // has, so two undated entries fall through to the line id.
    if (da.has_value() != db.has_value()) return da.has_value();
    if (da && *da != *db) return *da > *db;
    return a.line.id < b.line.id;
  });
}

ZiNumberLookup products_by_zi_number(const std::vector<Row>& products, const Table& table) {
  ZiNumberLookup lookup;
  for (const Row& product : products) {
    const std::string_view number = cell_text(cell(table, product, "zi_number"));
    // A repeated number overwrites the earlier entry, so the highest id is kept only when
    // `products` comes in ascending id.
    if (!number.empty()) lookup[std::string(number)] = product.id;  // the later, higher id wins
  }
  return lookup;
}

void order_responses_by_done(std::vector<Row>& rows, const Table& table) {
  auto key = [&table](const Row& row) -> std::int64_t {
    const auto* done = cell(table, row, "done").get_if<Value::Timestamp>();
    // The 0 is an ordinary key, so a Timestamp with negative micros sorts ahead of a row without
    // one.
    return done ? done->micros : 0;
  };
  std::stable_sort(rows.begin(), rows.end(), [&key](const Row& a, const Row& b) {
    const std::int64_t ka = key(a);
    const std::int64_t kb = key(b);
    if (ka != kb) return ka < kb;
    return a.id < b.id;
  });
}

void order_questions_by_position(std::vector<Row>& rows, const Table& table) {
  std::stable_sort(rows.begin(), rows.end(), [&table](const Row& a, const Row& b) {
    auto pa = position_of_row(table, a);
    auto pb = position_of_row(table, b);
    if (pa != pb) return pa < pb;  // no position before any position
    return a.id < b.id;
  });
}

}  // namespace tarnivel

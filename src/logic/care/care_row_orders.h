// The fixed orders in which the care modules put rows before they report them, and the
// events of the appointments hook's capacity check. Every sort is stable; the tie-breaks
// are named where an order has one.
//
// Key cells are read by name among the table's visible columns: an absent or hidden
// column, a row too short, or a cell of another kind than the order expects counts as a
// missing key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

// One boundary of another appointment that overlaps the one a capacity check weighs:
// +1 where it starts, -1 where it ends (both clipped to the weighed span).
struct BoundaryEvent {
  std::int64_t instant = 0;  // microseconds
  int change = 0;
};
// By instant, then by change: at one instant an end comes before a start, so two
// appointments that only touch never run together.
void sort_boundary_events(std::vector<BoundaryEvent>& events);
// The largest running sum over the sorted events, at least 0.
int busiest_overlap(const std::vector<BoundaryEvent>& events);

// The `element` of a dental element status as a number: a Text, Code or Checked text of
// an optional "+" and one or more digits, at most 4294967295. Anything else, an absent
// column included, gives 4294967295, so such elements come last.
std::uint32_t element_number(const Table& table, const std::vector<Value>& values);
// By element number; equal numbers keep their order.
void order_chart_by_element(std::vector<Row>& rows, const Table& table);

// Relations due for a recall: rows whose `next_recall` and `next_hygiene` are both Dates
// are keyed by the earlier of the two; rows without a key come first. Ties by id.
void order_recall_rows(std::vector<Row>& rows, const Table& table);

// By `retention_until` (a Date), rows without one first; ties by id.
void order_dossiers_by_retention_until(std::vector<Row>& rows, const Table& table);

// A medication line of a client with its prescription.
struct MedicationEntry {
  Row prescription;
  Row line;
};
// Prescriptions with a `date` first, the newest first; ties, and the undated among
// themselves, by the line's id.
void order_medication_by_date(std::vector<MedicationEntry>& entries, const Table& prescriptions);

// Products by their article number (`zi_number`, a non-empty Text, Code or Checked
// text), compared byte by byte; of equal numbers the highest id is kept. Others are
// left out.
using ZiNumberLookup = std::map<std::string, std::uint64_t>;
ZiNumberLookup products_by_zi_number(const std::vector<Row>& products, const Table& table);

// By `done` in microseconds (anything but a Timestamp counts as 0), then by id.
void order_responses_by_done(std::vector<Row>& rows, const Table& table);

// By `position` when it is an Integer, rows without one first, then by id.
void order_questions_by_position(std::vector<Row>& rows, const Table& table);

}  // namespace tarnivel

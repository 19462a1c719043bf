// Report lines built from rows for the reports of several modules: each line is a list of
// cells in the column order of the report's definition, which the report runner turns
// into JSON. Columns are read by name among the table's visible ones (an absent one
// reads Null); cells are copied as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;

using ReportLine = std::vector<Value>;

struct RelationTotal {
  std::optional<std::uint64_t> relation;  // none: sales without a relation
  i128 total = 0;                         // an Amount payload
};
// Per pair with a non-zero total, in the given order (ascending relation, none first):
// Reference to the relation (Null for none), the relation's `vat_number` (Null when
// none or the row is gone), the total as an Amount.
std::vector<ReportLine> icp_return_rows(std::span<const RelationTotal> totals, const RowSource& source);

struct ReorderAdvice {
  std::uint64_t product = 0;
  std::uint64_t warehouse = 0;
  i128 held = 0;  // Quantity payloads
  i128 incoming = 0;
  i128 reserved = 0;
  Value minimum;  // the rule's cells as they are
  Value maximum;
  i128 to_order = 0;
  std::optional<std::uint64_t> supplier;
};
// Nine cells a record: product, warehouse, held, incoming, reserved, minimum, maximum,
// to order, supplier (Null without one).
std::vector<ReportLine> reorder_advice_rows(std::span<const ReorderAdvice> advice);

// Per dossier: Reference to it, then its `client`, `closed` and `retention_until`.
std::vector<ReportLine> retention_due_rows(std::span<const Row> dossiers, const FoundTable& table);

// Per element status: its `element`, `presence`, `restoration`, `surfaces`,
// `root_canal`, `caries`, `mobility` and `notes`.
std::vector<ReportLine> dental_chart_rows(std::span<const Row> statuses, const Table& table);

// Per response: its `respondent` and `questionnaire`, the local day (in the
// administration's zone) of its `done` Timestamp as a Date (Null when not done), its
// `score`.
std::vector<ReportLine> scores_over_time_rows(std::span<const Row> responses, const Table& table,
                                              const RowSource& source);

// Per dossier entry whose `kind` is "measurement" and, when an instrument is given,
// whose `instrument` refers to it: its `date`, `instrument` and `value`.
std::vector<ReportLine> measurement_rows(std::span<const Row> entries, const Table& table,
                                         std::optional<std::uint64_t> instrument);

}  // namespace tarnivel

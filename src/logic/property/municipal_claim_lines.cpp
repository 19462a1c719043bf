/*
 * Keeps municipal care records complete: it dates the start and stop of assignments, and works out
 * product, tariff and amount of a claim line. derive_claim_line changes a copy of the line's
 * values and writes it back once at the end, so a refused line is not written. Its steps depend on
 * each other: the product comes from the assignment, the tariff from the product, and the amount
 * from the tariff. Cells that are already filled are kept, except `amount`, which is worked out
 * anew each time.
 */
#include "logic/property/municipal_claim_lines.h"

#include <optional>
#include <string_view>
#include <utility>

#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// Divides the product of the two scaled integers back to an amount. For example 20,000,000,000 x
// 30,000,000,000 is 6 x 10^20, which gives 600.
constexpr i128 kTariffTimesVolumeToAmount = 1'000'000'000'000'000'000;  // 10^18

// A row that isn't there has no state, so stamp_assignment_dates sees a new assignment as one that
// had none before.
std::optional<std::string_view> state_name(const Table& table, const std::optional<Row>& row) {
  if (!row) return std::nullopt;
  return enum_choice_of(table, row->values, "state");
}

// Whether the inner period lies within the outer one; an open outer end admits an open
// inner end, a closed one needs a closed inner end on or before it.
bool within(const Value::Validity& inner, const Value::Validity& outer) {
  // With an outer period of days 100 to 200, an inner one of 100 to 200 fits, 99 to 150 doesn't,
  // and 150 with an open end doesn't either.
  if (inner.from < outer.from) return false;
  if (!outer.to) return true;
  return inner.to && *inner.to <= *outer.to;
}

// The tariff of the product code when the line's first day lies in the code's period.
std::optional<Value> product_tariff(const WriteTransaction& transaction, const Value& product, const Value& valid) {
  auto codes = transaction.table_by_name("municipal_product_code");
  std::optional<std::uint64_t> id = reference_id(product);
  if (!codes || !id) return std::nullopt;
  std::optional<Row> code = transaction.get_row(codes->number, *id);
  if (!code) return std::nullopt;
  const auto* period = cell(codes->table, *code, "valid").get_if<Value::Validity>();
  if (period == nullptr) return std::nullopt;
  // Only the first day counts: a line that starts inside the code's period and runs past its end
  // still gets the tariff. A line without a period skips the test and gets the tariff too.
  if (const auto* line = valid.get_if<Value::Validity>()) {
    if (line->from < period->from || (period->to && line->from > *period->to)) return std::nullopt;
  }
  return cell(codes->table, *code, "tariff");
}

}  // namespace

// Compares each assignment's state in the last committed row with its state now, and stamps only
// on a change.
void stamp_assignment_dates(WriteTransaction& transaction, const FoundTable& assignments,
                            const TouchedRows& touched, std::int32_t today) {
  const Table& table = assignments.table;
  for (const TableRowId& pair : touched) {
    // The touched set covers the whole transaction, so rows of other tables are passed over.
    if (pair.table != assignments.number) continue;
    std::optional<Row> row = transaction.get_row(pair.table, pair.id);
    if (!row) continue;
    std::optional<std::string_view> before = state_name(table, transaction.read_row_at_snapshot(pair.table, pair.id));
    std::optional<std::string_view> now = state_name(table, row);
    // A new row has no earlier state and goes on, so an assignment entered as "started" is dated
    // at once. One that was "started" already is skipped, even if its date has just been emptied.
    if (before && before == now) continue;
    if (now == "started" && cell(table, *row, "started_on").is_null())
      set_row_column(transaction, assignments, pair.id, "started_on", Value::Date{today});
    if (now == "stopped" && cell(table, *row, "stopped_on").is_null())
      set_row_column(transaction, assignments, pair.id, "stopped_on", Value::Date{today});
  }
}

std::expected<void, EngineError> derive_claim_line(WriteTransaction& transaction, const FoundTable& lines,
                                                   std::uint64_t id) {
  std::optional<Row> line = transaction.get_row(lines.number, id);
  if (!line) return {};
  const Table& table = lines.table;
  // A working copy: the steps below read what earlier steps put in it, not the stored row.
  std::vector<Value> values = line->values;

  auto assignments = transaction.table_by_name("municipal_assignment");
  std::optional<std::uint64_t> assignment_id = reference_id(cell(table, values, "assignment"));
  std::optional<Row> assignment =
      assignments && assignment_id ? transaction.get_row(assignments->number, *assignment_id) : std::nullopt;
  if (assignment) {
    const Table& assigned = assignments->table;
    // Has to come before the tariff step, which looks up the product in these same values.
    if (cell(table, values, "product").is_null()) set_cell(table, values, "product", cell(assigned, *assignment, "product"));
    auto claims = transaction.table_by_name("municipal_claim");
    std::optional<std::uint64_t> claim_id = reference_id(cell(table, values, "claim"));
    std::optional<Row> claim = claims && claim_id ? transaction.get_row(claims->number, *claim_id) : std::nullopt;
    if (claim) {
      // A claim that names no municipality is not compared. When it does name one, an assignment
      // without a municipality counts as different and is refused.
      if (std::optional<std::uint64_t> municipality = reference_id(cell(claims->table, *claim, "municipality"));
          municipality && reference_id(cell(assigned, *assignment, "municipality")) != municipality)
        return std::unexpected(
            invalid_cell(lines, id, "assignment", "the assignment is of another municipality than the claim"));
    }
    const auto* outer = cell(assigned, *assignment, "valid").get_if<Value::Validity>();
    const auto* inner = cell(table, values, "valid").get_if<Value::Validity>();
    // The check needs both periods; if either is missing the line passes.
    if (outer && inner && !within(*inner, *outer))
      return std::unexpected(invalid_cell(lines, id, "valid", "the line is outside its assignment's validity"));
  }

  // A tariff once filled stays, so a later change to the product code, or to the line's product,
  // doesn't reprice the line.
  if (cell(table, values, "tariff").is_null()) {
    if (std::optional<Value> tariff =
            product_tariff(transaction, cell(table, values, "product"), cell(table, values, "valid")))
      set_cell(table, values, "tariff", std::move(*tariff));
  }
  const std::optional<i128> amount = checked_mul_div(cell_decimal(cell(table, values, "tariff")),
                                                     cell_decimal(cell(table, values, "volume")), kTariffTimesVolumeToAmount);
  if (!amount) return std::unexpected(invalid_cell(lines, id, "amount", "too large"));
  set_cell(table, values, "amount", Value::Amount{*amount});
  write_row_if_changed(transaction, lines, id, std::move(values));
  return {};
}

}  // namespace tarnivel

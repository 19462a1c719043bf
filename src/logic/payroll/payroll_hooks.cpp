/*
 * Both hooks walk the rows a transaction has touched and do nothing when the payroll tables are
 * not found. The deriving hook fills empty cells of runs and periods inside the same transaction.
 * The guarding hook compares each touched payslip or payslip line as committed with its version in
 * the transaction, and stops at the first change that a frozen run forbids. Frozenness is read
 * from the committed view, so one transaction cannot reopen a run and also edit its payslips.
 */
#include "logic/payroll/payroll_hooks.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/numbering.h"
#include "logic/payroll/payroll_tables.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// A name added here becomes editable on the payslips of frozen runs.
constexpr std::array<std::string_view, 4> kLooseColumns = {"document", "paid", "sent", "iban"};

// The year stays 0 when the period reference, the period row or its period value is missing. A
// period held in 2025 gives the prefix "LR2025". A run that already has a number returns at once,
// so later commits keep it.
void number_run(WriteTransaction& transaction, const PayrollTables& tables, const Row& run) {
  if (!cell(tables.run.table, run, "number").is_null()) return;
  std::int64_t year = 0;
  if (auto period_id = reference_id(cell(tables.run.table, run, "period"))) {
    if (auto period = transaction.get_row(tables.period.number, *period_id)) {
      if (const auto* held = cell(tables.period.table, *period, "period").get_if<Value::Period>()) year = held->year;
    }
  }
  Value number = next_serial_number(transaction, tables.run, "number", "LR" + std::to_string(year));
  set_row_column(transaction, tables.run, run.id, "number", std::move(number));
}

// Takes the row by value because the cells are filled in this copy and written back once at the
// end.
void date_monthly_period(WriteTransaction& transaction, const PayrollTables& tables, Row period) {
  const Table& table = tables.period.table;
  const auto* month = cell(table, period, "period").get_if<Value::Period>();
  // Without a month from 1 to 12 there is no first or last day to compute.
  if (month == nullptr || month->number < 1 || month->number > 12) return;
  if (payroll_period_type(transaction) != "month") return;
  const unsigned last = days_in_month(month->year, month->number);
  if (cell(table, period, "start").is_null())
    set_cell(table, period.values, "start", Value::Date{day_from_civil(month->year, month->number, 1)});
  if (cell(table, period, "end").is_null())
    set_cell(table, period.values, "end", Value::Date{day_from_civil(month->year, month->number, last)});
  if (cell(table, period, "pay_date").is_null()) {
    unsigned day = last;
    // The setting is kept in a variable because the pointer from get_if points into it.
    const Value setting = payroll_setting(transaction, "pay_day");
    if (const auto* pay_day = setting.get_if<Value::Integer>()) {
      // For April, a pay_day of 25 gives the 25th and 31 gives min(30, 31) = 30, while 0 or 40 is
      // ignored and leaves the last day.
      if (pay_day->value >= 1 && pay_day->value <= 31) day = std::min<unsigned>(last, pay_day->value);
    }
    set_cell(table, period.values, "pay_date", Value::Date{day_from_civil(month->year, month->number, day)});
  }
  write_row_if_changed(transaction, tables.period, period.id, std::move(period.values));
}

// False when either version is absent, so adding or removing a row counts as a change.
bool same_cells(const std::optional<Row>& before, const std::optional<Row>& after) {
  return before && after && before->values == after->values;
}

// Whether two versions of a payslip differ only in the columns that stay open once its
// run is frozen.
bool differs_only_loosely(const Table& payslips, const Row& before, const Row& after) {
  if (before.values.size() != after.values.size()) return false;
  for (std::size_t i = 0; i < before.values.size(); ++i) {
    // The cell at position i belongs to the column at position i, so both versions must have the
    // same width.
    const Column& column = payslips.columns[i];
    // A hidden column stays frozen even if its name is in the loose list.
    const bool loose = !column.hidden && std::find(kLooseColumns.begin(), kLooseColumns.end(), column.name) !=
                                             kLooseColumns.end();
    if (!loose && !are_values_equal(before.values[i], after.values[i])) return false;
  }
  return true;
}

// A payslip that refers to no run is not frozen.
bool payslip_run_frozen(const PayrollTables& tables, const RowReader& committed, const Row& payslip) {
  auto run = reference_id(cell(tables.payslip.table, payslip, "run"));
  return run && run_was_frozen(tables, committed, *run);
}

}  // namespace

std::expected<void, EngineError> payroll_derive_on_commit(WriteTransaction& transaction) {
  auto tables = payroll_tables(transaction);
  if (!tables) return {};
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table == tables->run.number) {
      // A touched row that no longer exists in the transaction gives nothing here and is skipped.
      if (auto run = transaction.get_row(touched.table, touched.id)) number_run(transaction, *tables, *run);
    } else if (touched.table == tables->period.number) {
      if (auto period = transaction.get_row(touched.table, touched.id))
        date_monthly_period(transaction, *tables, std::move(*period));
    }
  }
  return {};
}

std::expected<void, EngineError> payroll_guard_on_commit(WriteTransaction& transaction) {
  auto tables = payroll_tables(transaction);
  if (!tables) return {};
  const TouchedRows touched = transaction.touched_rows();
  // The committed view is opened only if a payslip or line was touched.
  const bool guarded = std::any_of(touched.begin(), touched.end(), [&](const TableRowId& pair) {
    return pair.table == tables->payslip.number || pair.table == tables->line.number;
  });
  if (!guarded) return {};
  const ReadTransaction committed = transaction.committed_view();
  auto refuse = [](const TableRowId& pair) {
    return std::unexpected(EngineError::Frozen{pair.table, pair.id, "approved"});
  };

  for (const TableRowId& pair : touched) {
    if (pair.table != tables->payslip.number && pair.table != tables->line.number) continue;
    const std::optional<Row> before = committed.get_row(pair.table, pair.id);
    const std::optional<Row> after = transaction.get_row(pair.table, pair.id);
    // A row both added and removed in this transaction has neither version, and a rewrite with
    // equal cells changes nothing.
    if ((!before && !after) || same_cells(before, after)) continue;

    if (pair.table == tables->payslip.number) {
      bool frozen = false;
      // Both versions are tested, so a payslip can be moved neither out of a frozen run nor into
      // one.
      for (const std::optional<Row>* version : {&before, &after})
        frozen = frozen || (*version && payslip_run_frozen(*tables, committed, **version));
      if (!frozen) continue;
      if (!before || !after || !differs_only_loosely(tables->payslip.table, *before, *after)) return refuse(pair);
      continue;
    }

    for (const std::optional<Row>* version : {&before, &after}) {
      if (!*version) continue;
      auto payslip_id = reference_id(cell(tables->line.table, **version, "payslip"));
      if (!payslip_id) continue;
      // The committed payslip comes first, so moving it to an open run in this transaction does
      // not release its lines. The transaction's version serves only for a payslip that was not
      // yet committed.
      std::optional<Row> payslip = committed.get_row(tables->payslip.number, *payslip_id);
      if (!payslip) payslip = transaction.get_row(tables->payslip.number, *payslip_id);
      if (payslip && payslip_run_frozen(*tables, committed, *payslip)) return refuse(pair);
    }
  }
  return {};
}

}  // namespace tarnivel

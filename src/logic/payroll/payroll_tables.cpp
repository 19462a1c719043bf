/*
 * Looks up the payroll tables, the settings row, and a run with its period. Each call reads from
 * the source it is given; nothing is cached or written, so the answer is as current as that
 * source. tables_and_run chains payroll_tables and run_with_period, and both settings readers go
 * through payroll_settings_row.
 */
#include "logic/payroll/payroll_tables.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"

namespace tarnivel {

std::optional<PayrollTables> payroll_tables(const RowSource& source) {
  auto run = source.table_by_name("payroll_run");
  if (!run) return std::nullopt;
  auto payslip = source.table_by_name("payslip");
  if (!payslip) return std::nullopt;
  auto line = source.table_by_name("payslip_line");
  if (!line) return std::nullopt;
  auto period = source.table_by_name("payroll_period");
  if (!period) return std::nullopt;
  auto component = source.table_by_name("wage_component");
  if (!component) return std::nullopt;
  return PayrollTables{std::move(*run), std::move(*payslip), std::move(*line), std::move(*period),
                       std::move(*component)};
}

std::optional<PayrollSettingsRow> payroll_settings_row(const RowSource& source) {
  auto table = source.table_by_name("payroll_settings");
  if (!table) return std::nullopt;
  std::vector<Row> rows = source.rows_of_table(table->number);
  if (rows.empty()) return std::nullopt;
  return PayrollSettingsRow{std::move(*table), std::move(rows.front())};
}

// Returned by value because the settings row it comes from ends with this function.
Value payroll_setting(const RowSource& source, std::string_view column) {
  auto settings = payroll_settings_row(source);
  if (!settings) return Value();
  return cell(settings->table.table, settings->row, column);
}

// An absent choice compares unequal to both words and so falls through to "month". The views
// returned are of literals, so they stay valid after the settings row is gone.
std::string_view payroll_period_type(const RowSource& source) {
  auto settings = payroll_settings_row(source);
  if (!settings) return "month";
  auto choice = enum_choice_of(settings->table.table, settings->row.values, "period_type");
  if (choice == "week") return "week";
  if (choice == "four_weeks") return "four_weeks";
  return "month";
}

// A run without a state counts as not frozen, since an empty optional equals none of the three
// words.
bool is_frozen_run(const Table& runs, const std::vector<Value>& values) {
  auto state = enum_choice_of(runs, values, "state");
  return state == "approved" || state == "paid" || state == "closed";
}

// A run that `committed` does not hold, such as one created within the transaction, gives false.
bool run_was_frozen(const PayrollTables& tables, const RowReader& committed, std::uint64_t run) {
  auto row = committed.get_row(tables.run.number, run);
  return row && is_frozen_run(tables.run.table, row->values);
}

std::expected<RunWithPeriod, ApiError> run_with_period(const RowReader& source, const PayrollTables& tables,
                                                       std::optional<std::uint64_t> run, std::int32_t today) {
  // An absent id, a deleted run, an empty period reference and a deleted period all end in the
  // same 404.
  std::optional<Row> run_row = run ? source.get_row(tables.run.number, *run) : std::nullopt;
  if (!run_row) return std::unexpected(make_error(404, "missing"));
  std::optional<std::uint64_t> period_id = reference_id(cell(tables.run.table, *run_row, "period"));
  std::optional<Row> period = period_id ? source.get_row(tables.period.number, *period_id) : std::nullopt;
  if (!period) return std::unexpected(make_error(404, "missing"));
  const auto* pay_date = cell(tables.period.table, *period, "pay_date").get_if<Value::Date>();
  // The day is copied out here because `pay_date` points into the period row, which the return
  // below moves away.
  const std::int32_t day = pay_date ? pay_date->day : today;
  return RunWithPeriod{std::move(*run_row), std::move(*period), day};
}

std::expected<TablesAndRun, ApiError> tables_and_run(const RowSource& source, std::optional<std::uint64_t> run,
                                                     std::int32_t today) {
  auto tables = payroll_tables(source);
  if (!tables) return std::unexpected(make_error(404, "missing"));
  auto found = run_with_period(source, *tables, run, today);
  // The error of run_with_period is passed on unchanged.
  if (!found) return std::unexpected(std::move(found.error()));
  return TablesAndRun{std::move(*tables), std::move(*found)};
}

}  // namespace tarnivel

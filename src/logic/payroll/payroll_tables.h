// The payroll module's tables, its single settings row, and the states it counts.
//
// The five core tables (payroll_run, payslip, payslip_line, payroll_period,
// wage_component) come together or not at all: without one of them every payroll hook
// does nothing, every figure is none or zero, and every action and report answers 404
// "missing". A run is frozen in the states approved, paid and closed: only frozen runs
// count in the payroll figures, and the payslips of a run frozen before a transaction
// may not change in it (payroll_hooks.h).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/report_words.h"  // build_required_error
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;
class RowSource;

struct PayrollTables {
  FoundTable run;        // payroll_run
  FoundTable payslip;    // payslip
  FoundTable line;       // payslip_line
  FoundTable period;     // payroll_period
  FoundTable component;  // wage_component
};

// The five tables by name, in that order; none as soon as one is missing.
std::optional<PayrollTables> payroll_tables(const RowSource& source);

struct PayrollSettingsRow {
  FoundTable table;
  Row row;
};
// `payroll_settings` and its first row by id; none without the table or a row.
std::optional<PayrollSettingsRow> payroll_settings_row(const RowSource& source);
// A copy of the settings row's cell; Null without a row or a visible column of the name.
Value payroll_setting(const RowSource& source, std::string_view column);
// "week" or "four_weeks" when the settings' period_type holds that choice; "month"
// otherwise.
std::string_view payroll_period_type(const RowSource& source);

// The run an action names and its period, with the period's pay date (`today` when the
// period has none); 404 "missing" without a row id, the run or its period.
struct RunWithPeriod {
  Row run;
  Row period;
  std::int32_t pay_date = 0;
};
std::expected<RunWithPeriod, ApiError> run_with_period(const RowReader& source, const PayrollTables& tables,
                                                       std::optional<std::uint64_t> run, std::int32_t today);

// The payroll tables and an action's run with its period: 404 "missing" without the
// tables, or as run_with_period.
struct TablesAndRun {
  PayrollTables tables;
  RunWithPeriod found;
};
std::expected<TablesAndRun, ApiError> tables_and_run(const RowSource& source, std::optional<std::uint64_t> run,
                                                     std::int32_t today);

// Whether the run row's state is approved, paid or closed.
bool is_frozen_run(const Table& runs, const std::vector<Value>& values);
// Whether the run, as `committed` holds it, exists in a frozen state.
bool run_was_frozen(const PayrollTables& tables, const RowReader& committed, std::uint64_t run);

}  // namespace tarnivel

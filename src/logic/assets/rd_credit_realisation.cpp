/*
 * Builds a yearly realisation report from registered hours and costs, and stamps the day it is
 * submitted. Compiling starts afresh each time: it removes the report's old lines, sums the year's
 * hours per project and employee and its costs per project in two ordered maps, then writes the
 * lines and finally the totals. The order of the maps matters, because it keeps a project's lines
 * together and so decides which line carries its costs. Submitting only sets the date and does not
 * compile.
 */
#include "logic/assets/rd_credit_realisation.h"

#include <array>
#include <map>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/assets/rd_credit_tables.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// An empty date belongs to no year, so undated hours and costs stay out of the report.
bool is_in_year(const Value& date, std::int64_t year) {
  const auto* day = date.get_if<Value::Date>();
  return day != nullptr && civil_from_day(day->day).year == year;
}

}  // namespace

std::expected<void, ApiError> compile_rd_realisation(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto realisations = transaction.table_by_name("rd_realisation");
  auto lines = transaction.table_by_name("rd_realisation_line");
  auto hours = transaction.table_by_name("rd_hour");
  if (!realisations || !lines || !hours) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> realisation = transaction.get_row(realisations->number, *call.row);
  if (!realisation) return std::unexpected(make_error(404, "missing"));
  // The year is checked before the old lines are removed, so a report without a usable year keeps
  // the lines it has.
  const auto* year_cell = cell(realisations->table, *realisation, "year").get_if<Value::Integer>();
  if (year_cell == nullptr) return std::unexpected(make_error(404, "missing"));
  const std::int64_t year = year_cell->value;

  const std::array<Value, 1> key{Value::Reference{*call.row}};
  for (const Row& line : transaction.find_by_index(lines->number, "realisation", key))
    remove_row(transaction, lines->number, line.id, line.tx);

  // Every sum is checked: 400 "invalid" "too large" on the report's `hours` or `costs`.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::int64_t> worked;
  // The key puts the project first and the employee second. Two entries of 2 and 1.5 hours by one
  // employee on one project become a single sum of 12600 seconds.
  for (const Row& hour : transaction.rows_of_table(hours->number)) {
    if (!is_in_year(cell(hours->table, hour, "date"), year)) continue;
    auto project = reference_id(cell(hours->table, hour, "rd_project"));
    auto employee = reference_id(cell(hours->table, hour, "employee"));
    // Hours that lack a project or an employee have no line to go on, so they are missing from the
    // totals too.
    if (!project || !employee) continue;
    if (auto added = add_seconds_or_too_large(worked[{*project, *employee}],
                                              seconds_of(cell(hours->table, hour, "duration")), "hours");
        !added)
      return std::unexpected(std::move(added.error()));
  }
  std::map<std::uint64_t, i128> costs;
  // Costs are optional: without this table the report is compiled from hours alone.
  if (auto cost_table = transaction.table_by_name("rd_cost")) {
    for (const Row& cost : transaction.rows_of_table(cost_table->number)) {
      if (!is_in_year(cell(cost_table->table, cost, "date"), year)) continue;
      auto project = reference_id(cell(cost_table->table, cost, "rd_project"));
      if (!project) continue;
      // A cost of 250.00 with a share of 60 % adds 150.00. The map entry is created even when the
      // sum stays zero, so such a project can still get a costs-only line below.
      if (auto added = add_or_too_large(costs[*project],
                                        checked_mul_div(cell_decimal(cell(cost_table->table, cost, "amount")),
                                                        cell_decimal(cell(cost_table->table, cost, "share")),
                                                        kOnePercentage),
                                        "costs");
          !added)
        return std::unexpected(std::move(added.error()));
    }
  }

  const std::optional<FoundTable> allocations = transaction.table_by_name("rd_allocation");
  std::int64_t total_hours = 0;
  i128 total_costs = 0;
  auto add_line = [&](std::uint64_t project, Value employee, std::int64_t seconds, Value line_costs) {
    add_row(transaction, lines->number,
            make_row(lines->table, {{"realisation", Value::Reference{*call.row}},
                                    {"application", application_of_rd_project(allocations, transaction, project)},
                                    {"rd_project", Value::Reference{project}},
                                    {"employee", std::move(employee)},
                                    {"hours", Value::Duration{seconds}},
                                    {"costs", std::move(line_costs)}}));
  };
  std::optional<std::uint64_t> previous_project;
  for (const auto& [pair, seconds] : worked) {
    const auto [project, employee] = pair;
    i128 taken = 0;
    // The first line of each project takes all its costs. With 500.00 on project 7 and employees 2
    // and 5, line (7, 2) shows 500.00 and line (7, 5) has an empty costs cell.
    if (previous_project != project) {
      if (auto found = costs.find(project); found != costs.end()) {
        taken = found->second;
        // Erasing leaves in the map just the projects without hours, which the loop after this one
        // turns into lines. Without it their costs would be listed and totalled twice.
        costs.erase(found);
      }
    }
    previous_project = project;
    add_line(project, Value::Reference{employee}, seconds, taken != 0 ? Value(Value::Amount{taken}) : Value());
    if (auto added = add_seconds_or_too_large(total_hours, seconds, "hours"); !added)
      return std::unexpected(std::move(added.error()));
    if (auto added = add_or_too_large(total_costs, taken, "costs"); !added)
      return std::unexpected(std::move(added.error()));
  }
  // Only projects for which no hours were found are left here. They get zero seconds and no
  // employee, and they add to the costs total alone.
  for (const auto& [project, amount] : costs) {
    add_line(project, Value(), 0, Value::Amount{amount});
    if (auto added = add_or_too_large(total_costs, amount, "costs"); !added)
      return std::unexpected(std::move(added.error()));
  }

  // The copy comes from the row as first read, so its other columns keep their values. It is
  // written last because the totals are known only after every line.
  std::vector<Value> values = realisation->values;
  set_cell(realisations->table, values, "hours", Value::Duration{total_hours});
  set_cell(realisations->table, values, "costs", Value::Amount{total_costs});
  write_row_if_changed(transaction, *realisations, *call.row, std::move(values));
  return {};
}

// A second submission replaces the earlier date.
std::expected<void, ApiError> submit_rd_realisation(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto realisations = call.transaction.table_by_name("rd_realisation");
  if (!realisations) return std::unexpected(make_error(404, "missing"));
  set_row_column(call.transaction, *realisations, *call.row, "submitted", Value::Date{call.today});
  return {};
}

}  // namespace tarnivel

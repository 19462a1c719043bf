/*
 * Sets what a project has invoiced against what it has cost and returns the comparison as report
 * rows. Three helpers each scan a table for the project: net invoiced per variation, ledger sums
 * per result account, and hours worked with the machine cost they bring. `nacalculatie` turns
 * their results into rows while it keeps an invoiced and a cost total, whose difference is the
 * last row. The contract sum and the hours are shown but do not enter that difference. Missing
 * tables for ledger lines or hours add nothing, while the three tables looked up first are
 * required.
 */
#include "logic/projects/after_calculation.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

#include <map>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"

namespace tarnivel {
namespace {

constexpr i128 kHourTimesRateToAmount = 1'000'000'000'000'000'000;  // scale 20 to scale 2

// The order of the cells must match the report's columns: item, hours, amount. An empty Value
// leaves its column blank.
std::vector<Value> item_row(std::string_view item, Value hours, Value amount) {
  std::vector<Value> row;
  row.push_back(Value::Text{std::string(item)});
  row.push_back(std::move(hours));
  row.push_back(std::move(amount));
  return row;
}

// A document in another state or of another type adds nothing, and one without a project never
// matches. A credit note enters with the sign its own `net` carries.
bool counts_as_invoiced(const Table& documents, const Row& document, std::uint64_t project) {
  return (is_choice(documents, document.values, "state", "sent") ||
          is_choice(documents, document.values, "state", "paid")) &&
         (is_choice(documents, document.values, "type", "invoice") ||
          is_choice(documents, document.values, "type", "credit_note")) &&
         reference_id(cell(documents, document, "project")) == project;
}

// Every sum below is checked: 400 "invalid" "too large" on the column that shows it.

// Per variation, in byte order of its text: the net invoiced.
std::expected<std::map<std::string, i128>, ApiError> invoiced_per_variation(const ReadTransaction& read,
                                                                            const FoundTable& documents,
                                                                            std::uint64_t project) {
  std::map<std::string, i128> invoiced;
  for (const Row& document : read.rows_of_table(documents.number)) {
    if (!counts_as_invoiced(documents.table, document, project)) continue;
    auto variation = enum_choice_of(documents.table, document.values, "variation");
    // A document without a variation is added under "contract". Indexing creates the entry at 0,
    // so a variation whose documents cancel out, say 100 and -100, still gets a row showing 0.
    auto added = add_or_too_large(invoiced[variation ? std::string(*variation) : std::string("contract")],
                                  cell_decimal(cell(documents.table, document, "net")), "amount");
    if (!added) return std::unexpected(std::move(added.error()));
  }
  return invoiced;
}

// Per result account, in ascending id: the sum of the project's ledger lines.
std::expected<std::map<std::uint64_t, i128>, ApiError> costs_per_account(const ReadTransaction& read,
                                                                         const FoundTable& accounts,
                                                                         std::uint64_t project) {
  std::map<std::uint64_t, i128> costs;
  auto lines = table_having_columns(read.catalogue().tables, "ledger_line", {"project", "account", "amount"});
  // Without such a table the costs are simply empty; it is no error.
  if (!lines) return costs;
  for (const Row& line : read.rows_of_table(lines->number)) {
    if (reference_id(cell(lines->table, line, "project")) != project) continue;
    auto account_id = reference_id(cell(lines->table, line, "account"));
    if (!account_id) continue;
    auto account = read.read_row(accounts.number, *account_id);
    // A line is passed over when its account is of another type or its row cannot be found.
    if (!account || !is_choice(accounts.table, account->values, "type", "result")) continue;
    // Lines on one account are netted: 500 and -200 leave 300. The caller judges the sign of that
    // sum, not of each line.
    auto added = add_or_too_large(costs[*account_id], cell_decimal(cell(lines->table, line, "amount")), "amount");
    if (!added) return std::unexpected(std::move(added.error()));
  }
  return costs;
}

// `seconds` covers all the project's hours, `machine_cost` only those that name a machine.
struct HoursAndMachines {
  std::int64_t seconds = 0;
  i128 machine_cost = 0;  // cents
};

std::expected<HoursAndMachines, ApiError> hours_and_machines(const ReadTransaction& read, std::uint64_t project) {
  HoursAndMachines total;
  const std::vector<Table>& tables = read.catalogue().tables;
  auto hours = table_having_columns(tables, "hour", {"project", "duration"});
  if (!hours) return total;
  auto objects = table_having_columns(tables, "object");
  for (const Row& hour : read.rows_of_table(hours->number)) {
    if (reference_id(cell(hours->table, hour, "project")) != project) continue;
    const auto* duration = cell(hours->table, hour, "duration").get_if<Value::Duration>();
    const std::int64_t seconds = duration ? duration->seconds : 0;
    // The time is added before the machine is looked at, so hours without a machine, or without an
    // object table, still count.
    if (auto added = add_seconds_or_too_large(total.seconds, seconds, "hours"); !added)
      return std::unexpected(std::move(added.error()));
    if (!objects) continue;
    auto machine_id = reference_id(cell(hours->table, hour, "machine"));
    if (!machine_id) continue;
    auto machine = read.read_row(objects->number, *machine_id);
    if (!machine) continue;
    const i128 rate = cell_decimal(cell(objects->table, *machine, "hourly_rate"));
    // Hours at scale 10, cut like the hours shown, times the rate, from scale 20 to 2.
    const std::optional<i128> quantity = checked_mul(seconds, kOneQuantity);
    // Example: 5400 seconds give 15'000'000'000, which is 1.5 hours. Times a rate of 40, held as
    // 400'000'000'000, and divided by 10^18, that is 6000 cents. The cut shows at 1200 seconds,
    // which become 3'333'333'333.
    auto cost = or_too_large(quantity ? checked_mul_div(*quantity / 3600, rate, kHourTimesRateToAmount) : std::nullopt,
                             "amount");
    if (!cost) return std::unexpected(std::move(cost.error()));
    // Each hour row is brought to cents before it is added, so the total is a sum of per-row
    // amounts and can differ slightly from pricing the total time at once.
    if (auto added = add_or_too_large(total.machine_cost, *cost, "amount"); !added)
      return std::unexpected(std::move(added.error()));
  }
  return total;
}

}  // namespace

// The rows come out in a fixed order: contract sum, invoiced per variation, costs per account,
// hours, machine hours, result. An error at any step drops the rows built so far.
std::expected<ReportResult, ApiError> nacalculatie(const ReportCall& call) {
  using Kind = ColumnType::Kind;
  const ReadTransaction& read = call.transaction;
  auto found = find_report_tables(read, {"project", "sales_document", "ledger_account"});
  if (!found) return std::unexpected(std::move(found.error()));
  // The positions follow the order of the names passed above; change both together.
  const FoundTable& projects = (*found)[0];
  const FoundTable& documents = (*found)[1];
  const FoundTable& accounts = (*found)[2];
  auto project_id = read_id_argument(call.arguments, "project");
  if (!project_id) return std::unexpected(std::move(project_id.error()));
  // An absent argument is an empty optional inside a successful result, hence the second check and
  // the double dereference below.
  if (!*project_id) return std::unexpected(build_required_error("project"));
  auto project = read.read_row(projects.number, **project_id);
  if (!project) return std::unexpected(make_error(404, "missing"));

  ReportResult result;
  result.columns = {report_column("item", {Kind::Text, {}}, std::nullopt),
                    report_column("hours", {Kind::Duration, {}}, std::nullopt),
                    report_column("amount", {Kind::Amount, {}}, std::nullopt)};
  result.rows.push_back(item_row("contract_sum", Value(), cell(projects.table, *project, "contract_sum")));

  auto invoiced = invoiced_per_variation(read, documents, project->id);
  if (!invoiced) return std::unexpected(std::move(invoiced.error()));
  i128 invoiced_total = 0;
  // The map's byte order is the order of the rows. Documents without a variation appear as
  // "invoiced_contract".
  for (const auto& [variation, sum] : *invoiced) {
    result.rows.push_back(item_row("invoiced_" + variation, Value(), Value::Amount{sum}));
    if (auto added = add_or_too_large(invoiced_total, sum, "amount"); !added)
      return std::unexpected(std::move(added.error()));
  }

  auto costs = costs_per_account(read, accounts, project->id);
  if (!costs) return std::unexpected(std::move(costs.error()));
  i128 cost_total = 0;
  // Only the accounts shown add to the cost total: sums of 300 and -1000 give one row and a total
  // of 300.
  for (const auto& [account_id, sum] : *costs) {
    if (sum <= 0) continue;  // revenue and other credit balances are no costs
    // The map holds only ids, so the account is read again for its name. The row is built by hand
    // because `name` is already a cell, while `item_row` takes text.
    auto account = read.read_row(accounts.number, account_id);
    std::vector<Value> row;
    row.push_back(account ? cell(accounts.table, *account, "name") : Value());
    row.push_back(Value());
    row.push_back(Value::Amount{sum});
    result.rows.push_back(std::move(row));
    if (auto added = add_or_too_large(cost_total, sum, "amount"); !added)
      return std::unexpected(std::move(added.error()));
  }

  auto worked = hours_and_machines(read, project->id);
  if (!worked) return std::unexpected(std::move(worked.error()));
  // Hours appear as time only; without a machine they bring no money into the result.
  result.rows.push_back(item_row("hours", Value::Duration{worked->seconds}, Value()));
  // A machine cost of 0 gets no row, and adding it to the total below changes nothing.
  if (worked->machine_cost != 0)
    result.rows.push_back(item_row("machine_hours", Value(), Value::Amount{worked->machine_cost}));
  if (auto added = add_or_too_large(cost_total, worked->machine_cost, "amount"); !added)
    return std::unexpected(std::move(added.error()));
  // With 1'000'000 cents invoiced, 600'000 of account costs and 50'000 of machine cost the result
  // is 350'000. It is negative when the costs are higher.
  auto outcome = or_too_large(checked_sub(invoiced_total, cost_total), "amount");
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  result.rows.push_back(item_row("result", Value(), Value::Amount{*outcome}));
  return result;
}

}  // namespace tarnivel

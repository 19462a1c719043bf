#include "logic/projects/after_calculation.h"
#include "types/decimal.h"

#include <map>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {


std::vector<Value> item_row(std::string_view item, Value hours, Value amount) {
  std::vector<Value> row;
  row.push_back(Value::Text{std::string(item)});
  row.push_back(std::move(hours));
  row.push_back(std::move(amount));
  return row;
}

bool counts_as_invoiced(const Table& documents, const Row& document, std::uint64_t project) {
  return (is_choice(documents, document.values, "state", "sent") ||
          is_choice(documents, document.values, "state", "paid")) &&
         (is_choice(documents, document.values, "type", "invoice") ||
          is_choice(documents, document.values, "type", "credit_note")) &&
         reference_id(cell(documents, document, "project")) == project;
}

// Per variation, in byte order of its text: the net invoiced.
std::map<std::string, i128> invoiced_per_variation(const ReadTransaction& read, const FoundTable& documents,
                                                   std::uint64_t project) {
  std::map<std::string, i128> invoiced;
  for (const Row& document : read.rows_of_table(documents.number)) {
    if (!counts_as_invoiced(documents.table, document, project)) continue;
    auto variation = enum_choice_of(documents.table, document.values, "variation");
    invoiced[variation ? std::string(*variation) : std::string("contract")] +=
        cell_decimal(cell(documents.table, document, "net"));
  }
  return invoiced;
}

// Per result account, in ascending id: the sum of the project's ledger lines.
std::map<std::uint64_t, i128> costs_per_account(const ReadTransaction& read, const FoundTable& accounts,
                                                std::uint64_t project) {
  std::map<std::uint64_t, i128> costs;
  auto lines = table_having_columns(read.catalogue().tables, "ledger_line", {"project", "account", "amount"});
  if (!lines) return costs;
  for (const Row& line : read.rows_of_table(lines->number)) {
    if (reference_id(cell(lines->table, line, "project")) != project) continue;
    auto account_id = reference_id(cell(lines->table, line, "account"));
    if (!account_id) continue;
    auto account = read.read_row(accounts.number, *account_id);
    if (!account || !is_choice(accounts.table, account->values, "type", "result")) continue;
    costs[*account_id] += cell_decimal(cell(lines->table, line, "amount"));
  }
  return costs;
}

struct HoursAndMachines {
  std::int64_t seconds = 0;
  i128 machine_cost = 0;  // cents
};

HoursAndMachines hours_and_machines(const ReadTransaction& read, std::uint64_t project) {
  HoursAndMachines total;
  const std::vector<Table>& tables = read.catalogue().tables;
  auto hours = table_having_columns(tables, "hour", {"project", "duration"});
  if (!hours) return total;
  auto objects = table_having_columns(tables, "object");
  for (const Row& hour : read.rows_of_table(hours->number)) {
    if (reference_id(cell(hours->table, hour, "project")) != project) continue;
    const auto* duration = cell(hours->table, hour, "duration").get_if<Value::Duration>();
    const std::int64_t seconds = duration ? duration->seconds : 0;
    total.seconds += seconds;
    if (!objects) continue;
    auto machine_id = reference_id(cell(hours->table, hour, "machine"));
    if (!machine_id) continue;
    auto machine = read.read_row(objects->number, *machine_id);
    if (!machine) continue;
    const i128 rate = cell_decimal(cell(objects->table, *machine, "hourly_rate"));
    const i128 quantity = static_cast<i128>(seconds) * kOneQuantity / 3600;
    total.machine_cost += rescale_decimal(quantity * rate, 20, 2);
  }
  return total;
}

}  // namespace

std::expected<ReportResult, ApiError> nacalculatie(const ReportCall& call) {
  using Kind = ColumnType::Kind;
  const ReadTransaction& read = call.transaction;
  auto found = find_report_tables(read, {"project", "sales_document", "ledger_account"});
  if (!found) return std::unexpected(std::move(found.error()));
  const FoundTable& projects = (*found)[0];
  const FoundTable& documents = (*found)[1];
  const FoundTable& accounts = (*found)[2];
  auto project_id = read_id_argument(call.arguments, "project");
  if (!project_id) return std::unexpected(std::move(project_id.error()));
  if (!*project_id) return std::unexpected(build_required_error("project"));
  auto project = read.read_row(projects.number, **project_id);
  if (!project) return std::unexpected(make_error(404, "missing"));

  ReportResult result;
  result.columns = {report_column("item", {Kind::Text, {}}, std::nullopt),
                    report_column("hours", {Kind::Duration, {}}, std::nullopt),
                    report_column("amount", {Kind::Amount, {}}, std::nullopt)};
  result.rows.push_back(item_row("contract_sum", Value(), cell(projects.table, *project, "contract_sum")));

  i128 invoiced_total = 0;
  for (const auto& [variation, sum] : invoiced_per_variation(read, documents, project->id)) {
    result.rows.push_back(item_row("invoiced_" + variation, Value(), Value::Amount{sum}));
    invoiced_total += sum;
  }

  i128 cost_total = 0;
  for (const auto& [account_id, sum] : costs_per_account(read, accounts, project->id)) {
    if (sum <= 0) continue;  // revenue and other credit balances are no costs
    auto account = read.read_row(accounts.number, account_id);
    std::vector<Value> row;
    row.push_back(account ? cell(accounts.table, *account, "name") : Value());
    row.push_back(Value());
    row.push_back(Value::Amount{sum});
    result.rows.push_back(std::move(row));
    cost_total += sum;
  }

  const HoursAndMachines worked = hours_and_machines(read, project->id);
  result.rows.push_back(item_row("hours", Value::Duration{worked.seconds}, Value()));
  if (worked.machine_cost != 0) result.rows.push_back(item_row("machine_hours", Value(), Value::Amount{worked.machine_cost}));
  result.rows.push_back(
      item_row("result", Value(), Value::Amount{invoiced_total - (cost_total + worked.machine_cost)}));
  return result;
}

}  // namespace tarnivel

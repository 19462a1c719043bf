/*
 * Turns unbilled work into draft invoices in two passes over the call's transaction. The first
 * pass only reads: it groups the hours and purchase lines that qualify by project and adds up the
 * seconds of hours that share an hours type and rate. The second builds each project's lines, has
 * create_sales_document make the invoice, and writes the ids of the made lines back to the hours
 * and purchase lines. That link rests on position: the made lines are taken to stand in the order
 * they were handed over, hours first.
 */
#include "logic/events/agency_invoices.h"
#include "types/decimal.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_builder.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {


struct ProductNameAndPrice {
  i128 price = 0;
  std::string name;
};

// The product's `sales_price` and `name`; none without the table or the row.
std::optional<ProductNameAndPrice> product_name_and_price(const RowSource& source, std::uint64_t product) {
  auto products = source.table_by_name("product");
  if (!products) return std::nullopt;
  auto row = source.get_row(products->number, product);
  if (!row) return std::nullopt;
  return ProductNameAndPrice{cell_decimal(cell(products->table, *row, "sales_price")),
                             std::string(cell_text(cell(products->table, *row, "name")))};
}

using LineKey = std::pair<std::optional<std::uint64_t>, i128>;  // hours type, rate

// One project's share of the first pass. The ids are kept beside the sums because each source row
// must be marked later, while the invoice shows one line per key; the ordered map fixes the order
// of those lines.
struct ProjectWork {
  std::vector<std::uint64_t> hours;
  std::map<LineKey, std::int64_t> seconds;
  std::vector<std::uint64_t> purchases;
};

// The hour's rate key on its project.
LineKey key_of_hour(const RowSource& source, const Table& hours, const Row& hour, const Table& projects,
                    const Row& project) {
  // The hours type counts twice, as half of the key and as the last source of the rate, so two
  // types at an equal rate still get separate lines.
  const auto hours_type = reference_id(cell(hours, hour, "hours_type"));
  return {hours_type, resolve_hour_rate(source, project, projects, reference_id(cell(hours, hour, "employee")),
                                        date_of(cell(hours, hour, "date")), hours_type)};
}

// Only a phase that exists and is billed some other way holds an hour back; no phase, no phase
// table or a phase that is gone lets it through.
bool phase_bills_hours(const WriteTransaction& transaction, const std::optional<FoundTable>& phases,
                       const Value& phase) {
  auto phase_id = reference_id(phase);
  if (!phase_id || !phases) return true;
  auto row = transaction.get_row(phases->number, *phase_id);
  return !row || is_choice(phases->table, row->values, "billing", "hours");
}

void mark_billed(WriteTransaction& transaction, const FoundTable& table, std::uint64_t id, std::uint64_t line) {
  // The row is read again so that the two cells change on its present values; a row that is gone
  // is passed over.
  auto row = transaction.get_row(table.number, id);
  if (!row) return;
  std::vector<Value> values = row->values;
  set_cell(table.table, values, "billing", enum_value(table.table, "billing", "billed"));
  set_cell(table.table, values, "invoice_line", Value::Reference{line});
  write_row_if_changed(transaction, table, id, std::move(values));
}

}  // namespace

i128 resolve_hour_rate(const RowSource& source, const Row& project, const Table& projects,
                       std::optional<std::uint64_t> employee, std::optional<std::int32_t> date,
                       std::optional<std::uint64_t> hours_type) {
  if (auto assignments = table_having_columns(source.catalogue().tables, "assignment",
                                              {"project", "employee", "valid", "rate"})) {
    const Table& table = assignments->table;
    for (std::uint64_t id : ids_referring_to(source, *assignments, "project", project.id)) {
      auto row = source.get_row(assignments->number, id);
      if (!row) continue;
      const auto assigned = reference_id(cell(table, *row, "employee"));
      // An hour without an employee matches only assignments that name none, so it cannot pick up
      // somebody's own rate.
      if (employee ? assigned != employee : assigned.has_value()) continue;
      const auto* valid = cell(table, *row, "valid").get_if<Value::Validity>();
      // Both ends of the validity count: valid from day 10 to day 20 covers days 10 and 20 but not
      // 21, and an empty end does not run out. An hour without a date matches no assignment.
      if (!date || valid == nullptr || valid->from > *date || (valid->to && *valid->to < *date)) continue;
      const Value& rate = cell(table, *row, "rate");
      // An empty rate passes the search on to the next assignment, while a rate of zero is an
      // answer and ends it.
      if (rate.is_null()) continue;
      return cell_decimal(rate);
    }
  }
  if (const auto* rate = cell(projects, project, "rate").get_if<Value::Price>()) return rate->units;
  if (hours_type) {
    if (auto product = product_name_and_price(source, *hours_type)) return product->price;
  }
  return 0;
}

std::expected<void, ApiError> prepare_invoices(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto projects = transaction.table_by_name("project");
  auto hours = transaction.table_by_name("hour");
  if (!projects || !hours) return std::unexpected(make_error(404, "missing"));
  auto phases = transaction.table_by_name("phase");
  const Table& hour_table = hours->table;

  // Ordered by project id, so the invoices are made in that order.
  std::map<std::uint64_t, ProjectWork> work;
  for (const Row& hour : transaction.rows_of_table(hours->number)) {
    if (!is_choice(hour_table, hour.values, "billing", "billable") ||
        !is_choice(hour_table, hour.values, "approval", "approved") || !cell(hour_table, hour, "bundle").is_null()) {
      continue;
    }
    const auto date = date_of(cell(hour_table, hour, "date"));
    if (!date || *date > call.today) continue;
    auto project_id = reference_id(cell(hour_table, hour, "project"));
    if (!project_id) continue;
    auto project = transaction.get_row(projects->number, *project_id);
    if (!project || !is_choice(projects->table, project->values, "billing", "hours")) continue;
    if (!phase_bills_hours(transaction, phases, cell(hour_table, hour, "phase"))) continue;
    ProjectWork& of_project = work[*project_id];
    of_project.hours.push_back(hour.id);
    // An hour without a duration adds zero seconds but still opens its key, and so gets a line and
    // is marked billed. The sum is checked for overflow while this action has written nothing yet.
    const auto* duration = cell(hour_table, hour, "duration").get_if<Value::Duration>();
    if (auto added = add_seconds_or_too_large(
            of_project.seconds[key_of_hour(transaction, hour_table, hour, projects->table, *project)],
            duration ? duration->seconds : 0, "duration");
        !added)
      return std::unexpected(std::move(added.error()));
  }
  auto purchases = table_having_columns(transaction.catalogue().tables, "purchase_line", {"project", "billing", "net"});
  if (purchases) {
    for (const Row& line : transaction.rows_of_table(purchases->number)) {
      if (!is_choice(purchases->table, line.values, "billing", "billable")) continue;
      // Unlike hours, purchase lines are taken whatever the project's own `billing` says, and a
      // project can get its entry from them alone.
      if (auto project_id = reference_id(cell(purchases->table, line, "project"))) {
        work[*project_id].purchases.push_back(line.id);
      }
    }
  }
  const auto recharge_account = find_shipped_row(transaction, "ledger_account", "contracting.costs_recharged");

  for (const auto& [project_id, of_project] : work) {
    auto project = transaction.get_row(projects->number, project_id);
    if (!project) continue;
    auto client = reference_id(cell(projects->table, *project, "client"));
    if (!client) continue;
    std::vector<SalesLineSpec> lines;
    // Remembers the position of each key's line, to find the made line for an hour afterwards.
    std::map<LineKey, std::size_t> line_of_key;
    // Hours of 2700 and 4500 seconds with the same key arrive here as 7200 and become one line of
    // two hours.
    for (const auto& [key, seconds] : of_project.seconds) {
      SalesLineSpec line;
      line.product = key.first;
      std::optional<ProductNameAndPrice> product;
      if (key.first) product = product_name_and_price(transaction, *key.first);
      line.description = product ? product->name : std::string(cell_text(cell(projects->table, *project, "name")));
      line.quantity = hours_quantity(seconds);
      line.price = key.second;
      line_of_key[key] = lines.size();
      lines.push_back(std::move(line));
    }
    // Recharge lines start at this index: with two keys and three purchases, positions 0 and 1 are
    // hours and 2 to 4 are purchases.
    const std::size_t hour_lines = lines.size();
    for (std::uint64_t id : of_project.purchases) {
      // Ids were gathered only when the table was found, so `purchases` holds a value whenever
      // this loop runs.
      auto purchase = transaction.get_row(purchases->number, id);
      SalesLineSpec line;
      // A line is added even when the row is gone, since leaving it out would shift the positions
      // of the purchases after it.
      if (purchase) {
        line.description = std::string(cell_text(cell(purchases->table, *purchase, "description")));
        // The net is an amount and is lifted to the finer Price scale; a result out of range is
        // refused.
        auto price =
            or_too_large(checked_mul(cell_decimal(cell(purchases->table, *purchase, "net")), kAmountToPrice), "net");
        if (!price) return std::unexpected(std::move(price.error()));
        line.price = *price;
      }
      line.quantity = kOneQuantity;
      line.account = recharge_account;
      lines.push_back(std::move(line));
    }
    if (lines.empty()) continue;
    auto made = create_sales_document(transaction, "invoice", *client, call.today, project_id, std::move(lines));
    if (!made) return std::unexpected(make_error(404, "missing"));

    for (std::uint64_t id : of_project.hours) {
      auto hour = transaction.get_row(hours->number, id);
      if (!hour) continue;
      // The key is worked out again rather than stored. Marking the earlier hours does not alter
      // it, because mark_billed changes only `billing` and `invoice_line`, which key_of_hour does
      // not read.
      auto at = line_of_key.find(key_of_hour(transaction, hour_table, *hour, projects->table, *project));
      if (at == line_of_key.end() || at->second >= made->lines.size()) continue;
      mark_billed(transaction, *hours, id, made->lines[at->second]);
    }
    for (std::size_t i = 0; i < of_project.purchases.size(); ++i) {
      if (hour_lines + i < made->lines.size()) {
        mark_billed(transaction, *purchases, of_project.purchases[i], made->lines[hour_lines + i]);
      }
    }
  }
  return {};
}

}  // namespace tarnivel

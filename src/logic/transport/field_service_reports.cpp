/*
 * Builds the two job reports by looking up tables, reading arguments and then pushing one row of
 * cells per line or job. Both reports fetch a job's rows through the same index helper and price
 * lines through the same amount helper, so a line's amount is rounded alike in both. The cells of
 * each pushed row must follow the order of the columns set before the loop. Any sum that leaves
 * its range ends the whole report with an error instead of dropping a row.
 */
#include "logic/transport/field_service_reports.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// Quantity times price; 400 "invalid" "too large" on the column given when it leaves the range.
std::expected<i128, ApiError> job_line_amount(const Table& lines, const Row& line, std::string_view column) {
  // The caller's column ends up in the refusal, so job_sheet names "amount" and job_margin names
  // "revenue" for the same calculation.
  return or_too_large(line_amount(cell_decimal(cell(lines, line, "quantity")), cell_decimal(cell(lines, line, "price")),
                                  Value{}),
                      column);
}

// The rows of the job under the table's index "job", ascending id, as the caller sees them.
std::vector<Row> rows_of_job(const ReadTransaction& transaction, const FoundTable& table, std::uint64_t job) {
  const std::array<Value, 1> key{Value::Reference{job}};
  std::vector<std::uint64_t> ids = ids_by_index(transaction, table, "job", key);
  // job_sheet relies on this order: checklist items are shown in it, and lines with equal
  // positions keep it.
  std::sort(ids.begin(), ids.end());
  std::vector<Row> rows;
  // An id for which the transaction returns no row is skipped.
  for (std::uint64_t id : ids)
    if (auto row = transaction.get_row(table.number, id)) rows.push_back(std::move(*row));
  return rows;
}

}  // namespace

// Gathers the job's lines, sorts them for display, then appends the checklist items under the same
// five columns.
std::expected<ReportResult, ApiError> job_sheet(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto lines = transaction.table_by_name("job_line");
  if (!lines) return std::unexpected(make_error(404, "missing"));
  auto job = read_id_argument(call.arguments, "job");
  // Two layers are checked: the outer one fails when the argument does not read, the inner one is
  // empty when it was not given.
  if (!job) return std::unexpected(std::move(job.error()));
  if (!*job) return std::unexpected(build_required_error("job"));

  ReportResult result;
  result.columns = {
      report_column("description", ColumnType{ColumnType::Kind::Text, {}}, "tables.job_line.description"),
      report_column("quantity", ColumnType{ColumnType::Kind::Quantity, {}}, "tables.job_line.quantity"),
      report_column("price", ColumnType{ColumnType::Kind::Price, {}}, "tables.job_line.price"),
      report_column("amount", ColumnType{ColumnType::Kind::Amount, {}}, std::nullopt),
      report_column("done", ColumnType{ColumnType::Kind::Boolean, {}}, std::nullopt),
  };
  const Table& line_table = lines->table;
  std::vector<Row> job_lines = rows_of_job(transaction, *lines, **job);
  // The sort must be stable so that ties fall back to ascending id. Ids 1 to 4 with positions 2,
  // none, 1, none come out as 2, 4, 3, 1.
  std::stable_sort(job_lines.begin(), job_lines.end(), [&](const Row& a, const Row& b) {
    const auto* x = cell(line_table, a, "position").get_if<Value::Integer>();
    const auto* y = cell(line_table, b, "position").get_if<Value::Integer>();
    // Two lines without a position compare as equal in both directions, which the strict ordering
    // demanded by the sort requires.
    if (x == nullptr || y == nullptr) return x == nullptr && y != nullptr;
    return x->value < y->value;
  });
  for (const Row& line : job_lines) {
    auto amount = job_line_amount(line_table, line, "amount");
    if (!amount) return std::unexpected(std::move(amount.error()));
    result.rows.push_back({cell(line_table, line, "description"), cell(line_table, line, "quantity"),
                           cell(line_table, line, "price"), Value::Amount{*amount}, cell(line_table, line, "billable")});
  }
  // The checklist table is optional; without it the report ends after the job's lines.
  if (auto items = transaction.table_by_name("checklist_item")) {
    for (const Row& item : rows_of_job(transaction, *items, **job))
      result.rows.push_back({cell(items->table, item, "description"), Value{}, Value{}, Value{},
                             cell(items->table, item, "done")});
  }
  return result;
}

// Filters jobs by their finish date, then settles revenue from the first source that exists and
// sums costs and hours over the job's lines.
std::expected<ReportResult, ApiError> job_margin(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto jobs = transaction.table_by_name("job");
  auto lines = transaction.table_by_name("job_line");
  if (!jobs || !lines) return std::unexpected(make_error(404, "missing"));
  // Both bounds are read before the jobs are scanned, so an unreadable date is refused even when
  // no job would match.
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  const Zone zone = time_zone_of(transaction);
  // Neither table is required. Without products the material cost is zero; without documents
  // revenue starts at the fixed price.
  auto products = transaction.table_by_name("product");
  auto documents = transaction.table_by_name("sales_document");

  ReportResult result;
  result.columns = {
      report_column("job", ColumnType::reference("job"), "tables.job_line.job"),
      report_column("customer", ColumnType::reference("relation"), "tables.job.customer"),
      report_column("revenue", ColumnType{ColumnType::Kind::Amount, {}}, std::nullopt),
      report_column("material_cost", ColumnType{ColumnType::Kind::Amount, {}}, std::nullopt),
      report_column("labour", ColumnType{ColumnType::Kind::Quantity, {}}, std::nullopt),
      report_column("margin", ColumnType{ColumnType::Kind::Amount, {}}, std::nullopt),
  };
  const Table& table = jobs->table;
  const Table& line_table = lines->table;
  for (const Row& job : transaction.rows_of_table(jobs->number)) {
    const auto* finished = cell(table, job, "finished").get_if<Value::Timestamp>();
    if (finished == nullptr) continue;
    // The day is taken in the administration's zone: 22:30 UTC on 31 March counts as 1 April where
    // local time is two hours ahead.
    const std::int32_t day = local_date_of(finished->micros, zone);
    if ((*from && day < **from) || (*to && day > **to)) continue;
    if (is_choice(table, job.values, "state", "cancelled")) continue;

    const std::vector<Row> job_lines = rows_of_job(transaction, *lines, job.id);
    // Empty means that no source has been found yet. It is kept apart from zero, so an invoice
    // whose net is 0 still decides the revenue.
    std::optional<i128> revenue;
    if (documents) {
      if (auto invoice = reference_id(cell(table, job, "invoice"))) {
        if (auto document = transaction.get_row(documents->number, *invoice))
          revenue = cell_decimal(cell(documents->table, *document, "net"));
      }
    }
    if (!revenue) {
      // The test is for the presence of an amount, not its size, so a fixed price of 0 also wins
      // over the lines.
      if (const auto* fixed = cell(table, job, "fixed_price").get_if<Value::Amount>()) {
        revenue = fixed->units;
      } else {
        // Set before the loop because the additions dereference it, and so that a job without
        // billable lines reports 0.
        revenue = 0;
        for (const Row& line : job_lines) {
          if (cell(line_table, line, "billable") != kTrue) continue;
          // Each line is rounded before it is added: two lines of 1.5 x 0.33 give 0.50 + 0.50 =
          // 1.00, not 0.99.
          auto amount = job_line_amount(line_table, line, "revenue");
          if (!amount) return std::unexpected(std::move(amount.error()));
          if (auto added = add_or_too_large(*revenue, *amount, "revenue"); !added)
            return std::unexpected(std::move(added.error()));
        }
      }
    }
    i128 material = 0;
    i128 labour = 0;
    // This pass looks at the kind only, so lines that are not billable still count towards cost
    // and hours.
    for (const Row& line : job_lines) {
      if (is_choice(line_table, line.values, "kind", "material")) {
        // Stays zero when the line names no product or the product row is not found; the line then
        // adds nothing to the cost.
        i128 purchase_price = 0;
        if (products) {
          if (auto product_id = reference_id(cell(line_table, line, "product"))) {
            if (auto product = transaction.get_row(products->number, *product_id))
              purchase_price = cell_decimal(cell(products->table, *product, "purchase_price"));
          }
        }
        auto cost = or_too_large(
            line_amount(cell_decimal(cell(line_table, line, "quantity")), purchase_price, Value{}), "material_cost");
        if (!cost) return std::unexpected(std::move(cost.error()));
        if (auto added = add_or_too_large(material, *cost, "material_cost"); !added)
          return std::unexpected(std::move(added.error()));
      } else if (is_choice(line_table, line.values, "kind", "labour")) {
        if (auto added = add_or_too_large(labour, cell_decimal(cell(line_table, line, "quantity")), "labour"); !added)
          return std::unexpected(std::move(added.error()));
      }
    }
    // Labour is a quantity and is not subtracted. Revenue 500.00 with material 620.00 and 6 hours
    // gives a margin of -120.00.
    auto margin = or_too_large(checked_sub(*revenue, material), "margin");
    if (!margin) return std::unexpected(std::move(margin.error()));
    result.rows.push_back({Value::Reference{job.id}, cell(table, job, "customer"), Value::Amount{*revenue},
                           Value::Amount{material}, Value::Quantity{labour}, Value::Amount{*margin}});
  }
  return result;
}

}  // namespace tarnivel

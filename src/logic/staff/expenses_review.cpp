/*
 * Handles the submit, approve and refuse steps of an expense report; each handler gets the
 * report's id and the expense tables from one helper and then writes single cells through the
 * call's write transaction. Only submitting looks at the lines, and all its checks end before its
 * one write, so a refused submission has changed nothing here. None of the handlers writes `state`
 * itself.
 */
#include "logic/staff/expenses_review.h"

#include <boost/json.hpp>

#include <array>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/staff/expenses_tables.h"
#include "logic/core/lookups.h"

namespace tarnivel {
namespace {

// The target report and the module's tables, or 404 "missing".
std::expected<std::pair<std::uint64_t, ExpenseTables>, ApiError> target_of(const ActionCall& call) {
  // Only the presence of an id is tested here, not whether the row exists, which is why
  // submit_expenses reads the report itself before using its cells.
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  std::optional<ExpenseTables> tables = load_expense_tables(call.transaction.catalogue().tables);
  if (!tables) return std::unexpected(make_error(404, "missing"));
  return std::pair(*call.row, std::move(*tables));
}

// A report can have many lines with the same column, so the column alone would not tell which one
// failed; the line's id is added to the error for that.
ApiError line_error(ApiError error, std::string_view column, std::uint64_t line) {
  return add_error_field(set_error_column(std::move(error), column), "id", boost::json::value(line));
}

// The first line that its category does not allow, by line date and then id.
std::expected<void, ApiError> check_lines(const WriteTransaction& transaction, const ExpenseTables& tables,
                                          const std::vector<std::uint64_t>& lines) {
  const Table& line_table = tables.lines.table;
  const Table& categories = tables.categories.table;
  for (std::uint64_t id : lines) {
    std::optional<Row> line = transaction.get_row(tables.lines.number, id);
    if (!line) continue;
    const auto* category_ref = cell(line_table, *line, "category").get_if<Value::Reference>();
    // Limits live on the category, so a line without one, or whose category cannot be read, has
    // nothing to be tested against and passes.
    if (category_ref == nullptr) continue;
    std::optional<Row> category = transaction.get_row(tables.categories.number, category_ref->id);
    if (!category) continue;
    const i128 amount = cell_decimal(cell(line_table, *line, "amount"));
    // The limit itself is still allowed: with a maximum of 50.00, a line of 50.00 passes and 50.01
    // fails. An empty maximum sets no limit. This test runs before the receipt test, so a line
    // that breaks both rules is reported for its amount.
    if (const auto* maximum = cell(categories, *category, "maximum").get_if<Value::Amount>();
        maximum != nullptr && amount > maximum->units)
      return std::unexpected(line_error(make_invalid_error("above its category's maximum"), "amount", id));
    // An empty threshold never asks for a receipt, while a threshold of 0.00 asks for one on each
    // line above zero.
    if (const auto* threshold = cell(categories, *category, "receipt_required_over").get_if<Value::Amount>();
        threshold != nullptr && amount > threshold->units && cell(line_table, *line, "receipt").is_null())
      return std::unexpected(line_error(make_error(400, "required"), "receipt", id));
  }
  return {};
}

}  // namespace

std::optional<std::uint64_t> settings_expense_approver(const Table& settings, const std::vector<Value>& row) {
  if (const auto* approver = cell(settings, row, "expense_approver").get_if<Value::Reference>()) return approver->id;
  return std::nullopt;
}

std::expected<void, ApiError> submit_expenses(ActionCall& call) {
  auto target = target_of(call);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto& [report_id, tables] = *target;
  WriteTransaction& transaction = call.transaction;

  // The key holds just the first column of the index, which selects the lines of this report
  // whatever their date.
  const std::array<Value, 1> key{Value::Reference{report_id}};
  const std::vector<std::uint64_t> lines = ids_by_index(transaction, tables.lines, "report", key);
  if (lines.empty()) return std::unexpected(set_error_column(make_error(400, "required"), "expense"));
  if (auto checked = check_lines(transaction, tables, lines); !checked) return checked;

  std::optional<Row> report = transaction.get_row(tables.reports.number, report_id);
  if (!report) return std::unexpected(make_error(404, "missing"));
  // An approver already on the report is kept. When the settings have no row or name nobody, the
  // submission still succeeds and the cell stays empty.
  if (cell(tables.reports.table, *report, "approver").is_null()) {
    if (std::optional<SettingsRow> settings = settings_row_of(transaction)) {
      if (auto approver = settings_expense_approver(settings->table.table, settings->row.values))
        set_row_column(transaction, tables.reports, report_id, "approver", Value::Reference{*approver});
    }
  }
  return {};
}

std::expected<void, ApiError> approve_expenses(ActionCall& call) {
  auto target = target_of(call);
  if (!target) return std::unexpected(std::move(target.error()));
  set_row_column(call.transaction, target->second.reports, target->first, "approved_on", now_value());
  return {};
}

std::expected<void, ApiError> refuse_expenses(ActionCall& call) {
  auto target = target_of(call);
  if (!target) return std::unexpected(std::move(target.error()));
  const boost::json::value* reason = call.arguments.if_contains("reason");
  // A missing reason, or one that is not a string, does not stop the refusal. An empty string does
  // count as a reason and replaces the old text.
  if (reason != nullptr && reason->is_string()) {
    const boost::json::string& text = reason->get_string();
    set_row_column(call.transaction, target->second.reports, target->first, "refusal",
                   Value::Text{std::string(text.data(), text.size())});
  }
  return {};
}

}  // namespace tarnivel

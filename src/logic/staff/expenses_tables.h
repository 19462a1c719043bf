// The expenses module's tables, found by name in the administration's catalogue, and
// the figures its handlers share.
//
//   expense_report    one claim of one employee: number (SerialNumber, "DCL" + year + "-"),
//                     employee, date, state draft / submitted / approved / refused /
//                     posted / paid, paid_by employee / company, total (the lines' sum),
//                     approver, approved_on, refusal, entry, payment, advance
//   expense           a line of a report (parent `report`): date, category, description,
//                     quantity, rate, amount (gross, VAT included), vat_code, vat,
//                     receipt, cost_centre, customer, reinvoice, sales_line; index
//                     `report` on (report, date)
//   expense_category  code, name, kind general / mileage / per_diem, account, vat_code,
//                     rate, receipt_required_over, maximum, tax_free
//   advance           money paid ahead of a claim: employee, date, amount, state
//                     requested / approved / paid / settled / refused, settled_on, returned
//
// Every handler and hook of the module starts from load_expense_tables; without the
// three tables (or their key columns) the hooks do nothing and the handlers answer 404
// "missing".
#pragma once

#include "types/api_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"

namespace tarnivel {

class RowSource;

struct ExpenseTables {
  FoundTable reports;     // expense_report
  FoundTable lines;       // expense
  FoundTable categories;  // expense_category
};

// None when a table is absent or hidden, when `expense_report` lacks a visible number,
// employee, state or total, or when `expense` lacks a visible report, category or amount.
std::optional<ExpenseTables> load_expense_tables(const std::vector<Table>& tables);

// The module's tables and the expense report an action names, or 404 "missing".
struct TablesAndReport {
  ExpenseTables tables;
  Row report;
};
std::expected<TablesAndReport, ApiError> tables_and_report(const RowSource& source, std::optional<std::uint64_t> report);

// 400 "invalid" with the reason, naming the column when one is given.
ApiError expenses_invalid(std::string_view why, std::string_view column = {});

}  // namespace tarnivel

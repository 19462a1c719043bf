/*
 * Works in two passes over one map keyed by employee id. The first adds up the figures of the
 * year's counted payslips; the second finds or adds a statement row for each map entry and
 * attaches its PDF. A figure that grows too large is refused in the first pass, before a statement
 * is written. A document that cannot be attached is refused in the second, when earlier rows have
 * already been written to the transaction. Running the action again for the same year finds the
 * regular rows by their index and updates them.
 */
#include "logic/payroll/annual_statements.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/documents/document_texts.h"
#include "logic/common/generated_files.h"
#include "logic/common/rounding.h"
#include "logic/payroll/payroll_figures.h"
#include "logic/common/pdf_writer.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// Running totals of one employee, in hundredths. They must start at zero, because the first
// payslip of an employee creates the entry through the map's operator[] and adds to it at once.
// Only the first two are stored on the statement row; the PDF shows all of them.
struct AnnualFigures {
  i128 wage_for_wage_tax = 0;
  i128 wage_tax_withheld = 0;
  i128 labour_credit = 0;
  i128 zvw_contribution = 0;
  i128 zvw_employer_levy = 0;
  i128 insurance_premiums = 0;
};

std::vector<PdfLine> statement_lines(std::int64_t year, std::string_view company, std::string_view wage_tax_number,
                                     std::string_view name, std::string_view bsn, const AnnualFigures& figures) {
  const std::string year_text = std::to_string(year);
  std::vector<PdfLine> lines;
  lines.push_back(PdfLine{"Jaaropgaaf " + year_text, std::nullopt, true});
  lines.push_back(pdf_text_item("Werkgever: " + std::string(company)));
  lines.push_back(pdf_text_item("Loonheffingennummer " + std::string(wage_tax_number)));
  lines.push_back(pdf_text_item("Werknemer: " + std::string(name)));
  lines.push_back(pdf_text_item("Burgerservicenummer: " + std::string(bsn)));
  lines.push_back(pdf_text_item(""));
  lines.push_back(pdf_text_item("Loon voor de loonheffingen", format_document_amount(figures.wage_for_wage_tax)));
  lines.push_back(pdf_text_item("Ingehouden loonheffing", format_document_amount(figures.wage_tax_withheld)));
  lines.push_back(pdf_text_item("Verrekende arbeidskorting", format_document_amount(figures.labour_credit)));
  lines.push_back(pdf_text_item("Ingehouden bijdrage Zvw", format_document_amount(figures.zvw_contribution)));
  lines.push_back(pdf_text_item("Werkgeversheffing Zvw", format_document_amount(figures.zvw_employer_levy)));
  lines.push_back(pdf_text_item("Premies werknemersverzekeringen", format_document_amount(figures.insurance_premiums)));
  return lines;
}

}  // namespace

std::expected<void, ApiError> make_annual_statements(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto tables = payroll_tables(transaction);
  if (!tables) return std::unexpected(missing());
  const ShippedComponents shipped = shipped_payroll_components(transaction);
  // Without the argument the statement is for last year: a call on a day in 2026 makes the
  // statements of 2025.
  auto year_argument = integer_argument_or(call.arguments, "year", civil_from_day(call.today).year - 1);
  if (!year_argument) return std::unexpected(std::move(year_argument.error()));
  const std::int64_t year = *year_argument;

  auto statements = table_having_columns(transaction.catalogue().tables, "annual_statement",
                                         {"employee", "year", "gross", "wage_tax"});
  if (!statements) return std::unexpected(missing());

  // An employee gets an entry only through a counted payslip of the year, so nobody else gets a
  // statement. The map also makes the second pass run by ascending employee id.
  std::map<std::uint64_t, AnnualFigures> employees;
  const Table& payslips = tables->payslip.table;
  for (const RunPayslip& counted : counted_runs_with_payslips(transaction, *tables)) {
    // The year is that of the pay date, so a December period paid in January counts for the new
    // year. A period without a pay date gives none, which equals no year, and is skipped.
    if (pay_year(*tables, counted.period) != year) continue;
    const auto* employee = cell(payslips, counted.payslip, "employee").get_if<Value::Reference>();
    if (employee == nullptr) continue;
    AnnualFigures& figures = employees[employee->id];
    const std::uint64_t id = counted.payslip.id;
    // Every figure is checked: 400 "invalid" "too large" on the statement's `gross` or
    // `wage_tax` for the figures it stores, on `document` for those only its PDF shows.
    auto component = [&](i128& total, std::optional<std::uint64_t> which, std::string_view column) {
      return add_or_too_large(total, payslip_component_amount(transaction, *tables, id, which), column);
    };
    // `done` carries the first failure through the steps below: once it holds an error the later
    // additions are skipped, and that error is the one returned. Both wages go into the same
    // total, so a taxable wage of 300000 and a special wage of 50000 give 350000, which is
    // 3.500,00.
    auto done =
        add_or_too_large(figures.wage_for_wage_tax, cell_decimal(cell(payslips, counted.payslip, "taxable_wage")), "gross");
    if (done)
      done = add_or_too_large(figures.wage_for_wage_tax, cell_decimal(cell(payslips, counted.payslip, "special_wage")),
                              "gross");
    if (done) done = component(figures.wage_tax_withheld, shipped.wage_tax, "wage_tax");
    if (done)
      done = add_or_too_large(figures.labour_credit, cell_decimal(cell(payslips, counted.payslip, "labour_credit")),
                              "document");
    if (done) done = component(figures.zvw_contribution, shipped.zvw_employee, "document");
    if (done) done = component(figures.zvw_employer_levy, shipped.zvw_employer, "document");
    // The four premiums end up in one figure. After a failure the remaining turns do nothing,
    // which keeps the first error.
    for (auto premium : {shipped.awf, shipped.aof, shipped.wko, shipped.whk})
      if (done) done = component(figures.insurance_premiums, premium, "document");
    if (!done) return std::unexpected(std::move(done.error()));
  }

  std::string company;
  if (auto settings = settings_row_of(transaction))
    company = std::string(cell_text(cell(settings->table.table, settings->row, "name")));
  auto relations = transaction.table_by_name("relation");
  // Looked up ahead of the loop, so that a missing table is refused before the first statement row
  // is written.
  if (!relations) return std::unexpected(missing());
  const std::string wage_tax_number(cell_text(payroll_setting(transaction, "wage_tax_number")));

  for (const auto& [employee, figures] : employees) {
    const Value regular = enum_value(statements->table, "kind", "regular");
    // The values must follow the order of the index's columns: employee, year, kind. Because the
    // kind is part of the key, a statement of another kind for the same employee and year is
    // neither found nor overwritten.
    const Value key[] = {Value::Reference{employee}, Value::Integer{year}, regular};
    std::vector<Row> found = transaction.find_by_index(statements->number, "employee", key);
    std::uint64_t statement = 0;
    if (found.empty()) {
      statement = add_row(transaction, statements->number,
                          make_row(statements->table, {{"employee", Value::Reference{employee}},
                                                       {"year", Value::Integer{year}},
                                                       {"gross", Value::Amount{figures.wage_for_wage_tax}},
                                                       {"wage_tax", Value::Amount{figures.wage_tax_withheld}},
                                                       {"kind", regular}}));
    } else {
      // The first match is the one updated. Its employee, year and kind already equal the key, so
      // only the two amounts are set.
      Row& row = found.front();
      statement = row.id;
      set_cell(statements->table, row.values, "gross", Value::Amount{figures.wage_for_wage_tax});
      set_cell(statements->table, row.values, "wage_tax", Value::Amount{figures.wage_tax_withheld});
      write_row_if_changed(transaction, *statements, row.id, std::move(row.values));
    }

    auto relation = transaction.get_row(relations->number, employee);
    // An employee whose relation row is gone still gets a statement, with an empty name and
    // number. The file name then has nothing between the last dash and the extension, as in
    // "jaaropgaaf-2025-.pdf".
    const std::string name = relation ? std::string(cell_text(cell(relations->table, *relation, "name"))) : "";
    const std::string bsn = relation ? std::string(cell_text(cell(relations->table, *relation, "bsn"))) : "";
    const std::string pdf =
        write_pdf("Jaaropgaaf", statement_lines(year, company, wage_tax_number, name, bsn, figures));
    std::string dashed = name;
    std::replace(dashed.begin(), dashed.end(), ' ', '-');
    const std::string file_name = "jaaropgaaf-" + std::to_string(year) + "-" + dashed + ".pdf";
    // The attachment refers to the statement by its id, so the row has to exist first. That is why
    // the `document` column is filled by a separate write afterwards, for new and updated rows
    // alike.
    auto hash = attach_generated_file(transaction, Value::AnyReference{statements->number, statement}, file_name,
                                      "application/pdf", "pdf", pdf);
    if (!hash) return std::unexpected(std::move(hash.error()));
    set_row_column(transaction, *statements, statement, "document", std::move(*hash));
  }
  return {};
}

}  // namespace tarnivel

/*
 * Approves a calculated run and lays out the text of its payslips. approve_run settles the tables,
 * the run and the journal first, then books the posting, stamps the approval, stores a PDF for
 * each payslip and finally compiles the period's returns. payslip_document_lines supplies the
 * PDF's lines and only reads, through any RowSource, so it does not depend on the approval. The
 * steps share one transaction and undo nothing themselves: a refusal after the booking leaves the
 * earlier writes in it for the caller to discard.
 */
#include "logic/payroll/payroll_approval.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/document_texts.h"
#include "logic/common/generated_files.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/payroll/payroll_figures.h"
#include "logic/payroll/payroll_posting.h"
#include "logic/payroll/payroll_returns.h"

namespace tarnivel {
namespace {

// A cell that holds no Date gives the empty text, so the sentence around it is still printed, with
// a gap.
std::string date_text(const Value& value) {
  const auto* date = value.get_if<Value::Date>();
  return date ? format_document_date(date->day) : "";
}

std::string amount_text(const Value& value) { return format_document_amount(cell_decimal(value)); }

// The middle member, which holds the amount on other lines, stays empty for a heading.
PdfLine heading(std::string text) {
  PdfLine line{std::move(text), std::nullopt, true};
  return line;
}

}  // namespace

// Missing data does not make this fail. Without settings or an employee row, the company or name
// is left blank; without a Checked value, the line for the citizen number or the account is left
// out.
std::vector<PdfLine> payslip_document_lines(const RowSource& source, const PayrollTables& tables, const Row& period,
                                            const Row& payslip) {
  const Table& payslips = tables.payslip.table;
  const Table& periods = tables.period.table;
  std::string company;
  if (auto settings = settings_row_of(source)) company = std::string(cell_text(cell(settings->table.table, settings->row, "name")));
  std::optional<Row> employee;
  auto relations = source.table_by_name("relation");
  // `employee` is filled only when `relations` was found. The lines below rely on this: they test
  // `employee` alone before they dereference `relations`.
  if (auto id = reference_id(cell(payslips, payslip, "employee")); id && relations)
    employee = source.get_row(relations->number, *id);

  std::vector<PdfLine> lines;
  lines.push_back(heading("Loonstrook " + period_text(cell(periods, period, "period"))));
  lines.push_back(pdf_text_item(company));
  lines.push_back(pdf_text_item("Loonheffingennummer " + std::string(cell_text(payroll_setting(source, "wage_tax_number")))));
  lines.push_back(pdf_text_item(""));
  lines.push_back(pdf_text_item(
      "Werknemer: " + std::string(employee ? cell_text(cell(relations->table, *employee, "name")) : "")));
  if (employee) {
    if (const auto* bsn = cell(relations->table, *employee, "bsn").get_if<Value::Checked>())
      lines.push_back(pdf_text_item("Burgerservicenummer: " + bsn->text));
  }
  lines.push_back(pdf_text_item("Tijdvak " + date_text(cell(periods, period, "start")) + " tot en met " +
                                date_text(cell(periods, period, "end")) + ", betaald op " +
                                date_text(cell(periods, period, "pay_date"))));
  lines.push_back(pdf_text_item(""));

  const Value key[] = {Value::Reference{payslip.id}};
  const std::vector<Row> payslip_lines = source.find_by_index(tables.line.number, "payslip", key);
  // This list fixes the order of the sections, whatever the order of the payslip's lines. The
  // first text is matched with the `kind` of the line's component, so a line whose component is
  // gone or has another kind is not printed.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSections = {{
      {"payment", "Uitbetaald"},
      {"information", "Ter informatie"},
      {"deduction", "Ingehouden"},
      {"employer_cost", "Werkgeverslasten"},
  }};
  for (const auto& [kind, title] : kSections) {
    // The section is collected before its heading is added, so that a kind without lines leaves
    // neither a heading nor a blank line.
    std::vector<PdfLine> section;
    for (const Row& line : payslip_lines) {
      auto component_id = reference_id(cell(tables.line.table, line, "component"));
      auto component = component_id ? source.get_row(tables.component.number, *component_id) : std::nullopt;
      if (!component || !is_choice(tables.component.table, component->values, "kind", kind)) continue;
      section.push_back(pdf_text_item(std::string(cell_text(cell(tables.component.table, *component, "name"))),
                                      amount_text(cell(tables.line.table, line, "amount"))));
    }
    if (section.empty()) continue;
    lines.push_back(heading(std::string(title)));
    for (PdfLine& line : section) lines.push_back(std::move(line));
    lines.push_back(pdf_text_item(""));
  }

  // These amounts come from the payslip's own columns and are not added up from the lines printed
  // above. A zero amount is printed too.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSummary = {{
      {"Bruto", "gross"},
      {"Loon voor de loonheffingen", "taxable_wage"},
      {"Loon bijzonder tarief", "special_wage"},
      {"Loonheffing", "wage_tax"},
      {"Verrekende arbeidskorting", "labour_credit"},
      {"Gereserveerd vakantiegeld", "holiday_pay_reserved"},
      {"Netto", "net"},
  }};
  for (const auto& [label, column] : kSummary)
    lines.push_back(pdf_text_item(std::string(label), amount_text(cell(payslips, payslip, column))));
  if (const auto* iban = cell(payslips, payslip, "iban").get_if<Value::Checked>())
    lines.push_back(pdf_text_item("Naar rekening " + iban->text));
  return lines;
}

std::expected<void, ApiError> approve_run(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto called = tables_and_run(transaction, call.row, call.today);
  if (!called) return std::unexpected(std::move(called.error()));
  // The pointers look into `called`, which must stay alive and unmoved until the end. The writes
  // below go by row id, so `run` keeps the values read at the start.
  const PayrollTables* tables = &called->tables;
  const RunWithPeriod* found = &called->found;
  const Row* run = &found->run;
  const Row* period = &found->period;
  const std::int32_t date = found->pay_date;
  // The journal is settled before the posting is made, so a run without one is refused before an
  // entry is booked.
  std::optional<std::uint64_t> journal = reference_id(payroll_setting(transaction, "journal"));
  if (!journal) journal = journal_of_type(transaction, "general");
  if (!journal) return std::unexpected(build_required_error("journal"));

  auto posting = post_payroll_run(transaction, *tables, run->id);
  if (!posting) return std::unexpected(std::move(posting.error()));
  const std::optional<std::string> number = serial_number_text(cell(tables->run.table, *run, "number"));
  const Value number_text = number ? Value(Value::Text{*number}) : Value();
  // With an empty posting only the booking is skipped. `entry` is then left as it was, while the
  // approval, the documents and the returns still follow.
  if (!posting->empty()) {
    std::vector<EntryLine> entry_lines;
    // Each account and amount of the posting becomes one entry line, with the amount passed on
    // unchanged.
    for (const auto& [account, amount] : *posting) {
      EntryLine line;
      line.account = account;
      line.amount = amount;
      entry_lines.push_back(std::move(line));
    }
    auto entry = book_entry(transaction, *journal, date, number_text, Value::AnyReference{tables->run.number, run->id},
                            Value(), number_text, std::move(entry_lines));
    if (!entry) return std::unexpected(missing());
    set_row_column(transaction, tables->run, run->id, "entry", Value::Reference{*entry});
  }
  set_row_column(transaction, tables->run, run->id, "approved", now_value());

  // The payslips of a run share this file name and are told apart by the row each file is attached
  // to. A run without a number gives "loonstrook-.pdf".
  const std::string file_name = "loonstrook-" + number.value_or("") + ".pdf";
  const Value key[] = {Value::Reference{run->id}};
  for (const Row& payslip : transaction.find_by_index(tables->payslip.number, "run", key)) {
    const std::string pdf = write_pdf("Loonstrook", payslip_document_lines(transaction, *tables, *period, payslip));
    auto hash = attach_generated_file(transaction, Value::AnyReference{tables->payslip.number, payslip.id}, file_name,
                                      "application/pdf", "pdf", pdf);
    // An approved run has every payslip's document: one that cannot be stored fails it.
    if (!hash) return std::unexpected(std::move(hash.error()));
    // Written only after the file was stored, so the column does not get a hash for a file that
    // was refused.
    set_row_column(transaction, tables->payslip, payslip.id, "document", std::move(*hash));
  }
  // The outcome of the returns is the outcome of the action, so a refusal there refuses the
  // approval as well.
  return compile_period_returns(transaction, *tables, period->id);
}

}  // namespace tarnivel

/*
 * Turns an expense report into one journal entry and, for the lines marked for it, into lines on
 * customers' draft invoices. Each expense line is split into net and VAT: the net goes to its
 * category's account, the VAT is summed per VAT account, and the report's total is taken off the
 * claims account. Accounts are resolved and VAT sums checked while the lines are collected, so a
 * refusal at that stage comes before anything is written. The entry is booked next and its id
 * stored on the report; invoicing runs last, from the list gathered along the way.
 */
#include "logic/staff/expenses_posting.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/staff/expenses_tables.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/ledger/people_periods.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

// A line passed on to its customer.
struct ExpenseLineToInvoice {
  std::uint64_t line = 0;
  std::uint64_t customer = 0;
  i128 net = 0;  // hundredths
  Value description;
};

// The account that takes the VAT of a line: its code's receivable account, else the
// settings' VAT receivable account.
std::optional<std::uint64_t> vat_account_of(const WriteTransaction& transaction, const std::optional<FoundTable>& codes,
                                            const Value& code) {
  // An empty code, an absent `vat_code` table, a code row that is gone and an empty
  // `receivable_account` all fall through to the settings' account.
  if (const auto* ref = code.get_if<Value::Reference>(); ref != nullptr && codes) {
    if (std::optional<Row> row = transaction.get_row(codes->number, ref->id)) {
      if (const auto* account = cell(codes->table, *row, "receivable_account").get_if<Value::Reference>())
        return account->id;
    }
  }
  return settings_reference(transaction, "vat_receivable_account");
}

// The customer's first draft invoice by id, through the index `client` when the table
// has one.
std::optional<std::uint64_t> draft_invoice_of(const WriteTransaction& transaction, const FoundTable& documents,
                                              std::uint64_t customer) {
  const Table& table = documents.table;
  const bool indexed = has_index_on(table, "client", "client");
  const std::array<Value, 1> key{Value::Reference{customer}};
  const std::vector<Row> rows =
      indexed ? transaction.find_by_index(documents.number, "client", key) : transaction.rows_of_table(documents.number);
  for (const Row& row : rows) {
    // The client test repeats the key of an indexed search, but the full scan returns every
    // customer's documents and depends on it.
    if (is_choice(table, row.values, "type", "invoice") && is_choice(table, row.values, "state", "draft") &&
        cell(table, row, "client") == Value(Value::Reference{customer}))
      return row.id;
  }
  return std::nullopt;
}

// The draft is looked up anew for each line: with two lines for one customer and no draft, the
// first adds the invoice and the second finds it. This relies on reads through the transaction
// seeing the rows it has added.
std::expected<void, ApiError> reinvoice(ActionCall& call, const ExpenseTables& tables,
                                        const std::vector<ExpenseLineToInvoice>& lines) {
  WriteTransaction& transaction = call.transaction;
  const std::vector<Table>& catalogue = transaction.catalogue().tables;
  auto documents = table_having_columns(catalogue, "sales_document", {"type", "state", "client"});
  auto sales_lines = find_table(catalogue, "sales_line");
  if (!documents || !sales_lines) return std::unexpected(make_error(404, "missing"));
  for (const ExpenseLineToInvoice& line : lines) {
    // The net is scaled from hundredths to price units before an invoice is looked up or added, so
    // a line out of range adds no empty draft of its own.
    auto price = or_too_large(checked_mul(line.net, kAmountToPrice), "amount");
    if (!price) return std::unexpected(std::move(price.error()));
    std::optional<std::uint64_t> invoice = draft_invoice_of(transaction, *documents, line.customer);
    if (!invoice) {
      invoice = add_row(transaction, documents->number,
                        make_row(documents->table, {{"type", enum_value(documents->table, "type", "invoice")},
                                                    {"state", enum_value(documents->table, "state", "draft")},
                                                    {"client", Value::Reference{line.customer}},
                                                    {"date", Value::Date{call.today}}}));
    }
    const std::uint64_t sales_line =
        add_row(transaction, sales_lines->number,
                make_row(sales_lines->table, {{"document", Value::Reference{*invoice}},
                                              {"description", clone_value(line.description)},
                                              {"quantity", Value::Quantity{kOneQuantity}},
                                              {"price", Value::Price{price_at_precision(transaction, *price)}}}));
    // The link marks the line as passed on: `post_expenses` skips lines whose `sales_line` is
    // filled. The commit guard accepts this change because it judges the report as it was before
    // the transaction, when it was not yet posted.
    set_row_column(transaction, tables.lines, line.line, "sales_line", Value::Reference{sales_line});
  }
  return {};
}

}  // namespace

std::expected<void, ApiError> post_expenses(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto target = tables_and_report(transaction, call.row);
  if (!target) return std::unexpected(std::move(target.error()));
  const ExpenseTables* tables = &target->tables;
  const Row* report = &target->report;
  const Table& reports = tables->reports.table;
  const Table& line_table = tables->lines.table;

  std::optional<std::uint64_t> claims = settings_reference(transaction, "expense_claims_account");
  if (!claims) return std::unexpected(expenses_invalid("the settings name no expense_claims_account", "expense_claims_account"));
  // The journal named in the settings wins over the general one.
  std::optional<std::uint64_t> journal = settings_reference(transaction, "expense_journal");
  if (!journal) journal = journal_of_type(transaction, "general");
  if (!journal) return std::unexpected(expenses_invalid("no journal for expenses"));
  const std::optional<FoundTable> codes = transaction.table_by_name("vat_code");

  const std::array<Value, 1> key{Value::Reference{report->id}};
  std::vector<std::uint64_t> ids = ids_by_index(transaction, tables->lines, "report", key);
  // Entry lines and invoice lines follow the ascending line id, whatever order the index gives.
  std::sort(ids.begin(), ids.end());

  std::vector<EntryLine> entry_lines;
  std::map<std::uint64_t, i128> vat_sums;  // VAT account -> its VAT, ascending
  std::vector<ExpenseLineToInvoice> to_invoice;
  for (std::uint64_t id : ids) {
    std::optional<Row> line = transaction.get_row(tables->lines.number, id);
    if (!line) continue;
    std::optional<Row> category;
    if (const auto* ref = cell(line_table, *line, "category").get_if<Value::Reference>())
      category = transaction.get_row(tables->categories.number, ref->id);
    const auto* account =
        category ? cell(tables->categories.table, *category, "account").get_if<Value::Reference>() : nullptr;
    // A line without a category, a category row that is gone and a category without an account all
    // end here, and one such line refuses the whole posting.
    if (account == nullptr) return std::unexpected(expenses_invalid("the category names no account", "category"));

    const i128 amount = cell_decimal(cell(line_table, *line, "amount"));
    const i128 vat = cell_decimal(cell(line_table, *line, "vat"));
    // An amount of 121.00 with 21.00 VAT is 12100 - 2100 = 10000, so 100.00 goes to the category's
    // account.
    const i128 net = amount - vat;
    const Value& code = cell(line_table, *line, "vat_code");
    EntryLine entry_line;
    entry_line.account = account->id;
    entry_line.amount = net;
    // The code and its VAT are only noted on the net line; the money itself reaches the VAT
    // account through `vat_sums`, also for a line without a code.
    if (const auto* ref = code.get_if<Value::Reference>()) {
      entry_line.vat_code = ref->id;
      entry_line.vat_amount = vat;
    }
    entry_line.description = clone_value(cell(line_table, *line, "description"));
    entry_line.cost_centre = clone_value(cell(line_table, *line, "cost_centre"));
    entry_lines.push_back(std::move(entry_line));

    // A line without VAT needs no VAT account, so a missing one does not refuse it.
    if (vat != 0) {
      std::optional<std::uint64_t> vat_account = vat_account_of(transaction, codes, code);
      if (!vat_account) return std::unexpected(expenses_invalid("no account for the VAT", "vat_code"));
      // A new account starts at zero in the map.
      if (auto added = add_or_too_large(vat_sums[*vat_account], vat, "vat"); !added)
        return std::unexpected(std::move(added.error()));
    }
    const auto* customer = cell(line_table, *line, "customer").get_if<Value::Reference>();
    if (cell(line_table, *line, "reinvoice") == Value(Value::Boolean{true}) &&
        cell(line_table, *line, "sales_line").is_null() && customer != nullptr)
      to_invoice.push_back({id, customer->id, net, clone_value(cell(line_table, *line, "description"))});
  }
  // VAT of 21.00 and 9.00 on the same account becomes a single line of 30.00.
  for (const auto& [vat_account, sum] : vat_sums) {
    EntryLine vat_line;
    vat_line.account = vat_account;
    vat_line.amount = sum;
    entry_lines.push_back(std::move(vat_line));
  }
  EntryLine claim;
  claim.account = *claims;
  // The entry balances only while the total equals the sum of the lines' amounts, which
  // `expenses_derive_on_commit` keeps; it is not added up again here. In the example: 100.00 +
  // 21.00 - 121.00 = 0.
  claim.amount = -cell_decimal(cell(reports, *report, "total"));
  entry_lines.push_back(std::move(claim));

  const Value& employee = cell(reports, *report, "employee");
  const auto* employee_ref = employee.get_if<Value::Reference>();
  // The entry takes the report's own date, and today only when that is empty.
  const auto* date = cell(reports, *report, "date").get_if<Value::Date>();
  std::optional<std::string> number = serial_number_text(cell(reports, *report, "number"));
  std::optional<std::uint64_t> entry = book_entry(
      transaction, *journal, date ? date->day : call.today,
      Value::Text{relation_name(transaction, employee_ref ? std::optional(employee_ref->id) : std::nullopt)},
      Value::AnyReference{tables->reports.number, report->id}, clone_value(employee),
      number ? Value(Value::Text{*number}) : Value(), std::move(entry_lines));
  if (!entry) return std::unexpected(make_error(404, "missing"));
  // `paid_out_on_report` uses this reference to leave the posting out of the payments. Without it,
  // the -121.00 on the claims account would count as paid out.
  set_row_column(transaction, tables->reports, report->id, "entry", Value::Reference{*entry});

  // A refusal while invoicing comes after the entry was booked in the transaction; undoing it is
  // left to the caller.
  if (to_invoice.empty()) return {};
  return reinvoice(call, *tables, to_invoice);
}

}  // namespace tarnivel

/*
 * Gathers the lines of one ledger entry from a document's row and its line rows, then hands them
 * to book_entry in a single call. The counter line comes first and the document lines follow,
 * while VAT is summed per account on the side and appended last. Accounts and the journal are
 * taken from the most specific source that names one, with the settings or the family's journal
 * type as fallback. The refusals made here all precede book_entry, so a refused document gets no
 * entry. DocumentFamily supplies the columns, settings and sign, which lets one path serve sales
 * and purchases.
 */
#include "logic/documents/documents_entry.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_families.h"
#include "logic/documents/documents_lines.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

// The journal of the series the document's number comes from, when that series names
// one.
std::optional<std::uint64_t> series_journal(const WriteTransaction& transaction, const Value& number) {
  // A cell without a serial number yields none, as does a missing number_series table; the caller
  // then falls back to the family's journal type.
  const auto* serial = number.get_if<Value::SerialNumber>();
  if (serial == nullptr) return std::nullopt;
  std::optional<FoundTable> series = find_table(transaction.catalogue().tables, "number_series");
  if (!series) return std::nullopt;
  // Trailing hyphens are cut before the lookup, so a number of the series "INV-" is looked up
  // under the code "INV".
  std::string code = serial->series;
  while (!code.empty() && code.back() == '-') code.pop_back();
  const Value key[] = {Value::Code{std::move(code)}};
  for (std::uint64_t id : ids_by_index(transaction, *series, "code", key)) {
    std::optional<Row> row = transaction.get_row(series->number, id);
    if (!row) continue;
    // A series row that names no journal does not end the search; the first one that does decides.
    if (const auto* journal = cell(series->table, *row, "journal").get_if<Value::Reference>()) return journal->id;
  }
  return std::nullopt;
}

// The refusal of a document whose currency is not the one the books are kept in: the
// release carries no exchange rates, so its amounts cannot be booked as they stand.
std::expected<void, EngineError> refuse_foreign_currency(const RowSource& source, const FoundTable& documents,
                                                         const Row& document) {
  if (auto reason = foreign_currency_reason(source, "the document", cell(documents.table, document, "currency")))
    return std::unexpected(invalid_cell(documents, document.id, "currency", std::move(*reason)));
  return {};
}

}  // namespace

Value party_name(const RowSource& source, const Value& party) {
  // Null comes back for a party cell that holds no reference, for a missing relation table and for
  // a relation that is gone. The name is cloned because the row it sits in is local to this call.
  const auto* relation = party.get_if<Value::Reference>();
  if (relation == nullptr) return Value();
  std::optional<FoundTable> relations = find_table(source.catalogue().tables, "relation");
  if (!relations) return Value();
  std::optional<Row> row = source.get_row(relations->number, relation->id);
  return row ? clone_value(cell(relations->table, *row, "name")) : Value();
}

std::expected<void, EngineError> book_document_entry(WriteTransaction& transaction, const DocumentFamily& family,
                                                     const FoundTable& documents, const FoundTable& lines,
                                                     Row& document) {
  const Table& table = documents.table;
  const std::vector<Table>& tables = transaction.catalogue().tables;
  // Read once for the document: nothing below writes the settings.
  const std::optional<SettingsRow> settings = settings_row_of(transaction);
  if (auto same = refuse_foreign_currency(transaction, documents, document); !same) return same;
  const auto* dated = cell(table, document, "date").get_if<Value::Date>();
  // A document without a date is booked today, and the same day picks the percentage of a
  // reverse-charged line below.
  const std::int32_t date = dated ? dated->day : today_of(transaction);

  std::optional<std::uint64_t> journal = series_journal(transaction, cell(table, document, "number"));
  if (!journal) journal = journal_of_type(transaction, family.journal_type);
  if (!journal)
    return std::unexpected(invalid_cell(documents, document.id, "number",
                                        "no journal of the type " + std::string(family.journal_type) + " to post in"));

  // Unlike the line accounts, the counter account has no other source than the settings, so its
  // absence refuses the document.
  std::optional<std::uint64_t> counter = settings_reference(settings, family.account_setting);
  if (!counter)
    return std::unexpected(invalid_cell(documents, document.id, "gross",
                                        "the settings name no " + std::string(family.account_setting)));

  std::vector<EntryLine> entry_lines;
  EntryLine counter_line;
  counter_line.account = *counter;
  // With net 100.00 and VAT 21.00, a sale puts +121.00 here, -100.00 on its line and -21.00 on the
  // VAT account; a purchase has the same amounts with the signs swapped.
  counter_line.amount = family.signed_amount(cell_decimal(cell(table, document, "gross")));
  entry_lines.push_back(std::move(counter_line));

  std::optional<FoundTable> products = find_table(tables, "product");
  std::optional<FoundTable> codes = find_table(tables, "vat_code");
  // The map is ordered by account id, which fixes the order of the VAT lines whatever order the
  // document lines bring the accounts in.
  std::map<std::uint64_t, i128> vat_totals;
  // Adds to an account's VAT total; false when the total leaves the range.
  auto add_vat = [&vat_totals](std::uint64_t account, i128 amount) {
    // An account seen for the first time starts at 0. Lines that each fit can still add up past
    // the range, and then the old total stays and the caller refuses.
    const std::optional<i128> sum = checked_add(vat_totals[account], amount);
    if (sum) vat_totals[account] = *sum;
    return sum.has_value();
  };
  const Table& line_table = lines.table;
  const Value key[] = {Value::Reference{document.id}};
  for (std::uint64_t line_id : ids_by_index(transaction, lines, "document", key)) {
    std::optional<Row> line = transaction.get_row(lines.number, line_id);
    if (!line) continue;

    // The account on the line itself wins, and the product's group is asked only when the line
    // names none. A product that is gone leaves the account open for the settings to fill.
    std::optional<std::uint64_t> account = reference_id(cell(line_table, *line, "account"));
    if (!account && products) {
      if (auto product = reference_id(cell(line_table, *line, "product"))) {
        if (std::optional<Row> found = transaction.get_row(products->number, *product))
          account = product_group_account(transaction, products->table, *found, family.group_account_column);
      }
    }
    if (!account) account = settings_reference(settings, family.line_account_setting);
    if (!account) return std::unexpected(invalid_cell(lines, line_id, "account", "no account to post this line to"));

    const i128 net = cell_decimal(cell(line_table, *line, "net"));
    const i128 line_vat = cell_decimal(cell(line_table, *line, "vat"));
    EntryLine entry_line;
    entry_line.account = *account;
    // The minus sets the line against the counter line: a sale's net of 100.00 becomes -100.00, a
    // purchase's becomes +100.00.
    entry_line.amount = -family.signed_amount(net);
    entry_line.vat_code = reference_id(cell(line_table, *line, "vat_code"));
    entry_line.description = clone_value(cell(line_table, *line, "description"));
    entry_line.cost_centre = clone_value(cell(line_table, *line, "cost_centre"));

    std::optional<Row> code;
    if (entry_line.vat_code && codes) code = transaction.get_row(codes->number, *entry_line.vat_code);
    if (code) {
      // Looks up an account in the VAT code's own column first, then in the settings; it may find
      // neither.
      auto code_account = [&](std::string_view column, std::string_view setting) {
        std::optional<std::uint64_t> found = reference_id(cell(codes->table, *code, column));
        return found ? found : settings_reference(settings, setting);
      };
      // Both accounts are looked up without refusing yet, since a missing one matters only once
      // there is VAT to put on it.
      const std::optional<std::uint64_t> payable = code_account("payable_account", "vat_payable_account");
      const std::optional<std::uint64_t> receivable = code_account("receivable_account", "vat_receivable_account");
      // Only a purchase whose code holds an explicit true goes this way; a null or false cell, or
      // a sale, is treated as an ordinary line.
      if (!family.is_sales() && cell(codes->table, *code, "reverse_charged") == Value(Value::Boolean{true})) {
        // A code without a percentage on the document's date counts as 0, so the line books no VAT
        // and needs no VAT accounts.
        const i128 percentage = vat_percentage_on(transaction, *entry_line.vat_code, date).value_or(0);
        // The VAT is worked out from the net, and the line's own vat cell is not used here. At 21
        // percent, a net of 100.00 gives -21.00 on the payable and +21.00 on the receivable
        // account, leaving the counter line's gross untouched.
        const std::optional<i128> reverse_charged = checked_mul_div(percentage, net, kOnePercentage);
        if (!reverse_charged) return std::unexpected(invalid_cell(lines, line_id, "net", "too large"));
        const i128 vat = *reverse_charged;
        entry_line.vat_amount = vat;
        if (vat != 0) {
          if (!payable || !receivable)
            return std::unexpected(
                invalid_cell(lines, line_id, "vat_code", "the code names no accounts for the VAT reverse-charged"));
          if (!add_vat(*payable, -vat) || !add_vat(*receivable, vat))
            return std::unexpected(invalid_cell(lines, line_id, "vat", "too large"));
        }
      } else {
        entry_line.vat_amount = -family.signed_amount(line_vat);
        // A line with zero VAT passes even when no VAT account is set up anywhere.
        if (line_vat != 0) {
          const std::optional<std::uint64_t> vat_account = family.is_sales() ? payable : receivable;
          if (!vat_account) return std::unexpected(invalid_cell(lines, line_id, "vat_code", "no account for its VAT"));
          if (!add_vat(*vat_account, -family.signed_amount(line_vat)))
            return std::unexpected(invalid_cell(lines, line_id, "vat", "too large"));
        }
      }
    }
    entry_lines.push_back(std::move(entry_line));
  }
  // These lines carry no VAT code, as they gather the VAT of lines that may have different codes.
  for (const auto& [account, total] : vat_totals) {
    EntryLine vat_line;
    vat_line.account = account;
    vat_line.amount = total;
    entry_lines.push_back(std::move(vat_line));
  }

  const Value& party = cell(table, document, family.party_column);
  std::optional<std::string> number_text = serial_number_text(cell(table, document, "number"));
  // The source pairs the table number with the row id, because a sales and a purchase document can
  // share the same id.
  std::optional<std::uint64_t> entry =
      book_entry(transaction, *journal, date, party_name(transaction, party),
                 Value::AnyReference{documents.number, document.id}, clone_value(party),
                 number_text ? Value(Value::Text{std::move(*number_text)}) : Value(), std::move(entry_lines));
  // The id goes only into the caller's copy of the row. When book_entry returns none, the cell
  // keeps its value and the call still succeeds.
  if (entry) set_cell(table, document.values, "entry", Value::Reference{*entry});
  return {};
}

}  // namespace tarnivel

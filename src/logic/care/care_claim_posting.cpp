/*
 * Turns a care claim into one balanced journal entry: the full sum on the receivables account
 * against revenue per claim line and VAT per account. submit_claim loads the claim, finds the
 * accounts and the sales journal, builds all entry lines in memory, books them, and then stamps
 * the claim with the time and the entry. Accounts are resolved per line through the treatment
 * code's product, with fallbacks. Missing accounts and figures out of range are refused before
 * anything is booked.
 */
#include "logic/care/care_claim_posting.h"

#include <map>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

// Missing settings, journals and accounts have no column of their own on the claim, so they are
// reported on its `amount`.
ApiError refused_on_amount(std::string_view why) {
  return set_error_column(make_invalid_error(why), "amount");
}

// Hands back the table through `table` because the caller needs it to read cells of the returned
// row. Rely on it only when a row comes back; it stays empty if the table does not exist.
std::optional<Row> referenced_row(const RowSource& source, std::string_view table_name, const Value& reference,
                                  std::optional<FoundTable>& table) {
  table = source.table_by_name(table_name);
  const auto id = reference_id(reference);
  if (!table || !id) return std::nullopt;
  return source.get_row(table->number, *id);
}

}  // namespace

// The pair holds the row as it was at loading; later writes in the transaction do not show in it.
std::expected<std::pair<FoundTable, Row>, ApiError> load_claim(const ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto claims = call.transaction.table_by_name("claim");
  if (!claims) return std::unexpected(make_error(404, "missing"));
  auto claim = call.transaction.get_row(claims->number, *call.row);
  if (!claim) return std::unexpected(make_error(404, "missing"));
  return std::pair{std::move(*claims), std::move(*claim)};
}

std::optional<std::uint64_t> find_claims_journal(const RowSource& source) { return journal_of_type(source, "sales"); }

// Follows treatment code, product and product group. A break anywhere in that chain only leaves
// fields empty, and the revenue account then falls through the shipped accounts to the settings.
// The VAT code has no such fallback: a line without a product is posted without VAT.
ClaimAccounts resolve_claim_accounts(const WriteTransaction& transaction, const Table& lines, const Row& line) {
  ClaimAccounts accounts;
  std::optional<FoundTable> codes;
  std::optional<Row> code = referenced_row(transaction, "treatment_code", cell(lines, line, "treatment_code"), codes);
  if (code) {
    std::optional<FoundTable> products;
    std::optional<Row> product = referenced_row(transaction, "product", cell(codes->table, *code, "product"), products);
    if (product) {
      std::optional<FoundTable> groups;
      std::optional<Row> group = referenced_row(transaction, "product_group", cell(products->table, *product, "group"), groups);
      if (group) accounts.revenue = reference_id(cell(groups->table, *group, "revenue_account"));
      accounts.vat_code = reference_id(cell(products->table, *product, "vat_code"));
    }
  }
  if (!accounts.revenue) accounts.revenue = find_shipped_row(transaction, "ledger_account", "claims.insurers");
  if (!accounts.revenue)
    accounts.revenue = find_shipped_row(transaction, "ledger_account", "taxi.seated_patient_transport");
  if (!accounts.revenue) accounts.revenue = settings_reference(transaction, "revenue_account");
  return accounts;
}

// Null when the number yields no text, so the entry is then booked without one.
Value claim_number_text(const Table& claims, const Row& claim) {
  auto text = serial_number_text(cell(claims, claim, "number"));
  return text ? Value(Value::Text{std::move(*text)}) : Value();
}

std::expected<void, ApiError> submit_claim(ActionCall& call) {
  auto loaded = load_claim(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto& [claims, claim] = *loaded;
  WriteTransaction& transaction = call.transaction;
  auto lines = transaction.table_by_name("claim_line");
  if (!lines) return std::unexpected(make_error(404, "missing"));

  // This one day dates the entry and also selects the VAT percentage, so a claim submitted later
  // keeps the rate of its own date.
  const auto* claim_date = cell(claims.table, claim, "date").get_if<Value::Date>();
  const std::int32_t date = claim_date ? claim_date->day : call.today;
  const auto receivables = settings_reference(transaction, "receivables_account");
  if (!receivables) return std::unexpected(refused_on_amount("the settings name no receivables_account"));
  const auto journal = find_claims_journal(transaction);
  if (!journal) return std::unexpected(refused_on_amount("no sales journal"));

  // The first slot is kept for the receivable, whose amount is known only after all lines are
  // summed.
  std::vector<EntryLine> entry_lines(1);
  entry_lines[0].account = *receivables;
  // Lines that share a VAT account are added together here and become a single entry line.
  std::map<std::uint64_t, i128> vat_by_account;
  i128 total = 0;
  std::optional<FoundTable> vat_codes = transaction.table_by_name("vat_code");
  for (std::uint64_t id : ids_referring_to(transaction, *lines, "claim", claim.id)) {
    auto line = transaction.get_row(lines->number, id);
    if (!line) continue;
    // Every figure is checked: 400 "invalid" "too large" on `amount`.
    const i128 amount = cell_decimal(cell(lines->table, *line, "amount"));
    const ClaimAccounts accounts = resolve_claim_accounts(transaction, lines->table, *line);
    if (!accounts.revenue) return std::unexpected(refused_on_amount("no revenue account for a line"));
    EntryLine revenue;
    revenue.account = *accounts.revenue;
    // Debits are positive and credits negative. A line of 100.00 with 21% VAT gives 121.00
    // receivable, -100.00 revenue and -21.00 VAT, which sum to zero. The negation is checked
    // because the lowest value has no positive counterpart.
    auto revenue_amount = or_too_large(checked_sub(0, amount), "amount");
    if (!revenue_amount) return std::unexpected(std::move(revenue_amount.error()));
    revenue.amount = *revenue_amount;
    i128 vat = 0;
    if (accounts.vat_code) {
      // Claim amounts exclude VAT, so it is computed on top. A code without a percentage on that
      // day counts as zero, yet the revenue line still carries the code.
      const auto percentage = vat_percentage_on(transaction, *accounts.vat_code, date);
      auto computed = or_too_large(percentage ? checked_mul_div(amount, *percentage, kOnePercentage) : 0, "amount");
      if (!computed) return std::unexpected(std::move(computed.error()));
      vat = *computed;
      revenue.vat_code = accounts.vat_code;
      auto vat_amount = or_too_large(checked_sub(0, vat), "amount");
      if (!vat_amount) return std::unexpected(std::move(vat_amount.error()));
      revenue.vat_amount = *vat_amount;
      // An account is demanded only when there is VAT to post, so zero-rated lines pass without
      // one.
      if (vat != 0) {
        std::optional<std::uint64_t> vat_account;
        if (vat_codes) {
          if (auto code = transaction.get_row(vat_codes->number, *accounts.vat_code))
            vat_account = reference_id(cell(vat_codes->table, *code, "payable_account"));
        }
        // The code's own payable account goes first; the settings' account serves codes that name
        // none.
        if (!vat_account) vat_account = settings_reference(transaction, "vat_payable_account");
        if (!vat_account) return std::unexpected(refused_on_amount("no account for the VAT"));
        if (auto added = add_or_too_large(vat_by_account[*vat_account], vat, "amount"); !added)
          return std::unexpected(std::move(added.error()));
      }
    }
    // The receivable grows by the same VAT that goes to vat_by_account; leaving it out of either
    // would unbalance the entry.
    if (auto added = add_or_too_large(total, checked_add(amount, vat), "amount"); !added)
      return std::unexpected(std::move(added.error()));
    entry_lines.push_back(std::move(revenue));
  }
  entry_lines[0].amount = total;
  // The map runs by account id, so the VAT lines follow the revenue lines in a fixed order.
  for (const auto& [account, vat] : vat_by_account) {
    EntryLine line;
    line.account = account;
    auto payable = or_too_large(checked_sub(0, vat), "amount");
    if (!payable) return std::unexpected(std::move(payable.error()));
    line.amount = *payable;
    entry_lines.push_back(std::move(line));
  }

  const Value number = claim_number_text(claims.table, claim);
  const auto entry = book_entry(transaction, *journal, date, number, Value::AnyReference{claims.number, claim.id},
                                cell(claims.table, claim, "payer"), number, std::move(entry_lines));

  // Read again after booking, since the whole row is written back and the copy from load_claim
  // could undo changes made in between.
  auto current = transaction.get_row(claims.number, claim.id);
  if (!current) return std::unexpected(make_error(404, "missing"));
  std::vector<Value> values = current->values;
  set_cell(claims.table, values, "submitted_on", now_value());
  // The commit hook for claims reads this reference to refuse a return to to_submit while the
  // entry stands unreversed, so it must be stored together with the booking.
  set_cell(claims.table, values, "entry", reference_or_null(entry));
  write_row_if_changed(transaction, claims, claim.id, std::move(values));
  return {};
}

}  // namespace tarnivel

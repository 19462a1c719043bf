/*
 * Turns one settlement and the rows that refer to it into ledger rows within the caller's write
 * transaction. It first resolves the tables, accounts and settings, then walks payments, refunds
 * and chargebacks, adding up one signed sum per party. The settlement's stored totals give the
 * clearing, fees and VAT lines of the entry; once that entry has an id, the receivable lines are
 * added to it from the sums. Payment rows and refund states are written along the way, so a late
 * refusal leaves them in the transaction, and the caller must not commit after an error.
 */
#include "logic/banking/settlement_booking.h"

#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/banking/bank_line_matching.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/core/module.h"
#include "logic/banking/payment_amounts.h"

namespace tarnivel {
namespace {

// A row with an empty `settlement` gives no id, which equals no number, so it is left out.
bool belongs_to(const Table& table, const Row& row, std::uint64_t settlement) {
  return reference_id(cell(table, row, "settlement")) == settlement;
}

// The relation an online payment is from: its own `relation`, else the party of the
// document it pays; none when neither names one.
std::optional<std::uint64_t> party_of(const WriteTransaction& transaction, const Table& payments,
                                      const Row& payment) {
  if (auto relation = reference_id(cell(payments, payment, "relation"))) return relation;
  const auto* document = cell(payments, payment, "document").get_if<Value::AnyReference>();
  if (document == nullptr) return std::nullopt;
  const std::vector<Table>& tables = transaction.catalogue().tables;
  // The table number indexes the catalogue's vector, so it is checked against the size first. A
  // hidden table names no party, and the amount then falls under the party-less sum.
  if (document->table >= tables.size() || tables[document->table].hidden) return std::nullopt;
  const Table& table = tables[document->table];
  std::optional<Row> row = transaction.get_row(document->table, document->id);
  if (!row) return std::nullopt;
  // A table with an `addressee` never falls back to `customer`, also when it is empty.
  const std::string_view party = has_column(table, "addressee") ? "addressee" : "customer";
  return reference_id(cell(table, *row, party));
}

}  // namespace

std::expected<void, ApiError> book_settlement(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  const std::vector<Table> tables = transaction.catalogue().tables;
  auto settlements = find_table(tables, "settlement");
  if (!settlements) return std::unexpected(missing());
  auto providers = find_table(tables, "payment_provider");
  if (!providers) return std::unexpected(missing());
  auto online = find_table(tables, "online_payment");
  if (!online) return std::unexpected(missing());
  auto payments = find_table(tables, "payment");
  if (!payments) return std::unexpected(missing());

  std::optional<Row> settlement = transaction.get_row(settlements->number, *call.row);
  if (!settlement) return std::unexpected(missing());
  const Table& settlement_table = settlements->table;
  // The reference written as the last step below is what stops a second booking here, before
  // anything has been added.
  if (!cell(settlement_table, *settlement, "entry").is_null()) return std::unexpected(state_conflict("booked"));
  auto provider_id = reference_id(cell(settlement_table, *settlement, "provider"));
  if (!provider_id) return std::unexpected(missing());
  std::optional<Row> provider = transaction.get_row(providers->number, *provider_id);
  if (!provider) return std::unexpected(missing());
  auto clearing = reference_id(cell(providers->table, *provider, "clearing_account"));
  if (!clearing) return std::unexpected(make_invalid_error("the provider names no clearing account"));
  auto fees_account = reference_id(cell(providers->table, *provider, "fees_account"));
  if (!fees_account) return std::unexpected(make_invalid_error("the provider names no fees account"));
  auto receivables = settings_reference(transaction, "receivables_account");
  if (!receivables) return std::unexpected(make_invalid_error("the settings name no receivables_account"));
  const auto* dated = cell(settlement_table, *settlement, "date").get_if<Value::Date>();
  // This one date goes to the payment rows, the entry and the receivable lines alike, so that they
  // fall on the same day.
  const std::int32_t date = dated ? dated->day : call.today;
  // The one table looked up here that may be lacking: the sums are still made without it, but no
  // payment rows.
  auto sales = find_table(tables, "sales_document");

  // What each party paid less what went back to it; the party-less key sorts first.
  std::map<std::optional<std::uint64_t>, i128> party_sums;
  for (const Row& payment : transaction.rows_of_table(online->number)) {
    if (!belongs_to(online->table, payment, settlement->id)) continue;
    if (auto reason = foreign_currency_reason(transaction, "the payment", cell(online->table, payment, "currency")))
      return std::unexpected(set_error_column(make_invalid_error_from(std::move(*reason)), "currency"));
    // A payout booked before has paid the payment's invoice and cleared its receivable;
    // moved into this payout since, it would pay the invoice a second time.
    const Value source = Value::AnyReference{online->number, payment.id};
    // Must run before this payment's own row is added below, since that row carries the same
    // source and is what this looks for.
    if (has_payment_from(transaction, *payments, source)) {
      const std::string_view reference = cell_text(cell(online->table, payment, "reference"));
      return std::unexpected(make_invalid_error_from(
          "the online payment " + (reference.empty() ? std::to_string(payment.id) : std::string(reference)) +
          " is booked with another payout"));
    }
    const i128 amount = cell_decimal(cell(online->table, payment, "amount"));
    i128& sum = party_sums[party_of(transaction, online->table, payment)];
    // Payments lower the receivable, so they count negative, starting from 0. A party that paid
    // 121.00 and got 21.00 back goes to -121.00 here and to -100.00 in the refund loop.
    sum = subtract_amounts(sum, amount);
    const auto* document = cell(online->table, payment, "document").get_if<Value::AnyReference>();
    // A payment for another kind of document, or for a sales document that is gone, counts in the
    // party's sum only.
    if (sales && document && document->table == sales->number && transaction.get_row(sales->number, document->id)) {
      add_row(transaction, payments->number,
              make_row(payments->table, {{"document", *document},
                                         {"date", Value::Date{date}},
                                         {"amount", Value::Amount{amount}},
                                         {"kind", enum_value(payments->table, "kind", "none")},
                                         {"source", source}}));
    }
  }
  // Both tables are read through the same column names. Rows are picked by their own `settlement`,
  // not by that of their payment, so a refund paid out in a later settlement than its payment is
  // booked with the later one.
  for (std::string_view name : {std::string_view("payment_refund"), std::string_view("chargeback")}) {
    auto table = find_table(tables, name);
    if (!table) continue;
    const bool is_refund = name == "payment_refund";
    for (const Row& row : transaction.rows_of_table(table->number)) {
      if (!belongs_to(table->table, row, settlement->id)) continue;
      auto payment_id = reference_id(cell(table->table, row, "online_payment"));
      std::optional<Row> payment = payment_id ? transaction.get_row(online->number, *payment_id) : std::nullopt;
      if (!payment) continue;
      // The party is that of the original payment, so the refund lands in the same sum as the
      // payment when both are in this settlement.
      i128& sum = party_sums[party_of(transaction, online->table, *payment)];
      sum = add_amounts(sum, cell_decimal(cell(table->table, row, "amount")));
      if (is_refund) {
        set_row_column(transaction, *table, row.id, "state", enum_value(table->table, "state", "refunded"));
      }
    }
  }

  const i128 net = cell_decimal(cell(settlement_table, *settlement, "net"));
  const i128 fees = cell_decimal(cell(settlement_table, *settlement, "fees"));
  const i128 fees_vat = cell_decimal(cell(settlement_table, *settlement, "fees_vat"));
  // These lines must equal the party sums with the opposite sign. With payments of 100.00, a
  // refund of 20.00, fees of 1.00 and VAT of 0.21, the net is 78.79: 78.79 + 1.00 + 0.21 = 80.00,
  // against -100.00 + 20.00 = -80.00 on the receivables.
  std::vector<EntryLine> lines{entry_line(*clearing, net), entry_line(*fees_account, fees)};
  // The VAT account is looked up only when there is VAT to book, so a provider that charges none
  // needs no such setting.
  if (fees_vat != 0) {
    auto vat_account = settings_reference(transaction, "vat_receivable_account");
    if (!vat_account) return std::unexpected(make_invalid_error("the settings name no vat_receivable_account"));
    lines.push_back(entry_line(*vat_account, fees_vat));
  }
  auto journal = journal_of_type(transaction, "general");
  if (!journal) return std::unexpected(make_invalid_error("no general journal"));
  Value description = Value::Text{std::string(cell_text(cell(settlement_table, *settlement, "reference")))};
  auto entry = book_entry(transaction, *journal, date, std::move(description),
                          Value::AnyReference{settlements->number, settlement->id}, Value{}, Value{},
                          std::move(lines));
  if (!entry) return std::unexpected(missing());
  auto ledger_lines = find_table(tables, "ledger_line");
  if (!ledger_lines) return std::unexpected(missing());

  const std::array<Value, 1> key{Value::Reference{*entry}};
  // Numbering goes on after the lines the entry has in the ledger; `lines` was moved from and can
  // no longer be counted. With three lines stored, the first party gets position 4.
  auto position = static_cast<std::int64_t>(ids_by_index(transaction, *ledger_lines, "entry", key).size());
  for (const auto& [party, sum] : party_sums) {
    // A party whose payment was refunded in full within this payout gets no line. It is skipped
    // before the position is raised, so the numbers stay consecutive.
    if (sum == 0) continue;
    add_row(transaction, ledger_lines->number,
            make_row(ledger_lines->table,
                     {{"entry", Value::Reference{*entry}},
                      {"position", Value::Integer{++position}},
                      {"account", Value::Reference{*receivables}},
                      {"amount", Value::Amount{sum}},
                      {"date", Value::Date{date}},
                      {"relation", reference_or_null(party)}}));
  }
  // Ties the settlement to its entry and closes it to another booking; it comes last, when the
  // entry has its receivable lines.
  set_row_column(transaction, *settlements, settlement->id, "entry", Value::Reference{*entry});
  return {};
}

}  // namespace tarnivel

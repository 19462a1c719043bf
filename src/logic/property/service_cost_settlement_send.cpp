/*
 * Turns a divided settlement into a ledger entry and draft sales documents, and undoes that again.
 * Sending books the parties' summed amounts between the advance account and the charge account,
 * then makes one document per party for its result, and stores the ids of entry and documents on
 * the settlement and party rows. Reopening finds what it must undo through those stored ids alone.
 * Both actions write as they go, so a refusal halfway relies on the caller to drop the
 * transaction.
 */
#include "logic/property/service_cost_settlement_send.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_builder.h"
#include "logic/ledger/journal_entries.h"
#include "logic/ledger/ledger_reversal.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/property/service_cost_settlement_hook.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

constexpr i128 kSettledQuantityOne = 10'000'000'000;  // 1 as a Quantity payload
// Brings an amount payload in hundredths to the ten decimals of a price: 12,50 is 1250 as an
// amount and becomes 125'000'000'000.
constexpr i128 kSettledAmountToPrice = 100'000'000;

// Sending puts its refusals about a missing account or journal on this one column, as they belong
// to no cell of the settlement in particular.
ApiError invalid_on_number(std::string_view why) { return set_error_column(make_invalid_error(why), "number"); }

// Returns copies of the rows, so the callers can write to the parties while they walk the list.
// The copies keep the cells as they were before those writes.
std::vector<Row> parties_of(const WriteTransaction& transaction, const FoundTable& parties, std::uint64_t settlement) {
  std::vector<Row> rows;
  for (std::uint64_t id : ids_referring_to(transaction, parties, "settlement", settlement))
    if (std::optional<Row> row = transaction.get_row(parties.number, id)) rows.push_back(std::move(*row));
  return rows;
}

// The VAT code of the party's lease, when it has a lease with one.
std::optional<std::uint64_t> lease_vat_code(const WriteTransaction& transaction, const Table& parties,
                                            const Row& party) {
  // None has several causes here: no lease table, no lease on the party, the lease gone, or its
  // `vat_code` empty. The caller treats them alike and makes the document line exempt.
  auto leases = transaction.table_by_name("lease");
  std::optional<std::uint64_t> lease_id = reference_id(cell(parties, party, "lease"));
  if (!leases || !lease_id) return std::nullopt;
  std::optional<Row> lease = transaction.get_row(leases->number, *lease_id);
  if (!lease) return std::nullopt;
  return reference_id(cell(leases->table, *lease, "vat_code"));
}

}  // namespace

// Finds both accounts and sums the parties before the first write. The parties are then walked a
// second time for their documents, which are made even when the sum is zero and no entry is
// booked.
std::expected<void, ApiError> send_settlement(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto settlements = transaction.table_by_name("period_settlement");
  auto parties = transaction.table_by_name("settlement_party");
  if (!settlements || !parties) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> settlement = transaction.get_row(settlements->number, *call.row);
  if (!settlement) return std::unexpected(make_error(404, "missing"));
  const Table& table = settlements->table;

  std::optional<std::uint64_t> advance_account = find_advance_account(transaction);
  if (!advance_account) return std::unexpected(invalid_on_number("the settings name no settlement_advance_account"));
  std::optional<std::uint64_t> charge_account =
      shipped_row_id(transaction, "ledger_account", "property.service_charges");
  if (!charge_account) charge_account = settings_reference(transaction, "revenue_account");
  if (!charge_account) return std::unexpected(invalid_on_number("no account to charge on"));

  const std::vector<Row> members = parties_of(transaction, *parties, settlement->id);
  // Two parties of 100,00 and -100,00 settle to 0: the entry is then skipped and the settlement's
  // `entry` left as it is.
  i128 settled = 0;
  for (const Row& party : members) {
    if (auto added = add_or_too_large(settled, cell_decimal(cell(parties->table, party, "amount")), "amount"); !added)
      return std::unexpected(std::move(added.error()));
  }
  // The later of today and the settlement's end: with an end of 31 December, sending on 10
  // December dates the documents 31 December, and sending on 15 January dates them 15 January.
  std::int32_t document_date = call.today;
  if (const auto* end = cell(table, *settlement, "end").get_if<Value::Date>(); end && end->day >= call.today)
    document_date = end->day;
  std::optional<std::string> number = serial_number_text(cell(table, *settlement, "number"));
  const Value number_text = number ? Value(Value::Text{*number}) : Value();

  if (settled != 0) {
    const bool proceeds = is_choice(table, settlement->values, "kind", "proceeds");
    std::optional<std::uint64_t> journal = journal_of_type(transaction, "general");
    if (!journal) return std::unexpected(invalid_on_number("no general journal"));
    // With costs of 300,00 `first` is 30000, so the advance account gets 30000 and the charge
    // account -30000; with proceeds the signs swap. Both lines derive from this one value, so the
    // entry always balances.
    const i128 first = proceeds ? -settled : settled;
    std::vector<EntryLine> lines(2);
    lines[0].account = *advance_account;
    lines[0].amount = first;
    lines[1].account = *charge_account;
    lines[1].amount = -first;
    // The recovery belongs to the period the costs were made in: the entry is dated on
    // its last day while that is open, else on the first open day after it, however
    // long after the period the costs were known. The documents to the parties keep
    // their own date, on which their VAT falls.
    const auto* end = cell(table, *settlement, "end").get_if<Value::Date>();
    const std::int32_t entry_date = first_open_date(transaction, end ? end->day : call.today);
    std::optional<std::uint64_t> entry =
        book_entry(transaction, *journal, entry_date, cell(table, *settlement, "name"),
                   Value::AnyReference{settlements->number, settlement->id}, Value(), number_text, std::move(lines));
    // Without its entry the advances would be settled by documents alone.
    if (!entry) return std::unexpected(set_error_column(missing(), "entry"));
    // reopen_settlement knows which entry to reverse only from this cell.
    set_row_column(transaction, *settlements, settlement->id, "entry", Value::Reference{*entry});
  }

  auto documents = transaction.table_by_name("sales_document");
  const std::string line_text(cell_text(cell(table, *settlement, "name")));
  for (const Row& party : members) {
    const Value& result_cell = cell(parties->table, party, "result");
    std::optional<std::uint64_t> relation = reference_id(cell(parties->table, party, "relation"));
    // A party with an empty or zero result, or without a relation to address, gets no document,
    // and its `document` cell is not touched. Its amount still counts in the entry above.
    if (!decimal_form_of(result_cell.tag()) || cell_decimal(result_cell) == 0 || !relation) continue;
    const i128 result = cell_decimal(result_cell);
    SalesLineSpec line;
    line.description = line_text;
    // The sign sits in the quantity and the price stays positive: a result of -12,50 becomes a
    // credit note line of quantity -1 at 12,50.
    line.quantity = result > 0 ? kSettledQuantityOne : -kSettledQuantityOne;
    auto price = or_too_large(checked_mul(magnitude(result), kSettledAmountToPrice), "result");
    if (!price) return std::unexpected(std::move(price.error()));
    line.price = *price;
    line.vat_code = lease_vat_code(transaction, parties->table, party);
    line.exempt = !line.vat_code;
    // The charge was already booked by the entry, so the document settles what the advances left
    // over. With an amount of 500,00, advances of 450,00 and a result of 50,00, the invoice asks
    // for the missing 50,00.
    line.account = advance_account;
    std::vector<SalesLineSpec> lines;
    lines.push_back(std::move(line));
    auto made = create_sales_document(transaction, result > 0 ? "invoice" : "credit_note", *relation, document_date,
                                      std::nullopt, std::move(lines));
    if (!made) return std::unexpected(make_error(404, "missing"));
    if (documents) set_row_column(transaction, *documents, made->document, "reference", number_text);
    // Ties the document to its party for reopen_settlement, which deletes only documents it finds
    // through this cell.
    set_row_column(transaction, *parties, party.id, "document", Value::Reference{made->document});
  }
  return {};
}

// Walks the parties twice: the first pass only looks for a document out of draft, the second one
// changes rows. Merging the passes would delete some documents before a later one refuses the
// action.
std::expected<void, ApiError> reopen_settlement(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto settlements = transaction.table_by_name("period_settlement");
  auto parties = transaction.table_by_name("settlement_party");
  auto documents = transaction.table_by_name("sales_document");
  if (!settlements || !parties || !documents) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> settlement = transaction.get_row(settlements->number, *call.row);
  if (!settlement) return std::unexpected(make_error(404, "missing"));

  const std::vector<Row> members = parties_of(transaction, *parties, settlement->id);
  for (const Row& party : members) {
    std::optional<std::uint64_t> document_id = reference_id(cell(parties->table, party, "document"));
    if (!document_id) continue;
    std::optional<Row> document = transaction.get_row(documents->number, *document_id);
    // A document that no longer exists does not hold up the reopening; the second pass merely
    // empties the party's cell.
    if (document && !is_choice(documents->table, document->values, "state", "draft"))
      return std::unexpected(state_conflict("sent"));
  }

  auto sales_lines = transaction.table_by_name("sales_line");
  for (const Row& party : members) {
    std::optional<std::uint64_t> document_id = reference_id(cell(parties->table, party, "document"));
    if (!document_id) continue;
    // The references go first, the party's cell and then the sales lines, and the document last,
    // so no row is left pointing at a removed document.
    set_row_column(transaction, *parties, party.id, "document", Value());
    if (sales_lines) {
      for (std::uint64_t line_id : ids_referring_to(transaction, *sales_lines, "document", *document_id))
        if (std::optional<Row> line = transaction.get_row(sales_lines->number, line_id))
          remove_row(transaction, sales_lines->number, line_id, line->tx);
    }
    if (std::optional<Row> document = transaction.get_row(documents->number, *document_id))
      remove_row(transaction, documents->number, *document_id, document->tx);
  }

  // A settlement whose parties summed to zero was sent without an entry and skips this block.
  if (std::optional<std::uint64_t> entry = reference_id(cell(settlements->table, *settlement, "entry"))) {
    // The entry is let go only once it is reversed: else the advances stay settled in the
    // ledger while the settlement reads as never sent.
    if (!entry_is_reversed(transaction, *entry) &&
        !reverse_entry(transaction, *entry, reversal_date_of(transaction, *entry, call.today)))
      return std::unexpected(set_error_column(make_invalid_error("the entry cannot be reversed"), "entry"));
    set_row_column(transaction, *settlements, settlement->id, "entry", Value());
  }
  return {};
}

}  // namespace tarnivel

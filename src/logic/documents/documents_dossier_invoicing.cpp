/*
 * Bills the open sessions of a dossier to its client and, where there is one, a second party. It
 * adds up the seconds of the sessions not yet invoiced, turns them into hours, and writes each
 * paying party a draft invoice with one line for the full hours at that party's part of the rate.
 * Last, it marks the sessions with a line, which keeps them out of the next call. An error
 * returned halfway relies on run_action keeping nothing of a refused action.
 */
#include "logic/documents/documents_dossier_invoicing.h"

#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

constexpr i128 kScaleTen = 10'000'000'000;  // Quantity and Price scale

}  // namespace

std::expected<void, ApiError> invoice_parties(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> dossiers = find_table(tables, "dossier");
  std::optional<FoundTable> entries = table_having_columns(tables, "dossier_entry", {"dossier", "duration", "invoice_line"});
  std::optional<FoundTable> products = find_table(tables, "product");
  std::optional<FoundTable> documents = find_table(tables, "sales_document");
  std::optional<FoundTable> lines = find_table(tables, "sales_line");
  if (!dossiers || !entries || !products || !documents || !lines) return std::unexpected(missing());
  std::optional<Row> dossier = transaction.get_row(dossiers->number, *call.row);
  if (!dossier) return std::unexpected(missing());

  // Three outcomes are kept apart: a malformed argument gives its own error, an absent one
  // "required", and an id without a row "no such product".
  auto product_id = read_id_argument(call.arguments, "product");
  if (!product_id) return std::unexpected(std::move(product_id.error()));
  if (!*product_id) return std::unexpected(set_error_column(make_error(400, "required"), "product"));
  std::optional<Row> product = transaction.get_row(products->number, **product_id);
  if (!product) return std::unexpected(set_error_column(make_invalid_error("no such product"), "product"));

  std::vector<std::uint64_t> sessions;
  i128 seconds = 0;
  const Value key[] = {Value::Reference{*call.row}};
  for (std::uint64_t id : ids_by_index(transaction, *entries, "dossier", key)) {
    std::optional<Row> entry = transaction.get_row(entries->number, id);
    // Entries of another kind and sessions that already have an invoice line are skipped. A
    // session without a duration adds no time but is still collected, so it is marked along with
    // the rest.
    if (!entry || !is_choice(entries->table, entry->values, "kind", "session") ||
        !cell(entries->table, *entry, "invoice_line").is_null())
      continue;
    sessions.push_back(id);
    if (const auto* duration = cell(entries->table, *entry, "duration").get_if<Value::Duration>())
      seconds += duration->seconds;
  }
  // This is tested before any write, so no invoice for zero hours is made.
  if (seconds == 0) return std::unexpected(state_conflict("nothing to invoice"));

  const auto* client = cell(dossiers->table, *dossier, "client").get_if<Value::Reference>();
  if (client == nullptr) return std::unexpected(missing());
  const auto* second = cell(dossiers->table, *dossier, "second_party").get_if<Value::Reference>();
  // The client pays the whole unless there is a second party; the dossier's share is not even read
  // without one.
  i128 client_share = kOnePercentage;
  if (second) {
    client_share = cell_decimal(cell(dossiers->table, *dossier, "client_share"));
    // Beyond the whole, one party would pay more than the full rate and the other a
    // negative price.
    if (client_share < 0 || client_share > kOnePercentage)
      return std::unexpected(set_error_column(make_invalid_error("a share from 0 to 1"), "client_share"));
  }

  // Multiplying before dividing keeps the fraction: 5400 seconds become 1.5 hours at scale 10,
  // where dividing first would leave 1. What remains below the last decimal is cut off.
  const std::optional<i128> scaled_seconds = checked_mul(seconds, kScaleTen);
  if (!scaled_seconds) return std::unexpected(set_error_column(make_invalid_error("too large"), "duration"));
  const i128 hours = *scaled_seconds / 3600;
  const i128 rate = cell_decimal(cell(products->table, *product, "sales_price"));
  struct Party {
    std::uint64_t relation;
    i128 share;
  };
  std::vector<Party> parties{{client->id, client_share}};
  // The second share is what the first leaves, so the two add up to exactly the whole.
  if (second) parties.push_back({second->id, kOnePercentage - client_share});
  // The sessions point at the client's line, or at the second party's when the client
  // pays nothing: either way a later call does not bill them again.
  std::optional<std::uint64_t> invoiced_by;
  for (const Party& party : parties) {
    // A party with no share gets no invoice, instead of one with a zero price.
    if (party.share == 0) continue;
    // The share lowers the price, not the hours: at a rate of 100 and a client share of 0.6, both
    // invoices show the full hours, one at 60 and the other at 40. The product still carries the
    // share's scale, which the division in the price below takes out again.
    const std::optional<i128> part = checked_mul(rate, party.share);
    if (!part) return std::unexpected(set_error_column(make_invalid_error("too large"), "product"));
    const std::uint64_t invoice =
        add_row(transaction, documents->number,
                make_row(documents->table, {{"type", enum_value(documents->table, "type", "invoice")},
                                            {"state", enum_value(documents->table, "state", "draft")},
                                            {"client", Value::Reference{party.relation}},
                                            {"date", Value::Date{call.today}}}));
    const std::uint64_t line =
        add_row(transaction, lines->number,
                make_row(lines->table, {{"document", Value::Reference{invoice}},
                                        {"product", Value::Reference{**product_id}},
                                        {"description", clone_value(cell(products->table, *product, "name"))},
                                        {"quantity", Value::Quantity{hours}},
                                        {"price", Value::Price{price_at_precision(transaction, *part / kOnePercentage)}},
                                        {"vat_code", clone_value(cell(products->table, *product, "vat_code"))}}));
    if (!invoiced_by) invoiced_by = line;
  }
  // The line id is certainly set here: the shares add up to the whole, so at least one party had a
  // share above zero and got a line.
  for (std::uint64_t id : sessions)
    set_row_column(transaction, *entries, id, "invoice_line", Value::Reference{*invoiced_by});
  return {};
}

}  // namespace tarnivel

#include "logic/documents/documents_dossier_invoicing.h"
#include "types/decimal.h"

#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"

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
    if (!entry || !is_choice(entries->table, entry->values, "kind", "session") ||
        !cell(entries->table, *entry, "invoice_line").is_null())
      continue;
    sessions.push_back(id);
    if (const auto* duration = cell(entries->table, *entry, "duration").get_if<Value::Duration>())
      seconds += duration->seconds;
  }
  if (seconds == 0) return std::unexpected(state_conflict("nothing to invoice"));

  const auto* client = cell(dossiers->table, *dossier, "client").get_if<Value::Reference>();
  if (client == nullptr) return std::unexpected(missing());
  const auto* second = cell(dossiers->table, *dossier, "second_party").get_if<Value::Reference>();
  const i128 client_share = second ? cell_decimal(cell(dossiers->table, *dossier, "client_share")) : kOnePercentage;

  const i128 hours = seconds * kScaleTen / 3600;
  const i128 rate = cell_decimal(cell(products->table, *product, "sales_price"));
  std::optional<std::uint64_t> client_line;
  struct Party {
    std::uint64_t relation;
    i128 share;
  };
  std::vector<Party> parties{{client->id, client_share}};
  if (second) parties.push_back({second->id, kOnePercentage - client_share});
  for (const Party& party : parties) {
    if (party.share <= 0) continue;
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
                                        {"price", Value::Price{rate * party.share / kOnePercentage}},
                                        {"vat_code", clone_value(cell(products->table, *product, "vat_code"))}}));
    if (party.relation == client->id && &party == &parties.front()) client_line = line;
  }
  if (client_line) {
    for (std::uint64_t id : sessions)
      set_row_column(transaction, *entries, id, "invoice_line", Value::Reference{*client_line});
  }
  return {};
}

}  // namespace tarnivel

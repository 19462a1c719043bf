/*
 * Bills the instalments of fixed-price projects, records delivery and acceptance of phases, and
 * completes numbers and positions at commit. Invoicing an instalment goes through
 * `find_project_client`, which the change request actions use as well, so both refuse a project
 * without a client in the same way. Accepting a phase stamps the phase first and then passes its
 * id on, so that the instalments waiting for that acceptance get the same day as their planned
 * date. It creates no invoice; that takes a separate action on the instalment.
 */
#include "logic/projects/contracting.h"
#include "types/decimal.h"

#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_builder.h"
#include "logic/documents/documents_yearly_numbers.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "logic/common/row_positions.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {


// The first account found wins. When neither is there the result is empty, and the invoice line
// goes out without an account instead of being refused.
std::optional<std::uint64_t> contract_revenue_account(const WriteTransaction& transaction) {
  if (auto account = find_shipped_row(transaction, "ledger_account", "construction.contract_revenue")) return account;
  return find_shipped_row(transaction, "ledger_account", "contracting.fixed_price_revenue");
}

// Sets the phase's `delivered` to the cell; the phase itself need not be read.
std::expected<void, ApiError> set_delivered(ActionCall& call, Value delivered) {
  // Shared by delivery and its rejection, which differ only in the value: a Date or Null.
  auto phases = call.transaction.table_by_name("phase");
  if (!call.row || !phases) return std::unexpected(make_error(404, "missing"));
  set_row_column(call.transaction, *phases, *call.row, "delivered", std::move(delivered));
  return {};
}

// Plans today the instalments of the phase that fall due on its acceptance and are
// still "planned".
void plan_instalments_of_phase(WriteTransaction& transaction, std::uint64_t phase, std::int32_t today) {
  auto instalments =
      table_having_columns(transaction.catalogue().tables, "instalment", {"phase", "on_acceptance", "planned", "state"});
  // An administration whose instalments lack one of these columns has nothing to plan, and the
  // acceptance still succeeds.
  if (!instalments) return;
  const Table& table = instalments->table;
  for (const Row& instalment : transaction.rows_of_table(instalments->number)) {
    // An instalment that belongs to no phase has an empty id here and matches none.
    if (reference_id(cell(table, instalment, "phase")) != phase) continue;
    // Compares with a stored true, so an empty cell counts as not falling due on acceptance.
    if (cell(table, instalment, "on_acceptance") != Value(Value::Boolean{true})) continue;
    // "planned" is a choice of `state` here, while the column `planned` written below holds the
    // date. The state itself is left as it is.
    if (!is_choice(table, instalment.values, "state", "planned")) continue;
    set_row_column(transaction, *instalments, instalment.id, "planned", Value::Date{today});
  }
}

}  // namespace

// Numbering comes first because it can refuse; on a refusal the positions are not filled.
std::expected<void, EngineError> contracting_derive_on_commit(WriteTransaction& transaction) {
  if (auto numbered = assign_yearly_numbers(transaction, "change_request", "MW", "requested"); !numbered) {
    return numbered;
  }
  fill_row_positions(transaction, "instalment", "project");
  return {};
}

// An empty `project` is accepted as input and refused as missing, so callers can pass a reference
// cell's id straight on. The client's own row is not read here; only the reference to it must be
// present.
std::expected<ProjectClient, ApiError> find_project_client(const WriteTransaction& transaction,
                                                           std::optional<std::uint64_t> project) {
  auto projects = transaction.table_by_name("project");
  if (!projects || !project) return std::unexpected(make_error(404, "missing"));
  auto row = transaction.get_row(projects->number, *project);
  if (!row) return std::unexpected(make_error(404, "missing"));
  auto client = reference_id(cell(projects->table, *row, "client"));
  if (!client) {
    // The error is put on `project`, the column of the calling row through which the client was
    // sought.
    return std::unexpected(set_error_column(make_invalid_error("the project has no client to invoice"), "project"));
  }
  return ProjectClient{*project, *client};
}

std::expected<void, ApiError> invoice_instalment(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto instalments = transaction.table_by_name("instalment");
  if (!call.row || !instalments) return std::unexpected(make_error(404, "missing"));
  auto instalment = transaction.get_row(instalments->number, *call.row);
  if (!instalment) return std::unexpected(make_error(404, "missing"));
  const Table& table = instalments->table;
  auto owner = find_project_client(transaction, reference_id(cell(table, *instalment, "project")));
  if (!owner) return std::unexpected(std::move(owner.error()));

  SalesLineSpec line;
  line.description = std::string(cell_text(cell(table, *instalment, "description")));
  line.quantity = kOneQuantity;
  // Scaled to a line price with an overflow check, as for a change request, but refused on
  // `amount`, the column it came from.
  auto price = or_too_large(checked_mul(cell_decimal(cell(table, *instalment, "amount")), kAmountToPrice), "amount");
  if (!price) return std::unexpected(std::move(price.error()));
  line.price = *price;
  // This is where the line differs from one for a change request, which names no account.
  line.account = contract_revenue_account(transaction);
  std::vector<SalesLineSpec> lines;
  lines.push_back(std::move(line));
  auto invoice = create_sales_document(transaction, "invoice", owner->client, call.today, owner->project,
                                       std::move(lines));
  if (!invoice) return std::unexpected(make_error(404, "missing"));
  // Written after the invoice exists, since its id is only known then.
  set_row_column(transaction, *instalments, *call.row, "invoice", Value::Reference{invoice->document});
  return {};
}

// Writes unconditionally: delivering again replaces the earlier day, for instance after a
// rejection and a second delivery.
std::expected<void, ApiError> deliver_phase(ActionCall& call) { return set_delivered(call, Value::Date{call.today}); }

// A default `Value` is Null, which returns the phase to undelivered.
std::expected<void, ApiError> reject_delivery(ActionCall& call) { return set_delivered(call, Value()); }

std::expected<void, ApiError> accept_phase(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto phases = transaction.table_by_name("phase");
  if (!call.row || !phases) return std::unexpected(make_error(404, "missing"));
  auto phase = transaction.get_row(phases->number, *call.row);
  if (!phase) return std::unexpected(make_error(404, "missing"));
  const Table& table = phases->table;
  // Both dates are set on one set of values and written together, so the phase is written once.
  std::vector<Value> values = phase->values;
  set_cell(table, values, "accepted_on", Value::Date{call.today});
  // Only a Span moves the warranty date; otherwise the values keep the `warranty_until` they were
  // read with.
  if (const auto* warranty = cell(table, *phase, "warranty").get_if<Value::Span>()) {
    set_cell(table, values, "warranty_until",
             Value::Date{add_to_date(call.today, warranty->span.every, warranty->span.unit)});
  }
  write_row_if_changed(transaction, *phases, phase->id, std::move(values));
  // Uses the same day as `accepted_on`, so acceptance and planned date agree.
  plan_instalments_of_phase(transaction, phase->id, call.today);
  return {};
}

}  // namespace tarnivel

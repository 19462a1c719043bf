/*
 * Turns a change request into sales documents and records the outcome on the request. Each action
 * first loads the targeted row; quoting and invoicing then resolve the project's client, build a
 * document through `create_sales_document` and store its id in the request's own column. The
 * document has to exist before anything can point at it, so the reference columns are written
 * last. Invoicing branches on `billing`: a fixed price shares its path with quoting, while billing
 * by hours groups the hours by rate and links them to the invoice lines.
 */
#include "logic/projects/change_requests.h"
#include "types/decimal.h"

#include <map>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/events/agency_invoices.h"
#include "logic/projects/contracting.h"
#include "logic/common/rounding.h"
#include "logic/documents/documents_builder.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {


// The row travels with its table because cells are looked up by column name through the table.
struct LoadedChange {
  FoundTable table;
  Row row;
};

// Every action calls this first. The row id and the table are tested before either is
// dereferenced.
std::expected<LoadedChange, ApiError> load_change_request(const ActionCall& call) {
  auto changes = call.transaction.table_by_name("change_request");
  if (!call.row || !changes) return std::unexpected(make_error(404, "missing"));
  auto row = call.transaction.get_row(changes->number, *call.row);
  if (!row) return std::unexpected(make_error(404, "missing"));
  return LoadedChange{std::move(*changes), std::move(*row)};
}

// Fields not set here, `account` among them, keep the defaults of `SalesLineSpec`.
SalesLineSpec line_of(std::string description, i128 quantity, i128 price) {
  SalesLineSpec line;
  line.description = std::move(description);
  line.quantity = quantity;
  line.price = price;
  return line;
}

// A document of the type for the change's client with one line at the agreed price;
// its id is kept in the change's column.
std::expected<void, ApiError> document_at_price(ActionCall& call, const LoadedChange& change, const char* type,
                                                std::string_view column, const ProjectClient& owner) {
  const Table& table = change.table.table;
  // The amount is scaled up to a line price before use; a product that overflows becomes a refusal
  // on `price` before any document is created.
  auto price = or_too_large(checked_mul(cell_decimal(cell(table, change.row, "price")), kAmountToPrice), "price");
  if (!price) return std::unexpected(std::move(price.error()));
  std::vector<SalesLineSpec> lines;
  lines.push_back(line_of(std::string(cell_text(cell(table, change.row, "title"))), kOneQuantity, *price));
  auto document = create_sales_document(call.transaction, type, owner.client, call.today, owner.project,
                                        std::move(lines));
  if (!document) return std::unexpected(make_error(404, "missing"));
  // `column` is "quote" or "invoice", so one change can hold a reference to each without one
  // overwriting the other.
  set_row_column(call.transaction, change.table, change.row.id, column, Value::Reference{document->document});
  return {};
}

// What becomes one invoice line: the summed seconds give its quantity, and the ids are kept so
// that the hours can be linked once the line has an id.
struct RateGroup {
  std::int64_t seconds = 0;
  std::vector<std::uint64_t> hours;
};

std::expected<void, ApiError> invoice_by_hours(ActionCall& call, const LoadedChange& change,
                                               const ProjectClient& owner) {
  WriteTransaction& transaction = call.transaction;
  auto hours = transaction.table_by_name("hour");
  auto projects = transaction.table_by_name("project");
  if (!hours || !projects) return std::unexpected(make_error(404, "missing"));
  // The project row is needed for `resolve_hour_rate`, which takes the whole row and not just the
  // id.
  auto project = transaction.get_row(projects->number, owner.project);
  if (!project) return std::unexpected(make_error(404, "missing"));

  const Table& hour_table = hours->table;
  // The ordering matters beyond presentation: the map is walked once to build the lines and again
  // to link the hours, and both walks must meet the rates in the same order. With rates 80 and 95,
  // the first line is at 80 and the second at 95.
  std::map<i128, RateGroup> groups;  // by rate, ascending
  for (const Row& hour : transaction.rows_of_table(hours->number)) {
    // An hour without a change request yields an empty id, which equals no row id and is passed
    // over.
    if (reference_id(cell(hour_table, hour, "change_request")) != change.row.id) continue;
    // Hours that an earlier call set to "billed" fail this test, so invoicing again picks up only
    // hours that became billable since.
    if (!is_choice(hour_table, hour.values, "billing", "billable") ||
        !is_choice(hour_table, hour.values, "approval", "approved")) {
      continue;
    }
    const auto* date = cell(hour_table, hour, "date").get_if<Value::Date>();
    // A missing date does not exclude the hour; the rate is then resolved without one.
    const i128 rate = resolve_hour_rate(transaction, *project, projects->table,
                                        reference_id(cell(hour_table, hour, "employee")),
                                        date ? std::optional<std::int32_t>(date->day) : std::nullopt,
                                        reference_id(cell(hour_table, hour, "hours_type")));
    RateGroup& group = groups[rate];
    // Without a Duration the hour adds no seconds, but it still joins its group and is linked to
    // the line below.
    if (const auto* duration = cell(hour_table, hour, "duration").get_if<Value::Duration>()) {
      if (auto added = add_seconds_or_too_large(group.seconds, duration->seconds, "duration"); !added)
        return std::unexpected(std::move(added.error()));
    }
    group.hours.push_back(hour.id);
  }
  // Tested before the document is created, so that no invoice without lines comes about.
  if (groups.empty()) return std::unexpected(state_conflict("no_hours"));

  const std::string description(cell_text(cell(change.table.table, change.row, "title")));
  std::vector<SalesLineSpec> lines;
  for (const auto& [rate, group] : groups) {
    // Seconds are converted once per group, not per hour, which keeps the cut at ten decimals from
    // adding up. Three hours rows of 1,200 seconds sum to 3,600 and give exactly 1; converted one
    // by one they would give 0.9999999999.
    lines.push_back(line_of(description, hours_quantity(group.seconds), rate));
  }
  auto invoice = create_sales_document(transaction, "invoice", owner.client, call.today, owner.project,
                                       std::move(lines));
  if (!invoice) return std::unexpected(make_error(404, "missing"));

  const Value billed = enum_value(hour_table, "billing", "billed");
  // Lines and groups are paired by position: the n-th line id belongs to the n-th rate. This holds
  // as long as the ids come in the order in which the lines were passed.
  auto line_id = invoice->lines.begin();
  for (const auto& [rate, group] : groups) {
    if (line_id == invoice->lines.end()) break;
    for (std::uint64_t id : group.hours) {
      auto hour = transaction.get_row(hours->number, id);
      if (!hour) return std::unexpected(make_error(404, "missing"));
      // Starts from all the row's values, since the write below takes the full set; only the two
      // billing cells change.
      std::vector<Value> values = hour->values;
      set_cell(hour_table, values, "billing", billed);
      set_cell(hour_table, values, "invoice_line", Value::Reference{*line_id});
      write_row_if_changed(transaction, *hours, id, std::move(values));
    }
    ++line_id;
  }
  set_row_column(transaction, change.table, change.row.id, "invoice", Value::Reference{invoice->document});
  return {};
}

}  // namespace

std::expected<void, ApiError> quote_change(ActionCall& call) {
  auto change = load_change_request(call);
  if (!change) return std::unexpected(std::move(change.error()));
  auto owner = find_project_client(call.transaction, reference_id(cell(change->table.table, change->row, "project")));
  if (!owner) return std::unexpected(std::move(owner.error()));
  return document_at_price(call, *change, "quote", "quote", *owner);
}

// Needs no client and creates no document. A repeated call succeeds without writing, so the first
// approval date stands.
std::expected<void, ApiError> approve_change(ActionCall& call) {
  auto change = load_change_request(call);
  if (!change) return std::unexpected(std::move(change.error()));
  if (cell(change->table.table, change->row, "approved_on").is_null()) {
    set_row_column(call.transaction, change->table, change->row.id, "approved_on", Value::Date{call.today});
  }
  return {};
}

std::expected<void, ApiError> invoice_change(ActionCall& call) {
  auto change = load_change_request(call);
  if (!change) return std::unexpected(std::move(change.error()));
  const Table& table = change->table.table;
  // Decided before the client is looked up, so a free change succeeds even when its project has no
  // client.
  if (is_choice(table, change->row.values, "billing", "free")) return {};
  auto owner = find_project_client(call.transaction, reference_id(cell(table, change->row, "project")));
  if (!owner) return std::unexpected(std::move(owner.error()));
  if (is_choice(table, change->row.values, "billing", "fixed")) {
    return document_at_price(call, *change, "invoice", "invoice", *owner);
  }
  // Reached for an empty `billing` too, not only for a choice that names hours.
  return invoice_by_hours(call, *change, *owner);
}

}  // namespace tarnivel

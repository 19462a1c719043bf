/*
 * Bills a job by turning it into line specs, making a sales invoice from them, and linking the two
 * rows to each other. Every check on the job comes before the invoice is made. The specs come
 * either from the fixed price or from the job's lines, never from both. The link on the job is
 * written last, since it needs the new document's id, and it is also what blocks a second run.
 */
#include "logic/transport/field_service_invoicing.h"
#include "types/decimal.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_builder.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {


// A missing table, link or contract counts as not prepaid, and so does an empty `prepaid` cell, so
// in doubt labour and travel are billed.
bool is_prepaid(const WriteTransaction& transaction, const Table& jobs, const Row& job) {
  auto contracts = transaction.table_by_name("service_contract");
  if (!contracts) return false;
  auto contract_id = reference_id(cell(jobs, job, "contract"));
  if (!contract_id) return false;
  auto contract = transaction.get_row(contracts->number, *contract_id);
  return contract && cell(contracts->table, *contract, "prepaid") == kTrue;
}

}  // namespace

std::expected<void, ApiError> invoice_job(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto jobs = transaction.table_by_name("job");
  auto lines = transaction.table_by_name("job_line");
  // Both tables are required even for a fixed-price job, which reads no lines.
  if (!jobs || !lines) return std::unexpected(make_error(404, "missing"));
  auto job = transaction.get_row(jobs->number, *call.row);
  if (!job) return std::unexpected(make_error(404, "missing"));
  const Table& table = jobs->table;
  // A job is billed once: while it points at its invoice a second run would bill it
  // again. Clearing the link allows a new invoice.
  if (!cell(table, *job, "invoice").is_null()) return std::unexpected(state_conflict("invoiced"));
  // The principal takes precedence because it may be a different party from the customer where the
  // work is done.
  auto client = reference_id(cell(table, *job, "principal"));
  if (!client) client = reference_id(cell(table, *job, "customer"));
  if (!client) return std::unexpected(make_error(404, "missing"));
  const bool prepaid = is_prepaid(transaction, table, *job);
  const std::string number = serial_number_text(cell(table, *job, "number")).value_or("");

  std::vector<SalesLineSpec> specs;
  // A fixed price replaces the lines altogether: neither `billable` nor the prepaid contract is
  // looked at.
  if (const auto* fixed = cell(table, *job, "fixed_price").get_if<Value::Amount>()) {
    // Amounts and prices are stored in different units, so the amount is scaled up first. The
    // multiplication is checked because a large amount could leave the integer range.
    auto price = or_too_large(checked_mul(fixed->units, kAmountToPrice), "fixed_price");
    if (!price) return std::unexpected(std::move(price.error()));
    SalesLineSpec spec;
    spec.description = number + " " + std::string(cell_text(cell(table, *job, "description")));
    spec.quantity = kOneQuantity;
    spec.price = *price;
    specs.push_back(std::move(spec));
  } else {
    const Table& line_table = lines->table;
    for (std::uint64_t id : ids_referring_to(transaction, *lines, "job", job->id)) {
      auto line = transaction.get_row(lines->number, id);
      // Only an explicit true is billed; an empty `billable` cell is treated like false.
      if (!line || cell(line_table, *line, "billable") != kTrue) continue;
      // Under a prepaid contract only these two kinds drop out; a billable material line still
      // reaches the invoice.
      if (prepaid && (is_choice(line_table, line->values, "kind", "labour") ||
                      is_choice(line_table, line->values, "kind", "travel")))
        continue;
      SalesLineSpec spec;
      spec.product = reference_id(cell(line_table, *line, "product"));
      spec.description = std::string(cell_text(cell(line_table, *line, "description")));
      spec.quantity = cell_decimal(cell(line_table, *line, "quantity"));
      spec.price = cell_decimal(cell(line_table, *line, "price"));
      specs.push_back(std::move(spec));
    }
  }
  auto made = create_sales_document(transaction, "invoice", *client, call.today, std::nullopt, std::move(specs));
  if (!made) return std::unexpected(make_error(404, "missing"));
  auto documents = transaction.table_by_name("sales_document");
  if (!documents) return std::unexpected(make_error(404, "missing"));
  const Value& principal_reference = cell(table, *job, "principal_reference");
  // A client's own reference goes on the invoice when there is one, else the job number does,
  // which leads back to the job.
  const std::string reference =
      principal_reference.is<Value::Text>() ? principal_reference.get<Value::Text>().text : number;
  set_row_column(transaction, *documents, made->document, "reference", Value::Text{reference});
  // The check for "invoiced" above reads this cell, so from here on another run is refused until
  // it is cleared.
  set_row_column(transaction, *jobs, job->id, "invoice", Value::Reference{made->document});
  return {};
}

}  // namespace tarnivel

/*
 * Carries a job through its stages on site and fills in numbers and positions at commit. The three
 * actions share job_table for their first refusals. Starting and completing go through stamp_once,
 * which keeps an earlier time, while sign_off sets its cells on a copy of the row and writes them
 * together. No action demands that an earlier one has run.
 */
#include "logic/transport/field_service_jobs.h"

#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/documents/documents_yearly_numbers.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"
#include "logic/common/row_positions.h"

namespace tarnivel {
namespace {


// The table `job` of an action on a job; 404 "missing" without a row or the table.
std::expected<FoundTable, ApiError> job_table(const ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto jobs = call.transaction.table_by_name("job");
  if (!jobs) return std::unexpected(make_error(404, "missing"));
  return std::move(*jobs);
}

// Stamps the column with now when the job exists and the cell is empty.
void stamp_once(WriteTransaction& transaction, const FoundTable& jobs, std::uint64_t id, std::string_view column) {
  // The row is read afresh here. A job that is gone is passed over without an error, so start_job
  // and complete_job then succeed without effect.
  auto job = transaction.get_row(jobs.number, id);
  if (job && cell(jobs.table, *job, column).is_null()) set_row_column(transaction, jobs, id, column, now_value());
}

}  // namespace

std::expected<void, EngineError> field_service_derive_on_commit(WriteTransaction& transaction) {
  // The first numbering that fails ends the function with its error, before any positions are
  // filled.
  if (auto numbered = assign_yearly_numbers(transaction, "job", "WB", "requested"); !numbered) return numbered;
  if (auto numbered = assign_yearly_numbers(transaction, "service_contract", "SC", "valid"); !numbered)
    return numbered;
  fill_row_positions(transaction, "job_line", "job");
  fill_row_positions(transaction, "checklist_item", "job");
  return {};
}

std::expected<void, ApiError> start_job(ActionCall& call) {
  auto jobs = job_table(call);
  if (!jobs) return std::unexpected(std::move(jobs.error()));
  // Starting a job twice keeps the first arrival time.
  stamp_once(call.transaction, *jobs, *call.row, "arrived");
  return {};
}

std::expected<void, ApiError> complete_job(ActionCall& call) {
  auto jobs = job_table(call);
  if (!jobs) return std::unexpected(std::move(jobs.error()));
  WriteTransaction& transaction = call.transaction;
  // Without the table or one of these columns there is no checklist to hold the job back, and it
  // completes.
  if (auto items = table_having_columns(transaction.catalogue().tables, "checklist_item", {"job", "required", "done"})) {
    for (std::uint64_t id : ids_referring_to(transaction, *items, "job", *call.row)) {
      auto item = transaction.get_row(items->number, id);
      if (!item) continue;
      // An empty `required` does not block, but an empty `done` does: only an explicit true counts
      // as done.
      if (cell(items->table, *item, "required") == kTrue && cell(items->table, *item, "done") != kTrue)
        return std::unexpected(state_conflict("checklist"));
    }
  }
  stamp_once(transaction, *jobs, *call.row, "finished");
  return {};
}

std::expected<void, ApiError> sign_off(ActionCall& call) {
  auto jobs = job_table(call);
  if (!jobs) return std::unexpected(std::move(jobs.error()));
  WriteTransaction& transaction = call.transaction;
  auto signature = read_argument(call.arguments, "signature", ColumnType::checked("Hash"));
  if (!signature) return std::unexpected(std::move(signature.error()));
  // An absent argument reads as null and not as an error, so the requirement needs its own test.
  if (signature->is_null()) return std::unexpected(build_required_error("signature"));
  auto job = transaction.get_row(jobs->number, *call.row);
  if (!job) return std::unexpected(make_error(404, "missing"));
  const Table& table = jobs->table;
  // Changes go into a copy, so a `signed_by` that cannot be read returns below with the stored row
  // untouched.
  std::vector<Value> values = job->values;
  set_cell(table, values, "signature", std::move(*signature));
  auto signed_by = read_argument(call.arguments, "signed_by", ColumnType{ColumnType::Kind::Text, {}});
  if (!signed_by) return std::unexpected(std::move(signed_by.error()));
  set_cell(table, values, "signed_by", std::move(*signed_by));
  // Set in the same copy instead of through stamp_once, so the signature and the finishing time
  // reach the row in one write. A time already set by complete_job stays.
  if (cell(table, values, "finished").is_null()) set_cell(table, values, "finished", now_value());
  write_row_if_changed(transaction, *jobs, job->id, std::move(values));
  return {};
}

}  // namespace tarnivel

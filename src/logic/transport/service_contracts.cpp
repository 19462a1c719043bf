/*
 * Plans the periodic visits of service contracts as jobs and reports which contracts are due. The
 * action and the report read "until" and test a contract through the same two helpers, so they
 * agree on what is due; the action then also asks for a validity period around the visit and a
 * customer, so the report can list contracts the action passes over. For each contract it plans,
 * the action finds an address, adds the job and moves `next_visit` on, and that move keeps a
 * second run from planning the same visit again.
 */
#include "logic/transport/service_contracts.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/row_history.h"
#include "engine/db/transactions.h"
#include "logic/common/recurrence.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/numbering.h"
#include "logic/core/run_report.h"
#include "logic/transport/transport_addresses.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// How many earlier versions of a row are read at a time while its month schedule's start
// is looked for: the versions between two steps of the date are the user's own edits.

struct Interval {
  // These defaults are the yearly interval that visit_interval returns when neither `frequency`
  // nor `interval` settles it.
  std::int64_t count = 12;
  TimeUnit unit = TimeUnit::Month;
};

// A contract without a `next_visit` is never due, whatever `active` says. The bound is inclusive:
// a visit on the day `until` itself is due. Callers rely on a true result to read `next_visit` as
// a Date without checking again.
bool is_contract_visit_due(const Table& contracts, const Row& contract, std::int32_t until) {
  if (cell(contracts, contract, "active") != kTrue) return false;
  const auto* next = cell(contracts, contract, "next_visit").get_if<Value::Date>();
  return next != nullptr && next->day <= until;
}

// A filled `frequency` wins over `interval`, which is then not looked at.
Interval visit_interval(const Table& contracts, const Row& contract) {
  if (const auto* frequency = cell(contracts, contract, "frequency").get_if<Value::Recurrence>()) {
    const RecurrenceData& recurrence = frequency->recurrence;
    // An `every` of 0 would leave `next_visit` where it is, and each run would plan the same visit
    // again, so it counts as 1.
    return {recurrence.every == 0 ? 1 : recurrence.every, recurrence.unit};
  }
  if (is_choice(contracts, contract.values, "interval", "monthly")) return {1, TimeUnit::Month};
  if (is_choice(contracts, contract.values, "interval", "quarterly")) return {3, TimeUnit::Month};
  if (is_choice(contracts, contract.values, "interval", "half_yearly")) return {6, TimeUnit::Month};
  return {};
}

std::expected<std::int32_t, ApiError> until_argument(const boost::json::object& arguments, std::int32_t today) {
  auto until = read_argument(arguments, "until", ColumnType{ColumnType::Kind::Date, {}});
  if (!until) return std::unexpected(std::move(until.error()));
  return until->is<Value::Date>() ? until->get<Value::Date>().day : today;
}

// The address of the contract's object when it has one, else the customer's; none when
// the customer has no address row.
std::optional<Value> visit_address(const WriteTransaction& transaction, const Table& contracts, const Row& contract,
                                   std::uint64_t customer) {
  // Each step may fail on its own (no object, no `object` table, no such row, a null address), and
  // each failure falls through to the customer's address below.
  if (auto object_id = reference_id(cell(contracts, contract, "object"))) {
    if (auto objects = transaction.table_by_name("object")) {
      if (auto object = transaction.get_row(objects->number, *object_id)) {
        const Value& address = cell(objects->table, *object, "address");
        if (!address.is_null()) return address;
      }
    }
  }
  return relation_address(transaction, customer);
}

// The visit one interval after `next`. Steps of whole months keep the day the visits run
// on and clamp it to each month's end on its own (monthly from 31 January: 28 February,
// then 31 March), a day a clamp hid being found in the contract's earlier `next_visit`;
// days and weeks step from `next` itself.
std::int32_t visit_after(const WriteTransaction& transaction, const FoundTable& contracts, std::uint64_t id,
                         std::int32_t next, Interval interval) {
  // Only a count and unit that come to whole months need the schedule's start; other steps have no
  // month end to clamp to, so the history is not read for them.
  const std::optional<std::uint16_t> months = whole_months_of(interval.count, interval.unit);
  if (!months) return add_to_date(next, interval.count, interval.unit);
  const std::uint16_t steps = *months;
  // `next` alone cannot tell a visit that belongs on the 28th from one clamped to 28 February, so
  // the start comes from the row's committed versions.
  const std::int32_t start =
      month_schedule_start_in_history(transaction.committed_view(), contracts, id, "next_visit", next, steps);
  return next_on_month_schedule(start, next, steps);
}

}  // namespace

// Plans at most one visit per contract in a run. A monthly contract whose `next_visit` is 1
// January, run until 15 March, gets the job of 1 January and moves to 1 February; it is still due,
// and the next run plans that visit.
std::expected<void, ApiError> plan_contract_visits(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto contracts = table_having_columns(transaction.catalogue().tables, "service_contract",
                                        {"customer", "next_visit", "valid", "active"});
  auto jobs = transaction.table_by_name("job");
  if (!contracts || !jobs) return std::unexpected(make_error(404, "missing"));
  auto until = until_argument(call.arguments, call.today);
  if (!until) return std::unexpected(std::move(until.error()));

  const Table& table = contracts->table;
  // The due rows are moved into a list of their own first, because the loop below writes to the
  // same contract table that this one walks.
  std::vector<Row> due;
  for (Row& contract : transaction.rows_of_table(contracts->number))
    if (is_contract_visit_due(table, contract, *until)) due.push_back(std::move(contract));

  for (const Row& contract : due) {
    const std::int32_t next = cell(table, contract, "next_visit").get<Value::Date>().day;
    const auto* valid = cell(table, contract, "valid").get_if<Value::Validity>();
    // The validity includes both its ends, and no `to` means it is open-ended. A contract skipped
    // here or for want of a customer keeps its `next_visit`, so it stays due.
    if (valid == nullptr || valid->from > next || (valid->to && *valid->to < next)) continue;
    const auto customer = reference_id(cell(table, contract, "customer"));
    if (!customer) continue;
    auto address = visit_address(transaction, table, contract, *customer);
    // One due contract without an address refuses the whole action, not just its own visit; jobs
    // added earlier in the loop are already in the transaction at this point.
    if (!address)
      return std::unexpected(set_error_column(
          make_invalid_error("the contract's object and customer have no address to visit"), "address"));
    const auto kind = enum_choice_of(table, contract.values, "kind");
    // A contract without a kind is described as "maintenance"; one without a number leaves its
    // description starting with the blank.
    const std::string description = serial_number_text(cell(table, contract, "number")).value_or("") + " " +
                                    std::string(kind ? *kind : "maintenance");
    const auto object = reference_id(cell(table, contract, "object"));
    add_row(transaction, jobs->number,
            make_row(jobs->table, {{"customer", Value::Reference{*customer}},
                                   {"address", std::move(*address)},
                                   {"object", object ? Value{Value::Reference{*object}} : Value{}},
                                   {"description", Value::Text{description}},
                                   {"requested", Value::Date{next}},
                                   {"contract", Value::Reference{contract.id}}}));
    const Interval interval = visit_interval(table, contract);
    // Starts from the date just planned, not from today, so a late run does not shift the rhythm
    // of the visits.
    set_row_column(transaction, *contracts, contract.id, "next_visit",
                   Value::Date{visit_after(transaction, *contracts, contract.id, next, interval)});
  }
  return {};
}

// Reads only, and does not look at `valid` or require a customer, unlike plan_contract_visits.
std::expected<ReportResult, ApiError> contract_visits_due(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto contracts = table_having_columns(transaction.catalogue().tables, "service_contract", {"next_visit", "active"});
  if (!contracts) return std::unexpected(make_error(404, "missing"));
  auto until = until_argument(call.arguments, call.today);
  if (!until) return std::unexpected(std::move(until.error()));

  ReportResult result;
  // The order here must match the order in which the cells are pushed below; the sort also counts
  // on `next_visit` standing at index 3.
  result.columns = {
      report_column("contract", ColumnType::reference("service_contract"), "tables.job.contract"),
      report_column("customer", ColumnType::reference("relation"), "tables.service_contract.customer"),
      report_column("object", ColumnType::reference("object"), "tables.service_contract.object"),
      report_column("next_visit", ColumnType{ColumnType::Kind::Date, {}}, "tables.service_contract.next_visit"),
      report_column("days_late", ColumnType{ColumnType::Kind::Integer, {}}, std::nullopt),
  };
  const Table& table = contracts->table;
  for (const Row& contract : transaction.rows_of_table(contracts->number)) {
    if (!is_contract_visit_due(table, contract, *until)) continue;
    const std::int32_t next = cell(table, contract, "next_visit").get<Value::Date>().day;
    std::vector<Value> row;
    row.emplace_back(Value::Reference{contract.id});
    row.push_back(cell(table, contract, "customer"));
    row.push_back(cell(table, contract, "object"));
    row.emplace_back(Value::Date{next});
    // Lateness is measured from today, not from `until`: a visit 3 days ago gives 3, one planned 5
    // days ahead gives 0 instead of -5. The subtraction is done in 64 bits so that two far apart
    // days cannot overflow.
    row.emplace_back(Value::Integer{std::max<std::int64_t>(0, static_cast<std::int64_t>(call.today) - next)});
    result.rows.push_back(std::move(row));
  }
  // Stable, so contracts with the same date keep the order in which the table gave them.
  std::stable_sort(result.rows.begin(), result.rows.end(), [](const auto& a, const auto& b) {
    return a[3].template get<Value::Date>().day < b[3].template get<Value::Date>().day;
  });
  return result;
}

}  // namespace tarnivel

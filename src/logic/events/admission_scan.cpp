/*
 * Turns one barcode read into a decision word and a logged row. `scan` checks its arguments, finds
 * the row that holds the barcode, and passes it to the admit function of that row's table. That
 * function returns a result word and, on an admitted entry by ticket or registration, also writes
 * the row's new state. The word ends up in the scan row, added in the same transaction as the
 * state change. All refusals come before the first write, so a refused call leaves no row behind.
 */
#include "logic/events/admission_scan.h"

#include <boost/json.hpp>

#include <array>
#include <string>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"

namespace tarnivel {
namespace {

// A found row together with its table: the table's columns are needed to read the cells and its
// number to write the row back.
struct Holder {
  FoundTable table;
  Row row;
};

// The first row, in index order, whose `barcode` index entry holds the code.
std::optional<Holder> holder_in(const WriteTransaction& transaction, std::string_view table_name,
                                const Value& barcode) {
  // A missing table counts as no holder, so `scan` simply goes on to the next table.
  auto table = transaction.table_by_name(table_name);
  if (!table) return std::nullopt;
  const std::array<Value, 1> key{barcode};
  const std::vector<std::uint64_t> ids = ids_by_index(transaction, *table, "barcode", key);
  if (ids.empty()) return std::nullopt;
  auto row = transaction.get_row(table->number, ids.front());
  if (!row) return std::nullopt;
  return Holder{std::move(*table), std::move(*row)};
}

// The order of the checks decides which word a ticket gets when several apply: used comes before
// cancelled, and cancelled before the date. A used ticket on its way out skips only the first
// check, so one dated day 100 and scanned out on day 101 gives "expired".
std::string_view admit_ticket(WriteTransaction& transaction, const Holder& ticket, bool exit, std::int32_t today,
                              const Value& now) {
  const Table& table = ticket.table.table;
  const std::vector<Value>& values = ticket.row.values;
  if (is_choice(table, values, "state", "used") && !exit) return "already_used";
  if (is_choice(table, values, "state", "cancelled")) return "cancelled";
  // A ticket without a date passes on any day.
  if (const auto* date = cell(table, values, "date").get_if<Value::Date>()) {
    if (date->day > today) return "not_yet_valid";
    if (date->day < today) return "expired";
  }
  // An exit leaves before the write, so the ticket keeps its state and its first `used` time.
  if (exit) return "admitted";
  // The write takes a whole row of values, so the change is made on a copy.
  std::vector<Value> used = values;
  set_cell(table, used, "state", enum_value(table, "state", "used"));
  set_cell(table, used, "used", now);
  write_row_if_changed(transaction, ticket.table, ticket.row.id, std::move(used));
  return "admitted";
}

// Both ends of the validity count as valid days and an empty end never expires: a pass from day
// 100 to 130 is admitted on 130 and "expired" on 131. Nothing is written, so the same pass can
// enter again.
std::string_view admit_pass(const Holder& pass, std::int32_t today) {
  const Table& table = pass.table.table;
  const std::vector<Value>& values = pass.row.values;
  if (is_choice(table, values, "state", "blocked")) return "blocked";
  if (is_choice(table, values, "state", "ended")) return "expired";
  if (const auto* valid = cell(table, values, "valid").get_if<Value::Validity>()) {
    if (valid->from > today) return "not_yet_valid";
    if (valid->to && *valid->to < today) return "expired";
  }
  return "admitted";
}

struct EventDays {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

// The local days of the registration's event, from its start to its end.
std::optional<EventDays> event_days(const WriteTransaction& transaction, const Holder& registration) {
  // Whatever is missing on the way to the event's two times gives no days, and the registration is
  // then admitted without a day check.
  auto events = transaction.table_by_name("event");
  if (!events) return std::nullopt;
  auto event_id = reference_id(cell(registration.table.table, registration.row, "event"));
  if (!event_id) return std::nullopt;
  auto event = transaction.get_row(events->number, *event_id);
  if (!event) return std::nullopt;
  const auto* start = cell(events->table, *event, "start").get_if<Value::Timestamp>();
  const auto* end = cell(events->table, *event, "end").get_if<Value::Timestamp>();
  if (start == nullptr || end == nullptr) return std::nullopt;
  const Zone zone = time_zone_of(transaction);
  // An event from 22:00 to 02:00 local time spans two days, and its registrations are admitted on
  // both.
  return EventDays{local_date_of(start->micros, zone), local_date_of(end->micros, zone)};
}

std::string_view admit_registration(WriteTransaction& transaction, const Holder& registration, bool exit,
                                    std::int32_t today, const Value& now) {
  const Table& table = registration.table.table;
  const std::vector<Value>& values = registration.row.values;
  const bool attended = is_choice(table, values, "state", "attended");
  if (attended && !exit) return "already_used";
  // Only the two known states go on to the day check; any other state, an empty one included,
  // stops here.
  if (!attended && !is_choice(table, values, "state", "registered")) {
    return is_choice(table, values, "state", "cancelled") ? "cancelled" : "unknown";
  }
  if (auto days = event_days(transaction, registration)) {
    if (today < days->first) return "not_yet_valid";
    if (today > days->last) return "expired";
  }
  if (exit) return "admitted";
  std::vector<Value> entered = values;
  set_cell(table, entered, "state", enum_value(table, "state", "attended"));
  set_cell(table, entered, "attended", now);
  write_row_if_changed(transaction, registration.table, registration.row.id, std::move(entered));
  return "admitted";
}

}  // namespace

std::expected<void, ApiError> scan(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto scans = transaction.table_by_name("admission_scan");
  if (!scans) return std::unexpected(make_error(404, "missing"));
  auto barcode = read_argument(call.arguments, "barcode", ColumnType::checked("Barcode"));
  if (!barcode) return std::unexpected(std::move(barcode.error()));
  // The reader can succeed with a null value, which would otherwise be looked up and logged as a
  // barcode.
  if (barcode->is_null()) return std::unexpected(build_required_error("barcode"));

  bool exit = false;
  if (const auto* direction = call.arguments.if_contains("direction"); direction && direction->is_string()) {
    exit = direction->get_string() == "out";
  }
  // Taken once, so the scan row and the ticket or registration it changes carry the same time.
  const Value now = now_value();
  const Table& table = scans->table;
  std::vector<std::pair<std::string_view, Value>> cells{
      {"scanned", now},
      {"barcode", *barcode},
      {"direction", enum_value(table, "direction", exit ? "out" : "in")}};
  if (const auto* gate = call.arguments.if_contains("gate"); gate && gate->is_string()) {
    cells.emplace_back("gate", Value::Text{std::string(gate->get_string())});
  }

  std::string_view result = "unknown";
  // The first table with a hit decides alone: a cancelled ticket is refused even if a valid pass
  // has the same barcode.
  if (auto ticket = holder_in(transaction, "admission_ticket", *barcode)) {
    cells.emplace_back("ticket", Value::Reference{ticket->row.id});
    result = admit_ticket(transaction, *ticket, exit, call.today, now);
  } else if (auto pass = holder_in(transaction, "admission_pass", *barcode)) {
    cells.emplace_back("pass", Value::Reference{pass->row.id});
    result = admit_pass(*pass, call.today);
  } else if (auto registration = holder_in(transaction, "registration", *barcode)) {
    cells.emplace_back("registration", Value::Reference{registration->row.id});
    result = admit_registration(transaction, *registration, exit, call.today, now);
  }
  // The words from the admit functions are used as choice names of `result`, so a new word there
  // needs a choice of that name.
  cells.emplace_back("result", enum_value(table, "result", result));
  add_row(transaction, scans->number, make_row(table, cells));
  // A denied entry is still a successful call; the denial shows only in the logged row.
  return {};
}

}  // namespace tarnivel

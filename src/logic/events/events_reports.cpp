/*
 * Builds two reports straight from the tables on each call, with no state kept between calls. Both
 * look up their tables by name, then read the `event` argument, and gather registrations through
 * the same index lookup. The list drops cancelled registrations and sorts the rest; the result
 * counts them by state and follows each to its sales line for the revenue. Cells are pushed by
 * position, so columns and cells must keep the same order.
 */
#include "logic/events/events_reports.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/rounding.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// event_result walks this array both for its count columns and for its counters, so the order here
// is the order in the report. A registration in a state not listed, such as unconfirmed, is
// counted in no column.
constexpr std::array<std::string_view, 5> kCountedStates{"registered", "attended", "no_show", "waiting",
                                                         "cancelled"};

// Lowers by the root locale, so the sort key does not depend on the server's language. Keys
// compare byte by byte: "Émile" becomes "émile" and sorts after "zoe", as its first UTF-8 byte is
// above the ASCII letters.
std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// A checked text (an address, a number, a code) as a plain Text cell; others as stored.
Value as_listed(const Value& value) {
  if (const auto* checked = value.get_if<Value::Checked>()) return Value::Text{checked->text};
  return value;
}

// Looks up by the event alone, the leading column of the index (event, state), so registrations in
// every state come back and the callers choose among them.
std::vector<Row> registrations_of_event(const ReadTransaction& read, const FoundTable& registrations,
                                        std::uint64_t event) {
  const std::array<Value, 1> key{Value::Reference{event}};
  std::vector<Row> rows;
  for (std::uint64_t id : ids_by_index(read, registrations, "event", key)) {
    if (auto row = read.get_row(registrations.number, id)) rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

std::expected<ReportResult, ApiError> attendee_list(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  auto registrations = read.table_by_name("registration");
  if (!registrations) return std::unexpected(make_error(404, "missing"));
  auto event = read_id_argument(call.arguments, "event");
  if (!event) return std::unexpected(std::move(event.error()));
  // An absent argument is refused here, but an event that does not exist is not: without
  // registrations the list has its columns and no rows.
  if (!*event) return std::unexpected(build_required_error("event"));
  const Table& table = registrations->table;

  struct Listed {
    std::string key;
    Row row;
  };
  std::vector<Listed> listed;
  for (Row& row : registrations_of_event(read, *registrations, **event)) {
    if (is_choice(table, row.values, "state", "cancelled")) continue;
    // The key is made before the row is moved from, as a braced list is evaluated left to right.
    listed.push_back({lower_case(cell_text(cell(table, row, "attendee"))), std::move(row)});
  }
  // The id breaks ties, since std::sort does not keep the order of equal elements: "bob" 9, "Anna"
  // 7 and "Bob" 4 come out as 7, 4, 9.
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.row.id < b.row.id;
  });

  ReportColumn state = report_column("state", {Kind::Enum, {}}, "tables.registration.state");
  if (auto at = visible_column_position(table, "state")) state.choices = table.columns[*at].values;
  ReportResult result;
  result.columns = {report_column("attendee", {Kind::Text, {}}, "tables.registration.attendee"),
                    report_column("email", {Kind::Text, {}}, "tables.registration.email"),
                    report_column("phone", {Kind::Text, {}}, "tables.registration.phone"),
                    report_column("ticket_type", ColumnType::reference("ticket_type"),
                                  "tables.registration.ticket_type"),
                    std::move(state),
                    report_column("barcode", {Kind::Text, {}}, "tables.registration.barcode"),
                    report_column("booker", ColumnType::reference("relation"), "tables.registration.booker")};
  for (const Listed& entry : listed) {
    std::vector<Value> line;
    // Must name the columns in the order of `result.columns` above.
    for (std::string_view column : {"attendee", "email", "phone", "ticket_type", "state", "barcode", "booker"}) {
      line.push_back(as_listed(cell(table, entry.row, column)));
    }
    result.rows.push_back(std::move(line));
  }
  return result;
}

std::expected<ReportResult, ApiError> event_result(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  auto events = read.table_by_name("event");
  if (!events) return std::unexpected(make_error(404, "missing"));
  auto registrations = read.table_by_name("registration");
  if (!registrations) return std::unexpected(make_error(404, "missing"));
  // Unlike the other two tables this one may be missing; the revenue is then zero.
  auto lines = read.table_by_name("sales_line");
  auto only = read_id_argument(call.arguments, "event");
  if (!only) return std::unexpected(std::move(only.error()));

  ReportResult result;
  result.columns = {report_column("event", ColumnType::reference("event"), "tables.registration.event"),
                    report_column("seats", {Kind::Integer, {}}, "tables.event.seats")};
  for (std::string_view state : kCountedStates) {
    // The keys are the choice names themselves, constant texts of this file.
    result.columns.push_back(
        report_column(state, {Kind::Integer, {}}, "tables.registration.state." + std::string(state)));
  }
  result.columns.push_back(report_column("revenue", {Kind::Amount, {}}, std::nullopt));

  const Table& table = registrations->table;
  for (const Row& event : read.rows_of_table(events->number)) {
    if (*only && event.id != **only) continue;
    std::array<std::int64_t, kCountedStates.size()> counts{};
    i128 revenue = 0;
    for (const Row& registration : registrations_of_event(read, *registrations, event.id)) {
      for (std::size_t i = 0; i < kCountedStates.size(); ++i) {
        if (is_choice(table, registration.values, "state", kCountedStates[i])) ++counts[i];
      }
      // The line counts whatever the registration's state, even one that no counter took. A line
      // that cannot be read adds nothing; a sum that grows too large ends the whole report with an
      // error.
      auto line_id = reference_id(cell(table, registration, "sales_line"));
      if (!line_id || !lines) continue;
      if (auto line = read.get_row(lines->number, *line_id))
        if (auto added = add_or_too_large(revenue, cell_decimal(cell(lines->table, *line, "net")), "revenue"); !added)
          return std::unexpected(std::move(added.error()));
    }
    std::vector<Value> row{Value::Reference{event.id}, cell(events->table, event, "seats")};
    for (std::int64_t count : counts) row.push_back(Value::Integer{count});
    row.push_back(Value::Amount{revenue});
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace tarnivel

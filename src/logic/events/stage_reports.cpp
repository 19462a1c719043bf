#include "logic/events/stage_reports.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

struct TicketRevenue {
  i128 net = 0;
  i128 vat = 0;
};

TicketRevenue ticket_revenue(const ReadTransaction& read, std::span<const std::uint64_t> events) {
  TicketRevenue revenue;
  auto registrations = read.table_by_name("registration");
  auto lines = read.table_by_name("sales_line");
  if (!registrations || !lines) return revenue;
  for (std::uint64_t event : events) {
    for (const Row& registration : rows_referring_to(read, *registrations, "event", event)) {
      auto line_id = reference_id(cell(registrations->table, registration, "sales_line"));
      if (!line_id) continue;
      auto line = read.get_row(lines->number, *line_id);
      if (!line) continue;
      revenue.net += cell_decimal(cell(lines->table, *line, "net"));
      revenue.vat += cell_decimal(cell(lines->table, *line, "vat"));
    }
  }
  return revenue;
}

Value word(const ReportCall& call, std::string_view key) { return Value::Text{report_word(call, key)}; }

std::expected<std::uint64_t, ApiError> required_id(const ReportCall& call, std::string_view name) {
  auto id = read_id_argument(call.arguments, name);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::unexpected(build_required_error(name));
  return **id;
}

// Minus the amounts of the ledger lines on result accounts that carry the cost centre.
std::optional<i128> booked_result(const ReadTransaction& read, const Value& cost_centre) {
  auto centre = reference_id(cost_centre);
  auto ledger_lines = read.table_by_name("ledger_line");
  auto accounts = read.table_by_name("ledger_account");
  if (!centre || !ledger_lines || !accounts) return std::nullopt;
  i128 result = 0;
  for (const Row& line : read.rows_of_table(ledger_lines->number)) {
    if (reference_id(cell(ledger_lines->table, line, "cost_centre")) != centre) continue;
    auto account_id = reference_id(cell(ledger_lines->table, line, "account"));
    if (!account_id) continue;
    auto account = read.get_row(accounts->number, *account_id);
    if (!account || !is_choice(accounts->table, account->values, "type", "result")) continue;
    result -= cell_decimal(cell(ledger_lines->table, line, "amount"));
  }
  return result;
}

}  // namespace

std::expected<ReportResult, ApiError> edition_cash_flow(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  auto edition_id = required_id(call, "edition");
  if (!edition_id) return std::unexpected(std::move(edition_id.error()));
  auto editions = read.table_by_name("edition");
  if (!editions) return std::unexpected(make_error(404, "missing"));
  auto edition = read.get_row(editions->number, *edition_id);
  if (!edition) return std::unexpected(make_error(404, "missing"));

  ReportResult result;
  result.columns = {report_column("item", {Kind::Text, {}}, std::nullopt),
                    report_column("committed", {Kind::Amount, {}}, std::nullopt),
                    report_column("booked", {Kind::Amount, {}}, std::nullopt)};
  result.rows.push_back({word(call, "tables.edition.budget"), cell(editions->table, *edition, "budget"), Value()});
  i128 committed_total = 0;

  auto bookings = read.table_by_name("artist_booking");
  auto bills = read.table_by_name("purchase_document");
  if (bookings && bills) {
    i128 committed = 0;
    i128 booked = 0;
    for (const Row& booking : rows_referring_to(read, *bookings, "edition", edition->id)) {
      const Table& table = bookings->table;
      if (is_choice(table, booking.values, "state", "confirmed") ||
          is_choice(table, booking.values, "state", "contracted") ||
          is_choice(table, booking.values, "state", "played")) {
        committed += cell_decimal(cell(table, booking, "fee"));
      }
      if (auto bill_id = reference_id(cell(table, booking, "bill"))) {
        if (auto bill = read.get_row(bills->number, *bill_id)) booked += cell_decimal(cell(bills->table, *bill, "gross"));
      }
    }
    result.rows.push_back({word(call, "tables.artist_booking"), Value::Amount{-committed}, Value::Amount{-booked}});
    committed_total -= committed;
  }
  if (auto suppliers = read.table_by_name("edition_supplier")) {
    i128 committed = 0;
    for (const Row& supplier : rows_referring_to(read, *suppliers, "edition", edition->id)) {
      committed += cell_decimal(cell(suppliers->table, supplier, "amount"));
    }
    result.rows.push_back({word(call, "tables.edition_supplier"), Value::Amount{-committed}, Value()});
    committed_total -= committed;
  }
  if (auto events = read.table_by_name("event")) {
    std::vector<std::uint64_t> performances;
    for (const Row& event : rows_referring_to(read, *events, "edition", edition->id)) performances.push_back(event.id);
    const TicketRevenue revenue = ticket_revenue(read, performances);
    result.rows.push_back({word(call, "tables.ticket_type"), Value::Amount{revenue.net}, Value::Amount{revenue.net}});
    committed_total += revenue.net;
  }
  auto booked = booked_result(read, cell(editions->table, *edition, "cost_centre"));
  result.rows.push_back({word(call, "tables.ledger_account.type.result"), Value::Amount{committed_total},
                         booked ? Value(Value::Amount{*booked}) : Value()});
  return result;
}

std::expected<ReportResult, ApiError> performance_settlement(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  auto events = read.table_by_name("event");
  if (!events) return std::unexpected(make_error(404, "missing"));
  auto event_id = required_id(call, "event");
  if (!event_id) return std::unexpected(std::move(event_id.error()));
  auto event = read.get_row(events->number, *event_id);
  if (!event) return std::unexpected(make_error(404, "missing"));

  const std::array<std::uint64_t, 1> performance{event->id};
  const TicketRevenue revenue = ticket_revenue(read, performance);
  const Table& table = events->table;
  i128 fee = 0;
  if (is_choice(table, event->values, "deal", "share")) {
    // Amount x Percentage is at scale 8; the fee is in cents.
    auto share = or_too_large(checked_mul_div(revenue.net, cell_decimal(cell(table, *event, "share")), kOnePercentage),
                              "amount");
    if (!share) return std::unexpected(std::move(share.error()));
    fee = std::max(*share, cell_decimal(cell(table, *event, "guarantee")));
  } else if (is_choice(table, event->values, "deal", "buyout")) {
    fee = cell_decimal(cell(table, *event, "buyout_fee"));
  }

  ReportResult result;
  result.columns = {report_column("item", {Kind::Text, {}}, std::nullopt),
                    report_column("amount", {Kind::Amount, {}}, std::nullopt)};
  result.rows = {{word(call, "tables.sales_document.gross"), Value::Amount{revenue.net + revenue.vat}},
                 {word(call, "tables.sales_document.vat"), Value::Amount{revenue.vat}},
                 {word(call, "tables.sales_document.net"), Value::Amount{revenue.net}},
                 {word(call, "tables.event.company"), Value::Amount{fee}},
                 {Value::Text{"house"}, Value::Amount{revenue.net - fee}}};
  return result;
}

}  // namespace tarnivel

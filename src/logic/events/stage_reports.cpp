/*
 * Computes two money overviews for staged events: the cash flow of an edition and the settlement
 * of a single performance. Both take ticket income from ticket_revenue, which follows
 * registrations to their sales lines, and both carry amounts as integers through range-checked
 * arithmetic, returning an error as soon as a sum does not fit. The cash flow adds signed parts,
 * costs negative and income positive, into a running total, and sets the ledger's own result
 * beside it. The settlement splits the net ticket income between the fee and the house.
 */
#include "logic/events/stage_reports.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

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

// The net and VAT of the performances' tickets; 400 "invalid" "too large" on the report's
// column when a sum leaves the range.
std::expected<TicketRevenue, ApiError> ticket_revenue(const ReadTransaction& read, std::span<const std::uint64_t> events,
                                                      std::string_view column) {
  TicketRevenue revenue;
  auto registrations = read.table_by_name("registration");
  auto lines = read.table_by_name("sales_line");
  // Without either table the revenue is zero rather than an error, so the reports still appear,
  // with zero ticket income.
  if (!registrations || !lines) return revenue;
  for (std::uint64_t event : events) {
    for (const Row& registration : rows_referring_to(read, *registrations, "event", event)) {
      auto line_id = reference_id(cell(registrations->table, registration, "sales_line"));
      // A registration without a sales line, or whose line cannot be read, adds nothing.
      if (!line_id) continue;
      auto line = read.get_row(lines->number, *line_id);
      if (!line) continue;
      // The sum is updated in place; `column` only names where a refusal is reported, so each
      // caller passes the column its figure ends up in.
      if (auto added = add_or_too_large(revenue.net, cell_decimal(cell(lines->table, *line, "net")), column); !added)
        return std::unexpected(std::move(added.error()));
      if (auto added = add_or_too_large(revenue.vat, cell_decimal(cell(lines->table, *line, "vat")), column); !added)
        return std::unexpected(std::move(added.error()));
    }
  }
  return revenue;
}

Value word(const ReportCall& call, std::string_view key) { return Value::Text{report_word(call, key)}; }

// Separates two failures: an argument that cannot be read passes on the reader's error, while one
// that is absent gets the required error. On success the id is certain to be there, so callers
// need no further check.
std::expected<std::uint64_t, ApiError> required_id(const ReportCall& call, std::string_view name) {
  auto id = read_id_argument(call.arguments, name);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::unexpected(build_required_error(name));
  return **id;
}

// Minus the amounts of the ledger lines on result accounts that carry the cost centre;
// none without a cost centre, 400 "invalid" "too large" on `booked` out of range.
std::expected<std::optional<i128>, ApiError> booked_result(const ReadTransaction& read, const Value& cost_centre) {
  auto centre = reference_id(cost_centre);
  auto ledger_lines = read.table_by_name("ledger_line");
  auto accounts = read.table_by_name("ledger_account");
  // Missing ledger tables also give none. That differs from 0, which means that the cost centre
  // exists but no line on a result account carries it; the caller shows none as an empty cell.
  if (!centre || !ledger_lines || !accounts) return std::nullopt;
  i128 result = 0;
  for (const Row& line : read.rows_of_table(ledger_lines->number)) {
    // `centre` holds a value by now, so a ledger line without a cost centre compares unequal and
    // is skipped.
    if (reference_id(cell(ledger_lines->table, line, "cost_centre")) != centre) continue;
    auto account_id = reference_id(cell(ledger_lines->table, line, "account"));
    if (!account_id) continue;
    auto account = read.get_row(accounts->number, *account_id);
    if (!account || !is_choice(accounts->table, account->values, "type", "result")) continue;
    // Subtracting turns the ledger's sign around: lines of -500.00 and 300.00 give 0 + 500.00 -
    // 300.00 = 200.00, so a positive figure is a gain, in line with the signs of the other rows.
    auto less = or_too_large(checked_sub(result, cell_decimal(cell(ledger_lines->table, line, "amount"))), "booked");
    if (!less) return std::unexpected(std::move(less.error()));
    result = *less;
  }
  return result;
}

}  // namespace

// Starts with the budget, adds a row for each kind of cost or income whose tables exist, and
// closes with the total. A missing optional table drops its row; only a missing edition table or
// row refuses the report.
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
  // The budget stands for comparison only and does not enter `committed_total`.
  result.rows.push_back({word(call, "tables.edition.budget"), cell(editions->table, *edition, "budget"), Value()});
  i128 committed_total = 0;

  auto bookings = read.table_by_name("artist_booking");
  auto bills = read.table_by_name("purchase_document");
  if (bookings && bills) {
    i128 committed = 0;
    i128 booked = 0;
    for (const Row& booking : rows_referring_to(read, *bookings, "edition", edition->id)) {
      const Table& table = bookings->table;
      // Only bookings in these three states count as committed, whereas the bill below counts in
      // any state. A booking can therefore add to `booked` without adding to `committed`.
      if (is_choice(table, booking.values, "state", "confirmed") ||
          is_choice(table, booking.values, "state", "contracted") ||
          is_choice(table, booking.values, "state", "played")) {
        if (auto added = add_or_too_large(committed, cell_decimal(cell(table, booking, "fee")), "committed"); !added)
          return std::unexpected(std::move(added.error()));
      }
      if (auto bill_id = reference_id(cell(table, booking, "bill"))) {
        if (auto bill = read.get_row(bills->number, *bill_id))
          if (auto added = add_or_too_large(booked, cell_decimal(cell(bills->table, *bill, "gross")), "booked"); !added)
            return std::unexpected(std::move(added.error()));
      }
    }
    // Costs are summed as positive amounts and negated once at the end: fees of 1200.00 and 800.00
    // show as -2000.00.
    auto paid_out = or_too_large(checked_sub(0, committed), "committed");
    auto billed = or_too_large(checked_sub(0, booked), "booked");
    if (!paid_out) return std::unexpected(std::move(paid_out.error()));
    if (!billed) return std::unexpected(std::move(billed.error()));
    result.rows.push_back({word(call, "tables.artist_booking"), Value::Amount{*paid_out}, Value::Amount{*billed}});
    // Adds the negated figure, so that costs lower the total. With -2000.00 for artists, -500.00
    // for suppliers and 3000.00 of tickets, the total is 500.00.
    if (auto added = add_or_too_large(committed_total, *paid_out, "committed"); !added)
      return std::unexpected(std::move(added.error()));
  }
  if (auto suppliers = read.table_by_name("edition_supplier")) {
    i128 committed = 0;
    for (const Row& supplier : rows_referring_to(read, *suppliers, "edition", edition->id)) {
      if (auto added = add_or_too_large(committed, cell_decimal(cell(suppliers->table, supplier, "amount")), "committed");
          !added)
        return std::unexpected(std::move(added.error()));
    }
    auto paid_out = or_too_large(checked_sub(0, committed), "committed");
    if (!paid_out) return std::unexpected(std::move(paid_out.error()));
    // The booked cell stays empty because no bill is looked up for suppliers; a zero would read as
    // nothing booked.
    result.rows.push_back({word(call, "tables.edition_supplier"), Value::Amount{*paid_out}, Value()});
    if (auto added = add_or_too_large(committed_total, *paid_out, "committed"); !added)
      return std::unexpected(std::move(added.error()));
  }
  if (auto events = read.table_by_name("event")) {
    std::vector<std::uint64_t> performances;
    for (const Row& event : rows_referring_to(read, *events, "edition", edition->id)) performances.push_back(event.id);
    auto revenue = ticket_revenue(read, performances, "committed");
    if (!revenue) return std::unexpected(std::move(revenue.error()));
    // Ticket income has a single source here, so the same net amount fills both columns; VAT is
    // left out.
    result.rows.push_back({word(call, "tables.ticket_type"), Value::Amount{revenue->net}, Value::Amount{revenue->net}});
    if (auto added = add_or_too_large(committed_total, revenue->net, "committed"); !added)
      return std::unexpected(std::move(added.error()));
  }
  // The booked figure of the last row comes from the ledger and is not the sum of the booked cells
  // above it, so the two may differ.
  auto booked = booked_result(read, cell(editions->table, *edition, "cost_centre"));
  if (!booked) return std::unexpected(std::move(booked.error()));
  result.rows.push_back({word(call, "tables.ledger_account.type.result"), Value::Amount{committed_total},
                         *booked ? Value(Value::Amount{**booked}) : Value()});
  return result;
}

// Works from ticket income to fee to house share, each step using the one before. The table is
// looked up before the argument is read, so a missing table is reported first; the cash flow
// report does it the other way round.
std::expected<ReportResult, ApiError> performance_settlement(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  auto events = read.table_by_name("event");
  if (!events) return std::unexpected(make_error(404, "missing"));
  auto event_id = required_id(call, "event");
  if (!event_id) return std::unexpected(std::move(event_id.error()));
  auto event = read.get_row(events->number, *event_id);
  if (!event) return std::unexpected(make_error(404, "missing"));

  const std::array<std::uint64_t, 1> performance{event->id};
  auto counted = ticket_revenue(read, performance, "amount");
  if (!counted) return std::unexpected(std::move(counted.error()));
  const TicketRevenue& revenue = *counted;
  const Table& table = events->table;
  // Stays zero for a deal other than a share or a buyout, which leaves the whole net income to the
  // house.
  i128 fee = 0;
  if (is_choice(table, event->values, "deal", "share")) {
    // Amount x Percentage is at scale 8; the fee is in cents.
    auto share = or_too_large(checked_mul_div(revenue.net, cell_decimal(cell(table, *event, "share")), kOnePercentage),
                              "amount");
    if (!share) return std::unexpected(std::move(share.error()));
    // The guarantee is a lower bound: on a net of 10000.00, a share that comes to 7000.00 with a
    // guarantee of 7500.00 gives a fee of 7500.00.
    fee = std::max(*share, cell_decimal(cell(table, *event, "guarantee")));
  } else if (is_choice(table, event->values, "deal", "buyout")) {
    fee = cell_decimal(cell(table, *event, "buyout_fee"));
  }

  auto gross = or_too_large(checked_add(revenue.net, revenue.vat), "amount");
  if (!gross) return std::unexpected(std::move(gross.error()));
  // May be negative, since a guarantee or buyout does not depend on sales: a net of 1000.00 and a
  // fee of 1500.00 leave -500.00.
  auto house = or_too_large(checked_sub(revenue.net, fee), "amount");
  if (!house) return std::unexpected(std::move(house.error()));

  ReportResult result;
  result.columns = {report_column("item", {Kind::Text, {}}, std::nullopt),
                    report_column("amount", {Kind::Amount, {}}, std::nullopt)};
  // The rows read as a calculation from top to bottom: gross 1090.00 less VAT 90.00 is net
  // 1000.00, and less a fee of 700.00 it leaves the house 300.00.
  result.rows = {{word(call, "tables.sales_document.gross"), Value::Amount{*gross}},
                 {word(call, "tables.sales_document.vat"), Value::Amount{revenue.vat}},
                 {word(call, "tables.sales_document.net"), Value::Amount{revenue.net}},
                 {word(call, "tables.event.company"), Value::Amount{fee}},
                 {Value::Text{"house"}, Value::Amount{*house}}};
  return result;
}

}  // namespace tarnivel

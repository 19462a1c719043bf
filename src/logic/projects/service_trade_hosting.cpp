/*
 * Moves a service's renewal date on by one term and, when a supplier and a price are stored,
 * records the purchase bill for that term. The first day after the term becomes the new renewal
 * date, and the day before it closes the period named on the bill's line. The writes go through
 * the call's transaction in order: the date, the document, then the line that refers to it.
 */
#include "logic/projects/service_trade_hosting.h"

#include <optional>
#include <string>

#include "engine/db/transactions.h"
#include "logic/common/recurrence.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The day after the term that starts on `start`. Terms of whole months keep the day of
// the month the service renews on, clamped to each month's end on its own (monthly from
// 31 January: 28 February, then 31 March): when a clamp hid that day in `start`, the
// service's earlier `renews_on` still hold it.
std::int32_t end_of_term(const WriteTransaction& transaction, const FoundTable& services, std::uint64_t id,
                         std::int32_t start, bool renews_on_start, const Value& term) {
  const auto* span = term.get_if<Value::Span>();
  // A count of 0 keeps its unit, so 0 months renews by one month; only a term that is no Span
  // falls back to a year.
  const std::int64_t every = span == nullptr || span->span.every == 0 ? 1 : span->span.every;
  const TimeUnit unit = span == nullptr ? TimeUnit::Year : span->span.unit;
  const std::optional<std::uint16_t> months = whole_months_of(every, unit);
  // A term that is not a whole number of months has no clamped month end to undo, so the plain
  // date step is enough.
  if (!months) return add_to_date(start, every, unit);
  const std::uint16_t steps = *months;
  // With no stored date the term starts today, and today's own day of the month is the one to
  // keep.
  const std::int32_t from =
      renews_on_start ? month_schedule_start_in_history(transaction.committed_view(), services, id, "renews_on", start,
                                                        steps)
                      : start;
  return next_on_month_schedule(from, start, steps);
}

}  // namespace

std::expected<void, ApiError> renew_service(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto services = transaction.table_by_name("hosted_service");
  if (!call.row || !services) return std::unexpected(make_error(404, "missing"));
  auto service = transaction.get_row(services->number, *call.row);
  if (!service) return std::unexpected(make_error(404, "missing"));
  const Table& table = services->table;

  const auto* renews_on = cell(table, *service, "renews_on").get_if<Value::Date>();
  const std::int32_t start = renews_on ? renews_on->day : call.today;
  const std::int32_t end =
      end_of_term(transaction, *services, service->id, start, renews_on != nullptr, cell(table, *service, "term"));
  // Written before the bill's tables are looked up, so a 404 below leaves the new date in the
  // transaction; the stored date stays only if the caller does not commit a refused call.
  set_row_column(transaction, *services, service->id, "renews_on", Value::Date{end});

  auto supplier = reference_id(cell(table, *service, "supplier"));
  const Value& price = cell(table, *service, "purchase_price");
  // A service without a supplier or a Price is still renewed: the call succeeds with the new date
  // and no bill.
  if (!supplier || !price.is<Value::Price>()) return {};
  auto documents = transaction.table_by_name("purchase_document");
  auto lines = transaction.table_by_name("purchase_line");
  if (!documents || !lines) return std::unexpected(make_error(404, "missing"));

  const std::uint64_t bill =
      add_row(transaction, documents->number,
              make_row(documents->table, {{"type", enum_value(documents->table, "type", "bill")},
                                          {"supplier", Value::Reference{*supplier}},
                                          {"date", Value::Date{start}}}));
  std::string description(cell_text(cell(table, *service, "name")));
  // `end` already belongs to the next term, hence the step back: a year from 2026-01-01 has its
  // end at 2027-01-01 and is described up to 2026-12-31.
  description += " " + format_date(start) + "\u2013" + format_date(end - 1);
  add_row(transaction, lines->number,
          make_row(lines->table,
                   {{"document", Value::Reference{bill}},
                    {"description", Value::Text{std::move(description)}},
                    {"price", price_at_precision(transaction, price)},
                    {"vat_code", reference_or_null(find_shipped_row(transaction, "vat_code", "I21"))},
                    {"account", reference_or_null(find_shipped_row(transaction, "ledger_account", "hosting.purchases"))}}));
  return {};
}

}  // namespace tarnivel

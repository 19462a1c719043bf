/*
 * Builds two tabular reports from rows read through one read transaction: delivery and response
 * figures per mailing, and a month-by-month count of list subscriptions. Both look up their table
 * by name, read their arguments, declare the report columns and then push rows whose cells must
 * stand in the same order as those columns. The mailing report takes its cells from
 * mailing_statistics_row, which other code can call as well. The growth report first reduces the
 * subscriptions to day numbers in the administration's time zone, then counts them anew for each
 * month and list.
 */
#include "logic/marketing/mailing_reports.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// A cell that holds no integer, such as a null, counts as 0, so a mailing without figures shows
// zeros and gets empty rates.
std::int64_t integer_of(const Table& table, const Row& row, std::string_view column) {
  const auto* value = cell(table, row, column).get_if<Value::Integer>();
  return value != nullptr ? value->value : 0;
}

// count / delivered as a Percentage fraction rounded to thousandths.
Value rate(std::int64_t count, std::int64_t delivered) {
  // Nothing delivered gives a null cell, which keeps "no rate" apart from a rate of zero and
  // avoids dividing by zero.
  if (delivered == 0) return Value();
  // 1 of 3 gives 333,333,333 here, then 333 thousandths, stored as 333,000; a full rate is
  // therefore 1,000,000. The 128-bit product leaves room for any 64-bit count.
  const i128 millionths = static_cast<i128>(count) * 1'000'000'000 / delivered;
  return Value::Percentage{divide_decimal(millionths, 1'000'000) * 1000};
}

std::optional<std::int32_t> local_day(const Value& value, const Zone& zone) {
  const auto* at = value.get_if<Value::Timestamp>();
  if (at == nullptr) return std::nullopt;
  return local_date_of(at->micros, zone);
}

}  // namespace

// The cells follow the column order declared in mailing_statistics, so a change to one needs the
// same change in the other. Both rates divide by `delivered`: clicks are not measured against
// opens.
std::vector<Value> mailing_statistics_row(const Row& mailing, const Table& mailings) {
  const std::int64_t delivered = integer_of(mailings, mailing, "delivered");
  const std::int64_t opened = integer_of(mailings, mailing, "opened");
  const std::int64_t clicked = integer_of(mailings, mailing, "clicked");
  return {Value::Reference{mailing.id},
          clone_value(cell(mailings, mailing, "sent")),
          Value::Integer{integer_of(mailings, mailing, "recipients")},
          Value::Integer{delivered},
          Value::Integer{opened},
          Value::Integer{clicked},
          Value::Integer{integer_of(mailings, mailing, "bounced")},
          Value::Integer{integer_of(mailings, mailing, "unsubscribed")},
          rate(opened, delivered),
          rate(clicked, delivered)};
}

std::expected<ReportResult, ApiError> mailing_statistics(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto mailings = transaction.table_by_name("mailing");
  if (!mailings) return std::unexpected(make_error(404, "missing"));
  auto only = read_id_argument(call.arguments, "mailing");
  if (!only) return std::unexpected(std::move(only.error()));

  ReportResult result;
  result.columns = {
      report_column("mailing", ColumnType::reference("mailing"), "tables.mailing_trace.mailing"),
      report_column("sent", {Kind::Timestamp, {}}, "tables.mailing.sent"),
      report_column("recipients", {Kind::Integer, {}}, "tables.mailing.recipients"),
      report_column("delivered", {Kind::Integer, {}}, "tables.mailing.delivered"),
      report_column("opened", {Kind::Integer, {}}, "tables.mailing.opened"),
      report_column("clicked", {Kind::Integer, {}}, "tables.mailing.clicked"),
      report_column("bounced", {Kind::Integer, {}}, "tables.mailing.bounced"),
      report_column("unsubscribed", {Kind::Integer, {}}, "tables.mailing.unsubscribed"),
      report_column("open_rate", {Kind::Percentage, {}}, std::nullopt),
      report_column("click_rate", {Kind::Percentage, {}}, std::nullopt),
  };
  for (const Row& mailing : transaction.rows_of_table(mailings->number)) {
    // A given id selects that mailing even if it was not sent; without an id, mailings with a null
    // `sent` are left out. An id that matches no row yields an empty report, not an error.
    if (*only ? mailing.id != **only : cell(mailings->table, mailing, "sent").is_null()) continue;
    result.rows.push_back(mailing_statistics_row(mailing, mailings->table));
  }
  return result;
}

std::expected<ReportResult, ApiError> list_growth(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto subscriptions = transaction.table_by_name("list_subscription");
  if (!subscriptions) return std::unexpected(make_error(404, "missing"));
  auto only = read_id_argument(call.arguments, "list");
  if (!only) return std::unexpected(std::move(only.error()));
  const Zone zone = today_for_administration(transaction).zone;

  struct Entry {
    std::uint64_t list = 0;
    std::optional<std::int32_t> consent;
    std::optional<std::int32_t> opt_out;
  };
  std::vector<Entry> entries;
  // Holds each list once and in ascending id, so every month repeats the same lists in the same
  // order, with zeros where nothing happened.
  std::set<std::uint64_t> lists;
  std::optional<std::int32_t> earliest;
  const Table& table = subscriptions->table;
  for (const Row& row : transaction.rows_of_table(subscriptions->number)) {
    auto list = reference_id(cell(table, row, "list"));
    if (!list || (*only && *list != **only)) continue;
    Entry entry{*list, local_day(cell(table, row, "consent_on"), zone), local_day(cell(table, row, "opted_out_on"), zone)};
    if (entry.consent && (!earliest || *entry.consent < *earliest)) earliest = entry.consent;
    lists.insert(*list);
    entries.push_back(entry);
  }

  auto from = read_argument(call.arguments, "from", {Kind::Date, {}});
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = read_argument(call.arguments, "to", {Kind::Date, {}});
  if (!to) return std::unexpected(std::move(to.error()));
  // Without `from` the report starts at the earliest consent among the entries kept above, or
  // today when none has a consent.
  const std::int32_t first = from->is<Value::Date>() ? from->get<Value::Date>().day : earliest.value_or(call.today);
  const std::int32_t last = to->is<Value::Date>() ? to->get<Value::Date>().day : call.today;
  // A row per list per month, each month counting the entries again.
  if (auto bounded = check_day_span(first, last, from->is<Value::Date>() ? "to" : "from"); !bounded)
    return std::unexpected(std::move(bounded.error()));

  ReportResult result;
  result.columns = {
      report_column("list", ColumnType::reference("mailing_list"), "tables.list_subscription.list"),
      report_column("month", {Kind::Text, {}}, std::nullopt),
      report_column("subscribed", {Kind::Integer, {}}, std::nullopt),
      report_column("opted_out", {Kind::Integer, {}}, "tables.list_subscription.opted_out"),
      report_column("total", {Kind::Integer, {}}, std::nullopt),
  };
  const CivilDate start = civil_from_day(first);
  // Steps over whole months from the first day of the starting month. A span of 15 March to 2 May
  // gives March, April and May, each counted in full, including days outside the span.
  for (std::int32_t month_start = day_from_civil(start.year, start.month, 1); month_start <= last;
       month_start = add_to_date(month_start, 1, TimeUnit::Month)) {
    const CivilDate month = civil_from_day(month_start);
    const std::int32_t month_end = add_to_date(month_start, 1, TimeUnit::Month) - 1;
    const std::string label =
        std::to_string(month.year) + (month.month < 10 ? "-0" : "-") + std::to_string(month.month);
    auto in_month = [&](const std::optional<std::int32_t>& day) {
      return day && month_start <= *day && *day <= month_end;
    };
    for (std::uint64_t list : lists) {
      std::int64_t subscribed = 0, opted_out = 0, total = 0;
      for (const Entry& entry : entries) {
        if (entry.list != list) continue;
        if (in_month(entry.consent)) ++subscribed;
        if (in_month(entry.opt_out)) ++opted_out;
        // Consent on 10 March and opt-out on 5 May count in the totals of March and April but not
        // May. Consents from before the first month count too, while an entry without consent adds
        // to `opted_out` at most.
        if (entry.consent && *entry.consent <= month_end && (!entry.opt_out || *entry.opt_out > month_end)) ++total;
      }
      result.rows.push_back({Value::Reference{list}, Value::Text{label}, Value::Integer{subscribed},
                             Value::Integer{opted_out}, Value::Integer{total}});
    }
  }
  return result;
}

}  // namespace tarnivel

/*
 * Answers three questions about subscriptions from stored rows, without writing. recurring_revenue
 * and churn share is_subscription_running_on and the path from line amounts through
 * sum_subscription_lines_on to monthly_amount, so both value a subscription alike;
 * deferred_revenue leaves the subscription lines aside and works back from ledger entries to the
 * invoice and subscription they were booked for. Each report first finds its tables and reads its
 * dates, then builds its rows. An amount that leaves the range fails the whole report instead of
 * dropping a row.
 */
#include "logic/marketing/subscription_reports.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"
#include "logic/marketing/subscription_hook.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// A subscription without an interval yields an empty word, which monthly_amount treats like a
// monthly one.
std::string_view interval_of(const Table& table, const Row& row) {
  return enum_choice_of(table, row.values, "interval").value_or("");
}

// What the subscription's lines bring in per month on the day.
std::optional<i128> monthly_on(const ReadTransaction& transaction, const FoundTable& subscriptions, const FoundTable& lines,
                const Row& subscription, std::int32_t day) {
  // The lines are summed first and converted once. Two yearly lines of 1.00 give 2.00 / 12 = 0.17;
  // converted one by one they would give 0.08 + 0.08 = 0.16.
  const std::vector<std::uint64_t> ids = ids_referring_to(transaction, lines, "subscription", subscription.id);
  const std::optional<i128> sum = sum_subscription_lines_on(transaction, lines, ids, day);
  if (!sum) return std::nullopt;
  return monthly_amount(*sum, interval_of(subscriptions.table, subscription));
}

// The account a term invoice's spread deferred its revenue on, as its entries hold it:
// the last line of its first entry (the entry sourced at the invoice with the lowest id
// that has lines), where the spread puts the deferred revenue account. Not the account
// the settings name now: after that setting changes, what was deferred before still
// stands on the account it was booked on, and its releases come off that one.
std::optional<std::uint64_t> booked_deferred_account(const ReadTransaction& transaction, const FoundTable& entries,
                                                     const FoundTable& lines, std::uint32_t invoices,
                                                     std::uint64_t invoice) {
  const std::array<Value, 1> source{Value::AnyReference{invoices, invoice}};
  std::vector<std::uint64_t> ids = ids_by_index(transaction, entries, "source", source);
  // The rule rests on the lowest id, so the order is fixed here and not left to the index.
  std::sort(ids.begin(), ids.end());
  for (std::uint64_t entry : ids) {
    const std::array<Value, 1> key{Value::Reference{entry}};
    const std::vector<std::uint64_t> line_ids = ids_by_index(transaction, lines, "entry", key);
    // An entry without lines cannot tell the account, so the next one is tried. The first entry
    // whose last line can be read decides, even when that line holds no account reference.
    if (line_ids.empty()) continue;
    std::optional<Row> last = transaction.read_row(lines.number, *std::max_element(line_ids.begin(), line_ids.end()));
    if (!last) continue;
    return reference_id(cell(lines.table, *last, "account"));
  }
  return std::nullopt;
}

}  // namespace

bool is_subscription_running_on(const Table& subscriptions, const Row& subscription, std::int32_t day) {
  // The state is the one stored now, whatever day is asked: a subscription in trial today does not
  // count for past days either.
  if (is_choice(subscriptions, subscription.values, "state", "trial")) return false;
  const auto* start = cell(subscriptions, subscription, "start").get_if<Value::Date>();
  if (start == nullptr || start->day > day) return false;
  const auto* end = cell(subscriptions, subscription, "end").get_if<Value::Date>();
  // The end day itself still counts: with an end on 31 March the subscription runs on 31 March and
  // not on 1 April.
  if (end != nullptr && end->day < day) return false;
  // Without an end no day tells when a cancelled subscription stopped, so it is left out for every
  // day; with an end the dates above have already decided.
  if (is_choice(subscriptions, subscription.values, "state", "cancelled") && end == nullptr) return false;
  return true;
}

std::optional<i128> sum_subscription_lines_on(const ReadTransaction& transaction, const FoundTable& lines,
                                              std::span<const std::uint64_t> ids, std::int32_t day) {
  // Starts at 0, so a subscription without valid lines sums to 0; an empty result means only that
  // the range was left.
  std::optional<i128> sum = 0;
  for (std::uint64_t id : ids) {
    std::optional<Row> line = transaction.read_row(lines.number, id);
    if (!line) continue;
    const auto* valid = cell(lines.table, *line, "valid").get_if<Value::Validity>();
    if (valid == nullptr || !validity_holds(*valid, day)) continue;
    const std::optional<i128> amount = line_recurring_amount(lines.table, line->values);
    if (!amount) return std::nullopt;
    sum = checked_add(*sum, *amount);
    if (!sum) return std::nullopt;
  }
  return sum;
}

std::optional<i128> monthly_amount(i128 amount, std::string_view interval) {
  // Monthly and unknown words keep 1 / 1. Multiplying before dividing leaves a single rounding:
  // 10.00 a week is 1000 x 52 / 12 = 4333.33 cents, so 43.33 a month.
  i128 multiplier = 1;
  i128 divisor = 1;
  if (interval == "weekly") {
    multiplier = 52;
    divisor = 12;
  } else if (interval == "quarterly") {
    divisor = 3;
  } else if (interval == "half_yearly") {
    divisor = 6;
  } else if (interval == "yearly") {
    divisor = 12;
  }
  return checked_mul_div(amount, multiplier, divisor);
}

std::expected<ReportResult, ApiError> recurring_revenue(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto subscriptions = transaction.table_by_name("subscription");
  auto lines = transaction.table_by_name("subscription_line");
  if (!subscriptions || !lines) return std::unexpected(missing());
  auto date = optional_date_argument(call, "date");
  if (!date) return std::unexpected(std::move(date.error()));
  const std::int32_t day = date->value_or(call.today);

  ReportResult result;
  result.columns = {
      report_column("subscription", ColumnType::reference("subscription"), "tables.subscription_line.subscription"),
      report_column("client", ColumnType::reference("relation"), "tables.subscription.client"),
      report_column("plan", ColumnType::reference("product"), "tables.subscription.plan"),
      report_column("per_interval", {Kind::Amount, {}}, std::nullopt),
      report_column("per_month", {Kind::Amount, {}}, std::nullopt),
  };
  const Table& table = subscriptions->table;
  for (const Row& subscription : transaction.rows_of_table(subscriptions->number)) {
    // is_subscription_running_on lets paused subscriptions through, and churn counts them as
    // running; they are taken out only here.
    if (!is_subscription_running_on(table, subscription, day) ||
        is_choice(table, subscription.values, "state", "paused"))
      continue;
    const std::vector<std::uint64_t> ids = ids_referring_to(transaction, *lines, "subscription", subscription.id);
    const std::optional<i128> per_interval = sum_subscription_lines_on(transaction, *lines, ids, day);
    if (!per_interval) return std::unexpected(set_error_column(make_invalid_error("too large"), "per_interval"));
    const std::optional<i128> per_month = monthly_amount(*per_interval, interval_of(table, subscription));
    if (!per_month) return std::unexpected(set_error_column(make_invalid_error("too large"), "per_month"));
    // A running subscription with no lines valid on the day still gets a row, with both amounts 0.
    result.rows.push_back({Value::Reference{subscription.id}, clone_value(cell(table, subscription, "client")),
                           clone_value(cell(table, subscription, "plan")), Value::Amount{*per_interval},
                           Value::Amount{*per_month}});
  }
  return result;
}

std::expected<ReportResult, ApiError> churn(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto subscriptions = transaction.table_by_name("subscription");
  auto lines = transaction.table_by_name("subscription_line");
  auto periods = transaction.table_by_name("period");
  if (!subscriptions || !lines || !periods) return std::unexpected(missing());
  auto to_argument = optional_date_argument(call, "to");
  if (!to_argument) return std::unexpected(std::move(to_argument.error()));
  auto from_argument = optional_date_argument(call, "from");
  if (!from_argument) return std::unexpected(std::move(from_argument.error()));
  const std::int32_t to = to_argument->value_or(call.today);
  // Adding one day makes the span exactly a year with both ends included: up to 31 December 2024
  // it starts on 1 January 2024.
  const std::int32_t from = from_argument->value_or(add_to_date(to, -1, TimeUnit::Year) + 1);

  struct Window {
    std::int32_t first = 0, last = 0;
    Value period;
  };
  std::vector<Window> windows;
  for (const Row& row : transaction.rows_of_table(periods->number)) {
    const auto* start = cell(periods->table, row, "start").get_if<Value::Date>();
    const auto* end = cell(periods->table, row, "end").get_if<Value::Date>();
    if (start == nullptr || end == nullptr) continue;
    // With `from` on 10 March, the period of 1 to 31 March becomes 10 to 31 March and its running
    // count is taken on the 10th. Periods wholly outside the span end up with first after last and
    // are dropped, so a `from` after `to` gives no rows.
    Window window{std::max(start->day, from), std::min(end->day, to), clone_value(cell(periods->table, row, "period"))};
    if (window.first <= window.last) windows.push_back(std::move(window));
  }
  // The report's rows follow the windows' first days; the stable sort keeps table order for
  // periods that start on the same day after the cut.
  std::stable_sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) { return a.first < b.first; });

  const Table& table = subscriptions->table;
  const std::vector<Row> all = transaction.rows_of_table(subscriptions->number);
  ReportResult result;
  result.columns = {
      report_column("period", {Kind::Period, {}}, "tables.period.period"),
      report_column("running", {Kind::Integer, {}}, "reports.churn.running"),
      report_column("started", {Kind::Integer, {}}, "reports.churn.started"),
      report_column("ended", {Kind::Integer, {}}, "reports.churn.ended"),
      report_column("churn", {Kind::Percentage, {}}, "reports.churn.churn"),
      report_column("monthly_revenue_lost", {Kind::Amount, {}}, "reports.churn.monthly_revenue_lost"),
  };
  for (Window& window : windows) {
    std::int64_t running = 0, started = 0, ended = 0;
    std::optional<i128> lost = 0;
    for (const Row& subscription : all) {
      if (is_subscription_running_on(table, subscription, window.first)) ++running;
      // A start on the window's first day is left to `running`; only later days count as started.
      // In a window of 1 to 31 March that is 2 March onwards.
      if (const auto* start = cell(table, subscription, "start").get_if<Value::Date>())
        if (window.first < start->day && start->day <= window.last) ++started;
      const auto* end = cell(table, subscription, "end").get_if<Value::Date>();
      // Both window days are included, so a subscription ending on the first day can be in
      // `running` as well as in `ended`.
      if (end == nullptr || end->day < window.first || end->day > window.last) continue;
      // A non_renewing subscription whose end is today or later has not stopped yet, so it is not
      // counted as lost. This matters when the span reaches today or beyond.
      if (is_choice(table, subscription.values, "state", "non_renewing") && end->day >= call.today) continue;
      ++ended;
      // Valued on its last day with the lines valid then: a yearly line of 1200.00 counts as
      // 100.00 lost, a line that expired earlier as nothing.
      const std::optional<i128> monthly = monthly_on(transaction, *subscriptions, *lines, subscription, end->day);
      if (monthly) lost = checked_add(*lost, *monthly);
      if (!monthly || !lost)
        return std::unexpected(set_error_column(make_invalid_error("too large"), "monthly_revenue_lost"));
    }
    // `ended` can exceed `running`, since a subscription that starts and ends inside the window is
    // only in the first.
    const i128 rate = count_percentage(ended, running);
    result.rows.push_back({std::move(window.period), Value::Integer{running}, Value::Integer{started},
                           Value::Integer{ended}, Value::Percentage{rate}, Value::Amount{*lost}});
  }
  return result;
}

std::expected<ReportResult, ApiError> deferred_revenue(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto invoices = transaction.table_by_name("subscription_invoice");
  auto entries = transaction.table_by_name("entry");
  auto lines = transaction.table_by_name("ledger_line");
  auto settings = transaction.table_by_name("settings");
  if (!invoices || !entries || !lines || !settings) return std::unexpected(missing());
  auto date = optional_date_argument(call, "date");
  if (!date) return std::unexpected(std::move(date.error()));
  const std::int32_t day = date->value_or(call.today);

  // Also remembers that no account was found, so an invoice with many entries is looked up once.
  std::map<std::uint64_t, std::optional<std::uint64_t>> deferred_accounts;  // invoice -> as booked
  std::map<std::uint64_t, i128> by_subscription;
  for (const Row& entry : transaction.rows_of_table(entries->number)) {
    const auto* source = cell(entries->table, entry, "source").get_if<Value::AnyReference>();
    const auto* entry_date = cell(entries->table, entry, "date").get_if<Value::Date>();
    if (source == nullptr || source->table != invoices->number || entry_date == nullptr || entry_date->day > day)
      continue;
    std::optional<Row> invoice = transaction.read_row(invoices->number, source->id);
    if (!invoice) continue;
    auto subscription = reference_id(cell(invoices->table, *invoice, "subscription"));
    if (!subscription) continue;
    auto known = deferred_accounts.find(source->id);
    // The lookup takes no day, so an invoice's first entry settles the account even when it is
    // dated after the day asked.
    if (known == deferred_accounts.end())
      known = deferred_accounts
                  .emplace(source->id, booked_deferred_account(transaction, *entries, *lines, invoices->number, source->id))
                  .first;
    const std::optional<std::uint64_t> deferred_account = known->second;
    if (!deferred_account) continue;
    const std::array<Value, 1> key{Value::Reference{entry.id}};
    for (std::uint64_t id : ids_by_index(transaction, *lines, "entry", key)) {
      std::optional<Row> line = transaction.read_row(lines->number, id);
      if (!line) continue;
      // All lines of a balanced entry together would come to zero; only those on the deferred
      // account show what is left.
      if (reference_id(cell(lines->table, *line, "account")) != deferred_account) continue;
      // Subtracting turns the ledger's sign around: a line of -1200.00 leaves 1200.00 deferred,
      // and a later release of 100.00 brings it to 1100.00. A subscription met for the first time
      // starts from 0.
      auto deferred = or_too_large(checked_sub(by_subscription[*subscription],
                                               cell_decimal(cell(lines->table, *line, "amount"))),
                                   "deferred");
      if (!deferred) return std::unexpected(std::move(deferred.error()));
      by_subscription[*subscription] = *deferred;
    }
  }

  ReportResult result;
  result.columns = {
      report_column("subscription", ColumnType::reference("subscription"), "tables.subscription_invoice.subscription"),
      report_column("deferred", {Kind::Amount, {}}, std::nullopt),
  };
  // The map gives the rows in ascending subscription id. A balance back at 0, fully released, gets
  // no row.
  for (const auto& [subscription, amount] : by_subscription)
    if (amount != 0) result.rows.push_back({Value::Reference{subscription}, Value::Amount{amount}});
  return result;
}

}  // namespace tarnivel

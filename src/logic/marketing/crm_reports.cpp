/*
 * Builds three sales reports by reading the opportunities once, summing them per group in memory
 * and turning each group into a row. The forecast groups open opportunities by expected closing
 * month, the won and lost report groups closed ones by outcome and reason, and the campaign report
 * groups them by campaign. The cells of a row must stand in the order of the report's column list,
 * which is written separately from them. A sum that grows too large ends the report with an error
 * naming the figure, so no partial result is returned.
 */
#include "logic/marketing/crm_reports.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Percentages are stored in millionths: 250,000 is 25 %.
constexpr i128 kPercentScale = 1'000'000;

// Amounts are kept as scaled integers, so summing them loses nothing. Only the forecast fills
// `weighted`.
struct Totals {
  std::int64_t count = 0;
  i128 expected = 0;
  i128 weighted = 0;
};

}  // namespace

// The month is padded to two digits, so year 2026 and month 3 give 2026-03 and the texts of
// four-digit years sort in calendar order.
std::vector<Value> forecast_month_row(std::int32_t year, unsigned month, std::int64_t count, i128 expected,
                                      i128 weighted) {
  std::string text = std::to_string(year) + "-";
  if (month < 10) text += "0";
  text += std::to_string(month);
  return {Value::Text{std::move(text)}, Value::Integer{count}, Value::Amount{expected}, Value::Amount{weighted}};
}

// Six cells in the order of campaign_result's columns. Cost and budget are copied from the
// campaign as they are, so an empty one stays empty instead of turning into zero.
std::vector<Value> campaign_result_row(const Row& campaign, const Table& campaigns, std::int64_t opportunities,
                                       std::int64_t won, i128 won_expected) {
  return {Value::Reference{campaign.id},         Value::Integer{opportunities},
          Value::Integer{won},                   Value::Amount{won_expected},
          clone_value(cell(campaigns, campaign, "cost")), clone_value(cell(campaigns, campaign, "budget"))};
}

std::expected<ReportResult, ApiError> forecast(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto opportunities = transaction.table_by_name("opportunity");
  if (!opportunities) return std::unexpected(make_error(404, "missing"));
  auto span = read_date_span(call.arguments);
  if (!span) return std::unexpected(std::move(span.error()));

  const Table& table = opportunities->table;
  std::map<std::pair<std::int32_t, unsigned>, Totals> months;
  for (const Row& row : transaction.rows_of_table(opportunities->number)) {
    const auto* close = cell(table, row, "close_date").get_if<Value::Date>();
    // The cell is tested for a date first, because the last condition reads the day through the
    // pointer. An opportunity without a closing date belongs to no month and is left out, as are
    // leads.
    if (close == nullptr || !is_choice(table, row.values, "state", "open") ||
        !is_choice(table, row.values, "kind", "opportunity") || !span->holds(close->day))
      continue;
    const CivilDate date = civil_from_day(close->day);
    // The pair of year and month keeps the map in calendar order, which becomes the order of the
    // report. A month without opportunities gets no entry and thus no row.
    Totals& totals = months[{date.year, date.month}];
    const i128 expected = cell_decimal(cell(table, row, "expected"));
    ++totals.count;
    if (auto added = add_or_too_large(totals.expected, expected, "expected"); !added)
      return std::unexpected(std::move(added.error()));
    // Weighted per opportunity and then summed: a stored amount of 8,000 at 25 % adds 8,000 ×
    // 250,000 / 1,000,000 = 2,000. The product and the sum are each checked for size.
    auto weighted = or_too_large(
        checked_mul_div(expected, cell_decimal(cell(table, row, "probability")), kPercentScale), "weighted");
    if (!weighted) return std::unexpected(std::move(weighted.error()));
    if (auto added = add_or_too_large(totals.weighted, *weighted, "weighted"); !added)
      return std::unexpected(std::move(added.error()));
  }

  ReportResult result;
  result.columns = {
      report_column("month", {Kind::Text, {}}, "tables.opportunity.close_date"),
      report_column("count", {Kind::Integer, {}}, std::nullopt),
      report_column("expected", {Kind::Amount, {}}, "tables.opportunity.expected"),
      report_column("weighted", {Kind::Amount, {}}, std::nullopt),
  };
  for (const auto& [month, totals] : months)
    result.rows.push_back(forecast_month_row(month.first, month.second, totals.count, totals.expected, totals.weighted));
  return result;
}

std::expected<ReportResult, ApiError> won_lost(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto opportunities = transaction.table_by_name("opportunity");
  if (!opportunities) return std::unexpected(make_error(404, "missing"));
  auto span = read_date_span(call.arguments);
  if (!span) return std::unexpected(std::move(span.error()));

  const Table& table = opportunities->table;
  Totals won;
  Totals lost_without_reason;
  std::map<std::uint64_t, Totals> lost_by_reason;
  for (const Row& row : transaction.rows_of_table(opportunities->number)) {
    const auto* closed = cell(table, row, "closed_on").get_if<Value::Date>();
    // The period applies to the day of closing, not to the expected `close_date` that the forecast
    // uses.
    if (closed == nullptr || !span->holds(closed->day)) continue;
    Totals* group = nullptr;
    if (is_choice(table, row.values, "state", "won")) {
      group = &won;
    } else if (is_choice(table, row.values, "state", "lost")) {
      auto reason = reference_id(cell(table, row, "lost_reason"));
      // Looking up a reason for the first time creates its group with zeros. Losses without a
      // reason have a group of their own, since the map is keyed by the reason's id.
      group = reason ? &lost_by_reason[*reason] : &lost_without_reason;
    } else {
      // Any other state is skipped even when the row carries a closing date.
      continue;
    }
    ++group->count;
    if (auto added = add_or_too_large(group->expected, cell_decimal(cell(table, row, "expected")), "expected"); !added)
      return std::unexpected(std::move(added.error()));
  }

  ReportColumn state = report_column("state", {Kind::Enum, {}}, "tables.opportunity.state");
  // These two choices give the indexes used below: 0 is won and 1 is lost. They belong to this
  // report's column and need not match the numbering in the table's own column, so the list and
  // the calls to `add` must change together.
  state.choices = {"won", "lost"};
  ReportResult result;
  result.columns = {
      std::move(state),
      report_column("lost_reason", ColumnType::reference("lost_reason"), "tables.opportunity.lost_reason"),
      report_column("count", {Kind::Integer, {}}, std::nullopt),
      report_column("expected", {Kind::Amount, {}}, "tables.opportunity.expected"),
  };
  auto add = [&result](std::uint16_t state_index, Value reason, const Totals& totals) {
    result.rows.push_back({Value::Enum{state_index}, std::move(reason), Value::Integer{totals.count},
                           Value::Amount{totals.expected}});
  };
  // Won comes first, then losses without a reason, then the others by reason id. The first two are
  // tested because they exist even when empty; a group in the map was created for a row and so
  // counts at least one.
  if (won.count > 0) add(0, Value(), won);
  if (lost_without_reason.count > 0) add(1, Value(), lost_without_reason);
  for (const auto& [reason, totals] : lost_by_reason) add(1, Value::Reference{reason}, totals);
  return result;
}

std::expected<ReportResult, ApiError> campaign_result(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto campaigns = transaction.table_by_name("campaign");
  auto opportunities = transaction.table_by_name("opportunity");
  if (!campaigns || !opportunities) return std::unexpected(make_error(404, "missing"));
  auto only = read_id_argument(call.arguments, "campaign");
  if (!only) return std::unexpected(std::move(only.error()));

  struct Figures {
    std::int64_t opportunities = 0;
    std::int64_t won = 0;
    i128 won_expected = 0;
  };
  // Figures are gathered for every campaign, even when only one is asked for; the choice is made
  // when the rows are written.
  std::map<std::uint64_t, Figures> figures;
  const Table& table = opportunities->table;
  for (const Row& row : transaction.rows_of_table(opportunities->number)) {
    auto campaign = reference_id(cell(table, row, "campaign"));
    if (!campaign) continue;
    Figures& of_campaign = figures[*campaign];
    // Counts opportunities in any state and of any kind, whereas the amount below sums only the
    // won ones.
    ++of_campaign.opportunities;
    if (is_choice(table, row.values, "state", "won")) {
      ++of_campaign.won;
      if (auto added = add_or_too_large(of_campaign.won_expected, cell_decimal(cell(table, row, "expected")),
                                        "won_expected");
          !added)
        return std::unexpected(std::move(added.error()));
    }
  }

  ReportResult result;
  result.columns = {
      report_column("campaign", ColumnType::reference("campaign"), "tables.opportunity.campaign"),
      report_column("opportunities", {Kind::Integer, {}}, std::nullopt),
      report_column("won", {Kind::Integer, {}}, std::nullopt),
      report_column("won_expected", {Kind::Amount, {}}, std::nullopt),
      report_column("cost", {Kind::Amount, {}}, "tables.campaign.cost"),
      report_column("budget", {Kind::Amount, {}}, "tables.campaign.budget"),
  };
  for (const Row& campaign : transaction.rows_of_table(campaigns->number)) {
    // An id that matches no campaign gives a report with columns and no rows, not an error.
    if (*only && campaign.id != **only) continue;
    // A campaign that no opportunity names gets a fresh entry here and is reported with zeros.
    // Since the loop follows the campaign table, figures under an id without a campaign row do not
    // appear.
    const Figures& of_campaign = figures[campaign.id];
    result.rows.push_back(campaign_result_row(campaign, campaigns->table, of_campaign.opportunities, of_campaign.won,
                                              of_campaign.won_expected));
  }
  return result;
}

}  // namespace tarnivel

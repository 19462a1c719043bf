#include "logic/property/secondhand_reports.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/dated_register.h"
#include "logic/common/rounding.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/report_words.h"
#include "logic/core/row_orderings.h"
#include "logic/core/run_report.h"
#include "logic/documents/secondhand_margin.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

const std::array<RegisterColumn, 14>& secondhand_register_columns() {
  static const std::array<RegisterColumn, 14> columns{{
      {"number", {Kind::SerialNumber, {}}, "tables.secondhand_purchase.number"},
      {"date", {Kind::Date, {}}, "tables.secondhand_purchase.date"},
      {"registered", {Kind::Timestamp, {}}, "tables.secondhand_purchase.registered"},
      {"description", {Kind::Text, {}}, "tables.secondhand_purchase.description"},
      {"serial", {Kind::Code, {}}, "tables.secondhand_purchase.serial"},
      {"marks", {Kind::Text, {}}, "tables.secondhand_purchase.marks"},
      {"seller_name", {Kind::Text, {}}, "tables.secondhand_purchase.seller_name"},
      {"seller_document", {Kind::Text, {}}, "tables.secondhand_purchase.seller_document", true},
      {"seller_document_number", {Kind::Text, {}}, "tables.secondhand_purchase.seller_document_number"},
      {"seller_address", {Kind::Address, {}}, "tables.secondhand_purchase.seller_address"},
      {"price", {Kind::Amount, {}}, "tables.secondhand_purchase.price"},
      {"sold", {Kind::Date, {}}, "tables.secondhand_purchase.sold"},
      {"buyer", ColumnType::reference("relation"), "tables.secondhand_purchase.buyer"},
      {"sale_price", {Kind::Amount, {}}, "tables.secondhand_purchase.sale_price"},
  }};
  return columns;
}

struct PeriodDays {
  Value::Period period;
  std::int32_t start = 0;
  std::int32_t end = 0;
};

bool is_margin_good(const Table& purchases, const Row& purchase) {
  return cell(purchases, purchase, "margin_scheme") == Value(Value::Boolean{true});
}

bool dated_within(const Value& value, std::int32_t start, std::int32_t end) {
  const auto* date = value.get_if<Value::Date>();
  return date != nullptr && start <= date->day && date->day <= end;
}

std::pair<std::int16_t, std::uint8_t> period_key(const Value::Period& period) { return {period.year, period.number}; }

// The percentage of the margin code valid on the day; 0 without one.
i128 margin_percentage(const ReadTransaction& source, const FoundTable& percentages,
                       std::optional<std::uint64_t> code, std::int32_t day) {
  if (!code) return 0;
  const std::array<Value, 1> key{Value::Reference{*code}};
  for (std::uint64_t id : ids_by_index(source, percentages, "vat_code", key)) {
    std::optional<Row> row = source.get_row(percentages.number, id);
    if (!row) continue;
    const auto* valid = cell(percentages.table, *row, "valid").get_if<Value::Validity>();
    if (valid != nullptr && validity_holds(*valid, day))
      return cell_decimal(cell(percentages.table, *row, "percentage"));
  }
  return 0;
}

std::expected<Value::Period, ApiError> required_period(const ReportCall& call, std::string_view name) {
  auto read = read_argument(call.arguments, name, ColumnType{Kind::Period, {}});
  if (!read) return std::unexpected(std::move(read.error()));
  if (const auto* period = read->get_if<Value::Period>()) return *period;
  return std::unexpected(build_required_error(name));
}

}  // namespace

std::expected<ReportResult, ApiError> purchase_register(const ReportCall& call) {
  return dated_register(call, "secondhand_purchase", secondhand_register_columns());
}

std::expected<ReportResult, ApiError> margin_vat(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto purchases = source.table_by_name("secondhand_purchase");
  if (!purchases) return std::unexpected(make_error(404, "missing"));
  auto periods = source.table_by_name("period");
  if (!periods) return std::unexpected(make_error(404, "missing"));
  auto settings = source.table_by_name("settings");
  if (!settings) return std::unexpected(make_error(404, "missing"));
  auto from = required_period(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = required_period(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));

  bool global = false;
  if (std::optional<Row> row = source.get_row(settings->number, 1))
    global = uses_global_margin_method(settings->table, *row);

  std::vector<PeriodDays> calendar;
  for (const Row& row : source.rows_of_table(periods->number)) {
    const auto* period = cell(periods->table, row, "period").get_if<Value::Period>();
    const auto* start = cell(periods->table, row, "start").get_if<Value::Date>();
    const auto* end = cell(periods->table, row, "end").get_if<Value::Date>();
    if (period && start && end) calendar.push_back({*period, start->day, end->day});
  }
  std::stable_sort(calendar.begin(), calendar.end(), [](const PeriodDays& a, const PeriodDays& b) {
    return std::tuple(a.period.year, a.period.number, a.start, a.end) <
           std::tuple(b.period.year, b.period.number, b.start, b.end);
  });

  auto codes = source.table_by_name("vat_code");
  if (!codes) return std::unexpected(make_error(404, "missing"));
  std::optional<std::uint64_t> margin_code;
  for (const Row& row : source.rows_of_table(codes->number)) {
    if (cell_text(cell(codes->table, row, "code")) == "VMA") {
      margin_code = row.id;
      break;
    }
  }
  auto percentages = source.table_by_name("vat_percentage");
  if (!percentages) return std::unexpected(make_error(404, "missing"));

  const Table& table = purchases->table;
  std::vector<Row> goods;
  for (Row& row : source.rows_of_table(purchases->number))
    if (is_margin_good(table, row)) goods.push_back(std::move(row));

  ReportResult result;
  result.columns = {report_column("period", {Kind::Period, {}}, std::nullopt),
                    report_column("sales", {Kind::Amount, {}}, "tables.secondhand_purchase.sale_price"),
                    report_column("purchases", {Kind::Amount, {}}, "tables.secondhand_purchase.price"),
                    report_column("margin", {Kind::Amount, {}}, std::nullopt),
                    report_column("turnover", {Kind::Amount, {}}, std::nullopt),
                    report_column("vat", {Kind::Amount, {}}, std::nullopt)};
  // Every figure is checked: 400 "invalid" "too large" on the column that shows it.
  std::map<std::int32_t, i128> carry;  // per calendar year of the period's start
  for (const PeriodDays& period : calendar) {
    i128 sales = 0;
    i128 bought = 0;
    i128 margin = 0;
    for (const Row& good : goods) {
      if (!is_choice(table, good.values, "state", "sold") || !dated_within(cell(table, good, "sold"), period.start, period.end))
        continue;
      const i128 sale_price = cell_decimal(cell(table, good, "sale_price"));
      const i128 price = cell_decimal(cell(table, good, "price"));
      if (auto added = add_or_too_large(sales, sale_price, "sales"); !added)
        return std::unexpected(std::move(added.error()));
      if (!global) {
        if (auto added = add_or_too_large(bought, price, "purchases"); !added)
          return std::unexpected(std::move(added.error()));
        auto gained = or_too_large(checked_sub(sale_price, price), "margin");
        if (!gained) return std::unexpected(std::move(gained.error()));
        if (auto added = add_or_too_large(margin, std::max<i128>(*gained, 0), "margin"); !added)
          return std::unexpected(std::move(added.error()));
      }
    }
    if (global) {
      for (const Row& good : goods)
        if (dated_within(cell(table, good, "date"), period.start, period.end))
          if (auto added = add_or_too_large(bought, cell_decimal(cell(table, good, "price")), "purchases"); !added)
            return std::unexpected(std::move(added.error()));
      i128& carried = carry[civil_from_day(period.start).year];
      const std::optional<i128> net = checked_sub(sales, bought);
      auto balance = or_too_large(net ? checked_add(*net, carried) : std::nullopt, "margin");
      if (!balance) return std::unexpected(std::move(balance.error()));
      carried = *balance < 0 ? *balance : 0;
      margin = *balance < 0 ? 0 : *balance;
    }
    if (period_key(period.period) < period_key(*from) || period_key(*to) < period_key(period.period)) continue;
    auto vat = or_too_large(margin_vat_amount(margin, margin_percentage(source, *percentages, margin_code, period.end)),
                            "vat");
    if (!vat) return std::unexpected(std::move(vat.error()));
    auto turnover = or_too_large(checked_sub(margin, *vat), "turnover");
    if (!turnover) return std::unexpected(std::move(turnover.error()));
    result.rows.push_back({period.period, Value::Amount{sales}, Value::Amount{bought}, Value::Amount{margin},
                           Value::Amount{*turnover}, Value::Amount{*vat}});
  }
  return result;
}

}  // namespace tarnivel

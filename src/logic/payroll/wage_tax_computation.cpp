#include "logic/payroll/wage_tax_computation.h"

#include <algorithm>

#include "logic/common/rounding.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr i128 kTenMillion = 10'000'000;  // rate units times cents per euro

// Rounded up. REQUIRES: dividend >= 0, divisor > 0.
i128 ceil_divide(i128 dividend, i128 divisor) { return dividend / divisor + (dividend % divisor != 0 ? 1 : 0); }

// The last bracket whose bound lies below the wage (cents a year), or the one at 0.
const TaxBracket* bracket_for(const std::vector<TaxBracket>& brackets, i128 wage) {
  for (auto it = brackets.rbegin(); it != brackets.rend(); ++it) {
    if (it->bound * 100 < wage || it->bound == 0) return &*it;
  }
  return nullptr;
}

// Euros of tax on the yearly wage (cents) in the bracket.
i128 bracket_tax(const TaxBracket& bracket, i128 wage) {
  return floor_divide((wage - bracket.bound * 100) * bracket.rate + bracket.tax_below * kTenMillion, kTenMillion);
}

// Whole euros of a tax credit, rounded up.
i128 tax_credit(const TaxCredit& credit, i128 wage) {
  const i128 phased = std::max<i128>(0, wage - credit.phase_out_from * 100) * credit.phase_out_factor;
  return ceil_divide(std::max<i128>(0, credit.maximum * kTenMillion - phased), kTenMillion);
}

i128 labour_credit(const LabourCredit& ark, i128 wage) {
  if (wage >= ark.arkg4 * 100) return 0;
  i128 s = std::min(wage * ark.arko1, ark.arkm1 * kTenMillion);
  s = std::min(s + ark.arko2 * std::max<i128>(0, wage - ark.arkg1 * 100), ark.arkm2 * kTenMillion);
  s = std::min(s + ark.arko3 * std::max<i128>(0, wage - ark.arkg2 * 100), ark.arkm3 * kTenMillion);
  s -= ark.arka1 * std::max<i128>(0, wage - ark.arkg3 * 100);
  return ceil_divide(std::max<i128>(0, s), kTenMillion);
}

}  // namespace

i128 floor_divide(i128 dividend, i128 divisor) {
  const i128 quotient = dividend / divisor;
  return dividend % divisor != 0 && dividend < 0 ? quotient - 1 : quotient;
}

std::string_view tax_group(const WageTaxTables& tables, std::optional<std::int32_t> birth_date,
                           std::int32_t period_start) {
  if (!birth_date) return "young";
  const CivilDate born = civil_from_day(*birth_date);
  // Months since year 0 keep the carry of months above 12 simple.
  const std::int64_t pension_month = (born.year + tables.aow.years) * 12 + (born.month - 1) + tables.aow.months;
  const CivilDate start = civil_from_day(period_start);
  const std::int64_t start_month = static_cast<std::int64_t>(start.year) * 12 + (start.month - 1);
  if (start_month < pension_month) return "young";
  return born.year < 1946 ? "aow45" : "aow46";
}

std::expected<TableTax, std::string> table_tax_of_period(const WageTaxTables& tables, std::string_view group,
                                                         std::string_view colour, bool credit, i128 table_wage,
                                                         i128 factor) {
  if (table_wage <= 0) return TableTax{};
  auto brackets = tables.bracket.find(group);
  if (brackets == tables.bracket.end() || brackets->second.empty()) return std::unexpected("bracket " + std::string(group));
  const i128 annual = table_wage * factor;
  const i128 lmax = tables.lmax * 100;

  if (annual > lmax) {
    // Above the highest table wage: the tax at that wage, and the top rate on the excess,
    // without step and without credits.
    const TaxBracket* at_lmax = bracket_for(brackets->second, lmax);
    if (at_lmax == nullptr) return std::unexpected("bracket " + std::string(group));
    const i128 tax_at_lmax = divide_decimal(bracket_tax(*at_lmax, lmax) * 100, factor);
    const i128 excess = divide_decimal((annual - lmax) * 100'000, factor);
    return TableTax{tax_at_lmax + floor_divide(excess * brackets->second.back().rate, 10'000'000'000), 0};
  }

  const i128 step = tables.step * 100;
  const i128 rounded = step > 0 ? floor_divide(annual, step) * step : annual;
  const TaxBracket* bracket = bracket_for(brackets->second, rounded);
  if (bracket == nullptr) return std::unexpected("bracket " + std::string(group));
  const i128 yearly_tax = bracket_tax(*bracket, rounded) * 100;

  i128 general = 0, labour = 0, elderly = 0;
  if (credit) {
    auto ahk = tables.ahk.find(group);
    if (ahk == tables.ahk.end()) return std::unexpected("ahk " + std::string(group));
    general = tax_credit(ahk->second, rounded) * 100;
    if (colour == "white") {
      auto ark = tables.ark.find(group);
      if (ark == tables.ark.end()) return std::unexpected("ark " + std::string(group));
      labour = labour_credit(ark->second, rounded) * 100;
    }
    if (group != "young") elderly = tax_credit(tables.ouk, rounded) * 100;
  }
  const i128 after_general = yearly_tax - general - elderly;
  const i128 applied_labour = std::min(labour, std::max<i128>(0, after_general));
  const i128 due = std::max<i128>(0, after_general - applied_labour);
  return TableTax{divide_decimal(due, factor), divide_decimal(applied_labour, factor)};
}

std::expected<i128, std::string> special_tax_of_period(const WageTaxTables& tables, std::string_view group,
                                                       std::string_view colour, bool credit, i128 special_wage,
                                                       i128 annual_wage) {
  if (special_wage <= 0) return 0;
  auto rows = tables.bb.find(std::pair<std::string, std::string>(colour, group));
  if (rows == tables.bb.end() || rows->second.empty())
    return std::unexpected("bb " + std::string(colour) + " " + std::string(group));
  const SpecialRewardRow* row = &rows->second.front();
  for (auto it = rows->second.rbegin(); it != rows->second.rend(); ++it) {
    if (it->annual_wage_from * 100 <= annual_wage) {
      row = &*it;
      break;
    }
  }
  const i128 rate = std::max<i128>(0, credit ? row->rate_with + row->settlement : row->rate_without);
  return floor_divide(special_wage * rate, 100'000);
}

}  // namespace tarnivel

#include "logic/payroll/wage_tax_computation.h"

#include <algorithm>

#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr i128 kTenMillion = 10'000'000;  // rate units times cents per euro
constexpr i128 kWageTaxCentsPerEuro = 100;
constexpr i128 kWageTaxRateScale = 100'000;  // a rate's units per whole
// The excess at 1/100 000 cent times a rate, back to cents.
constexpr i128 kExcessTaxScale = kWageTaxRateScale * kWageTaxRateScale;

// Whole euros of the tables in cents; none when that leaves the range.
std::optional<i128> cents_of_euros(i128 euros) { return checked_mul(euros, kWageTaxCentsPerEuro); }

// Rounded up. REQUIRES: dividend >= 0, divisor > 0.
i128 ceil_divide(i128 dividend, i128 divisor) { return dividend / divisor + (dividend % divisor != 0 ? 1 : 0); }

// A figure in 1/10 000 000 euro as whole euros rounded up, a negative one as 0.
std::optional<i128> whole_euros_up(std::optional<i128> figure) {
  if (!figure) return std::nullopt;
  return ceil_divide(std::max<i128>(0, *figure), kTenMillion);
}

// The rate (1/100 000) times the part of the wage (cents) above the bound (euros), in
// 1/10 000 000 euro.
std::optional<i128> rate_above(i128 rate, i128 wage, i128 bound) {
  const std::optional<i128> cents = cents_of_euros(bound);
  const std::optional<i128> above = cents ? checked_sub(wage, *cents) : std::nullopt;
  return above ? checked_mul(rate, std::max<i128>(0, *above)) : std::nullopt;
}

// The last bracket whose bound lies below the wage (cents a year), or the one at 0. A
// bound too large to hold in cents lies beyond every wage on its side of 0.
const TaxBracket* bracket_for(const std::vector<TaxBracket>& brackets, i128 wage) {
  for (auto it = brackets.rbegin(); it != brackets.rend(); ++it) {
    const std::optional<i128> bound = cents_of_euros(it->bound);
    if ((bound ? *bound < wage : it->bound < 0) || it->bound == 0) return &*it;
  }
  return nullptr;
}

// Euros of tax on the yearly wage (cents) in the bracket.
std::optional<i128> bracket_tax(const TaxBracket& bracket, i128 wage) {
  const std::optional<i128> cents = cents_of_euros(bracket.bound);
  const std::optional<i128> above = cents ? checked_sub(wage, *cents) : std::nullopt;
  const std::optional<i128> taxed = above ? checked_mul(*above, bracket.rate) : std::nullopt;
  const std::optional<i128> below = checked_mul(bracket.tax_below, kTenMillion);
  const std::optional<i128> tax = taxed && below ? checked_add(*taxed, *below) : std::nullopt;
  if (!tax) return std::nullopt;
  return floor_divide(*tax, kTenMillion);
}

// Whole euros of a tax credit, rounded up.
std::optional<i128> tax_credit(const TaxCredit& credit, i128 wage) {
  const std::optional<i128> phased = rate_above(credit.phase_out_factor, wage, credit.phase_out_from);
  const std::optional<i128> maximum = checked_mul(credit.maximum, kTenMillion);
  return whole_euros_up(phased && maximum ? checked_sub(*maximum, *phased) : std::nullopt);
}

// Three rising segments, each capped at the credit reached at its end, less the
// phase-out above the third bound; nothing from the fourth bound.
std::optional<i128> labour_credit(const LabourCredit& ark, i128 wage) {
  const std::optional<i128> end = cents_of_euros(ark.arkg4);
  if (!end) return std::nullopt;
  if (wage >= *end) return 0;
  struct Segment {
    i128 rate, from, cap;
  };
  const Segment segments[] = {{ark.arko1, 0, ark.arkm1}, {ark.arko2, ark.arkg1, ark.arkm2}, {ark.arko3, ark.arkg2, ark.arkm3}};
  i128 credit = 0;
  for (const Segment& segment : segments) {
    const std::optional<i128> rise = rate_above(segment.rate, wage, segment.from);
    const std::optional<i128> risen = rise ? checked_add(credit, *rise) : std::nullopt;
    const std::optional<i128> cap = checked_mul(segment.cap, kTenMillion);
    if (!risen || !cap) return std::nullopt;
    credit = std::min(*risen, *cap);
  }
  const std::optional<i128> phased = rate_above(ark.arka1, wage, ark.arkg3);
  return whole_euros_up(phased ? checked_sub(credit, *phased) : std::nullopt);
}

std::unexpected<std::string> wage_tax_too_large() { return std::unexpected(std::string(kWageTaxTooLarge)); }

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
  const std::optional<i128> annual = checked_mul(table_wage, factor);
  const std::optional<i128> lmax = cents_of_euros(tables.lmax);
  if (!annual || !lmax) return wage_tax_too_large();

  if (*annual > *lmax) {
    // Above the highest table wage: the tax at that wage, and the top rate on the excess,
    // without step and without credits.
    const TaxBracket* at_lmax = bracket_for(brackets->second, *lmax);
    if (at_lmax == nullptr) return std::unexpected("bracket " + std::string(group));
    const std::optional<i128> euros_at_lmax = bracket_tax(*at_lmax, *lmax);
    const std::optional<i128> tax_at_lmax =
        euros_at_lmax ? checked_mul_div(*euros_at_lmax, kWageTaxCentsPerEuro, factor) : std::nullopt;
    const std::optional<i128> over = checked_sub(*annual, *lmax);
    const std::optional<i128> excess = over ? checked_mul_div(*over, kWageTaxRateScale, factor) : std::nullopt;
    const std::optional<i128> excess_taxed =
        excess ? checked_mul(*excess, brackets->second.back().rate) : std::nullopt;
    const std::optional<i128> tax = tax_at_lmax && excess_taxed
                                        ? checked_add(*tax_at_lmax, floor_divide(*excess_taxed, kExcessTaxScale))
                                        : std::nullopt;
    if (!tax) return wage_tax_too_large();
    return TableTax{*tax, 0};
  }

  // From here 0 < annual <= lmax: the differences below are of figures the tables bound.
  const std::optional<i128> step = cents_of_euros(tables.step);
  if (!step) return wage_tax_too_large();
  const i128 rounded = *step > 0 ? *annual - *annual % *step : *annual;  // down to the step
  const TaxBracket* bracket = bracket_for(brackets->second, rounded);
  if (bracket == nullptr) return std::unexpected("bracket " + std::string(group));
  const std::optional<i128> bracket_euros = bracket_tax(*bracket, rounded);
  const std::optional<i128> yearly_tax = bracket_euros ? cents_of_euros(*bracket_euros) : std::nullopt;
  if (!yearly_tax) return wage_tax_too_large();

  i128 general = 0, labour = 0, elderly = 0;
  if (credit) {
    auto ahk = tables.ahk.find(group);
    if (ahk == tables.ahk.end()) return std::unexpected("ahk " + std::string(group));
    const std::optional<i128> general_euros = tax_credit(ahk->second, rounded);
    const std::optional<i128> general_cents = general_euros ? cents_of_euros(*general_euros) : std::nullopt;
    if (!general_cents) return wage_tax_too_large();
    general = *general_cents;
    if (colour == "white") {
      auto ark = tables.ark.find(group);
      if (ark == tables.ark.end()) return std::unexpected("ark " + std::string(group));
      const std::optional<i128> labour_euros = labour_credit(ark->second, rounded);
      const std::optional<i128> labour_cents = labour_euros ? cents_of_euros(*labour_euros) : std::nullopt;
      if (!labour_cents) return wage_tax_too_large();
      labour = *labour_cents;
    }
    if (group != "young") {
      const std::optional<i128> elderly_euros = tax_credit(tables.ouk, rounded);
      const std::optional<i128> elderly_cents = elderly_euros ? cents_of_euros(*elderly_euros) : std::nullopt;
      if (!elderly_cents) return wage_tax_too_large();
      elderly = *elderly_cents;
    }
  }
  const i128 after_general = *yearly_tax - general - elderly;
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
    const std::optional<i128> from = cents_of_euros(it->annual_wage_from);
    if (from ? *from <= annual_wage : it->annual_wage_from < 0) {
      row = &*it;
      break;
    }
  }
  const i128 rate = std::max<i128>(0, credit ? row->rate_with + row->settlement : row->rate_without);
  const std::optional<i128> taxed = checked_mul(special_wage, rate);
  if (!taxed) return wage_tax_too_large();
  return floor_divide(*taxed, kWageTaxRateScale);
}

}  // namespace tarnivel

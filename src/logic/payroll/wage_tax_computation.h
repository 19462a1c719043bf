// The wage tax of one payslip by the tax authority's rules for automated payroll: the
// period's table wage is annualised with the period factor, rounded down to the table
// step, taxed by the year's brackets in whole euros, lowered by the tax credits, and the
// yearly tax divided back over the periods; the special wage (holiday pay and other
// special rewards) is taxed at the special-reward rate of the annual wage.
//
// Money is in cents, rates in units of 1/100 000 (WageTaxTables); a product of cents and
// a rate is in units of 1/10 000 000 euro. A table that lacks a key the computation asks
// for (a group, a colour) answers the missing key's text as the refusal; a figure that
// leaves the range on the way (a wage far beyond any real one) answers kWageTaxTooLarge.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "logic/payroll/wage_tax_tables.h"
#include "types/value.h"

namespace tarnivel {

inline constexpr std::string_view kWageTaxTooLarge = "too large";

// The quotient rounded toward minus infinity. REQUIRES: divisor > 0.
i128 floor_divide(i128 dividend, i128 divisor);

// "young", "aow46" or "aow45": the state-pension group of someone born in the month of
// `birth_date` for a period starting on `period_start` (none: "young"). The group
// changes from the month in which the state-pension age is reached.
std::string_view tax_group(const WageTaxTables& tables, std::optional<std::int32_t> birth_date,
                           std::int32_t period_start);

struct TableTax {
  i128 tax = 0;            // cents per period
  i128 labour_credit = 0;  // the labour credit applied in the period, cents
  bool operator==(const TableTax&) const = default;
};

// The tax on the period's table wage. `colour` is "white" or "green" (the labour credit
// holds only in white); `credit` is whether the employee takes the wage-tax credit.
// REQUIRES: factor > 0.
std::expected<TableTax, std::string> table_tax_of_period(const WageTaxTables& tables, std::string_view group,
                                                         std::string_view colour, bool credit, i128 table_wage,
                                                         i128 factor);

// The tax on the period's special wage at the special-reward rate of the annual wage
// (cents a year). An annual wage below the first row's bound takes the first row.
std::expected<i128, std::string> special_tax_of_period(const WageTaxTables& tables, std::string_view group,
                                                       std::string_view colour, bool credit, i128 special_wage,
                                                       i128 annual_wage);

}  // namespace tarnivel

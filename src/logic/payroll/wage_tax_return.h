// The wage-tax return message of one payroll period: the tax authority's wage-return
// schema (root Loonaangifte, version "2.0"), one complete return (VolledigeAangifte) of
// the period built from the payslips of its counted runs.
//
// Shape, one line of UTF-8 without white space between elements:
//   Loonaangifte xmlns version="2.0"
//     Bericht: IdBer (wage-tax number + "-" + the period's end, 32 characters at most),
//              DatTdAanm (now, UTC, whole seconds), ContPers (the administration's name,
//              35), TelNr (its phone's digits and "+", 25), RelNr, GebrSwPakket
//     AdministratieveEenheid: LhNr, NmIP (the name, 200)
//       TijdvakAangifte: DatAanvTv, DatEindTv
//         VolledigeAangifte
//           CollectieveAangifte: 24 totals in whole euros (each sum rounded half away
//                                from zero), TotTeBet and TotGen (the rounded payable
//                                totals added)
//           InkomstenverhoudingInitieel per employee with a relation row, by employee
//           id: the relationship, the person, the codes of the income period and the
//           employee's figures with two decimals
// Texts are cut by characters first, then escaped (escape_xml).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "logic/payroll/payroll_tables.h"
#include "types/api_error.h"

namespace tarnivel {

class RowSource;

inline constexpr std::string_view kWageReturnNamespace = "http://xml.belastingdienst.nl/schemas/Loonaangifte/2026/01";

// Refusals: 404 "missing" (the period gone or without a start or end Date, no settings
// row 1, no `relation` or `contract` table); 400 "required" with column
// `wage_tax_number` (none, or empty) or `phone` (no digit and no "+").
std::expected<std::string, ApiError> write_wage_tax_return(const RowSource& source, const PayrollTables& tables,
                                                           std::uint64_t period);

}  // namespace tarnivel

// The yearly tables of the Dutch wage taxes and employee insurance premiums
// ("loonheffingen"), carried inside the program as one keyword text per calendar year.
//
// Text format: lines split at line feeds (a carriage return before the line feed is
// dropped); each line is trimmed of Unicode White_Space, and skipped when empty or when
// it starts with "#". The rest splits at runs of white space into words: the first is
// the keyword (exact, case-sensitive), the words after it are read as the keyword says;
// words beyond those are ignored.
//
//   step        euros                               sets step
//   lmax        euros                               sets lmax
//   factor      period count                        sets factor[period]
//   bracket     group euros percent euros           appends (bound, rate, tax_below)
//   ahk         group euros euros fraction          sets ahk[group]
//   ark         group 4 fractions, 4 euros, 3 euros sets ark[group]
//   ouk         euros euros fraction                sets ouk
//   aow         years months (signed 64-bit)        sets aow
//   bb          colour group euros percent percent percent
//                                                   appends a special-reward row
//   premium     name percent                        sets premium[name]
//   maximum     period cents                        sets maximum[period]
//   holiday_pay percent                             sets holiday_pay
//
// Number words are decimals as parse_decimal reads them, at the decimals of their kind,
// which are also the most they may carry; the value kept is the word times ten to that
// number: euros 0 (whole euros), cents 2, percent 3 and fraction 5 (both a rate in units
// of 1/100 000: "35.75" and "0.35750" are both 35750), count 0.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/value.h"

namespace tarnivel {

struct TaxBracket {
  i128 bound = 0;      // euros: the yearly wage above which the rate holds
  i128 rate = 0;       // 1/100 000
  i128 tax_below = 0;  // euros: the tax on the yearly wage up to the bound
  bool operator==(const TaxBracket&) const = default;
};

struct TaxCredit {
  i128 maximum = 0;           // euros
  i128 phase_out_from = 0;    // euros
  i128 phase_out_factor = 0;  // 1/100 000 per euro above phase_out_from
  bool operator==(const TaxCredit&) const = default;
};

// The labour credit of one group: four segment rates, four wage bounds and the credit
// reached at the first three bounds.
struct LabourCredit {
  i128 arko1 = 0, arko2 = 0, arko3 = 0, arka1 = 0;  // 1/100 000
  i128 arkg1 = 0, arkg2 = 0, arkg3 = 0, arkg4 = 0;  // euros
  i128 arkm1 = 0, arkm2 = 0, arkm3 = 0;             // euros
  bool operator==(const LabourCredit&) const = default;
};

struct SpecialRewardRow {
  i128 annual_wage_from = 0;  // euros
  i128 rate_without = 0;      // 1/100 000, without the wage-tax credit
  i128 rate_with = 0;         // 1/100 000, with the wage-tax credit
  i128 settlement = 0;        // 1/100 000, with the credit; may be negative
  bool operator==(const SpecialRewardRow&) const = default;
};

struct StatePensionAge {
  std::int64_t years = 0;
  std::int64_t months = 0;
  bool operator==(const StatePensionAge&) const = default;
};

// One year's tables. Groups: "young", "aow46", "aow45"; colours "white", "green";
// periods "month", "four_weeks", "week". A keyword the text lacks leaves zero or an
// empty map.
struct WageTaxTables {
  i128 step = 0;
  i128 lmax = 0;
  std::map<std::string, i128, std::less<>> factor;
  std::map<std::string, std::vector<TaxBracket>, std::less<>> bracket;
  std::map<std::string, TaxCredit, std::less<>> ahk;
  std::map<std::string, LabourCredit, std::less<>> ark;
  TaxCredit ouk;
  StatePensionAge aow;
  std::map<std::pair<std::string, std::string>, std::vector<SpecialRewardRow>, std::less<>> bb;
  std::map<std::string, i128, std::less<>> premium;
  std::map<std::string, i128, std::less<>> maximum;  // cents
  i128 holiday_pay = 0;
  bool operator==(const WageTaxTables&) const = default;
};

// Refusals: "loonheffingen: " + word + ": " + parse_decimal's reason; "loonheffingen: "
// + an unknown keyword; "aow: " + the integer's complaint; "loonheffingen: " + keyword +
// ": too few words".
std::expected<WageTaxTables, std::string> parse_wage_tax_tables(std::string_view text);

// The shipped tables of the calendar year; null when none ship for it. The texts are
// parsed once per process, at the first call; a shipped text that does not read stops
// that call (Stop) and the next call tries again.
const WageTaxTables* wage_tax_tables_of_year(std::int64_t year);

// The shipped texts, by year.
struct WageTaxText {
  std::int64_t year = 0;
  std::string_view text;
};
std::vector<WageTaxText> wage_tax_texts();

}  // namespace tarnivel

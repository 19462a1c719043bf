/*
 * Turns the keyword text of a year into a WageTaxTables and keeps the shipped years in one
 * process-wide map. parse_wage_tax_tables cuts the text into lines, words_of splits a line, and
 * read_line picks a branch by the first word and pulls the rest through a LineReader. The reader
 * remembers the first fault and a branch stores nothing once there is one, so a bad line ends the
 * parse with a message and no tables. The lookup by year runs that parse once and afterwards only
 * searches the map.
 */
#include "logic/payroll/wage_tax_tables.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <mutex>
#include <optional>

#include "types/decimal.h"
#include "types/identifiers.h"
#include "types/stop.h"

namespace tarnivel {
namespace {

// The value of a member is the number of decimals handed to parse_decimal, so number() needs no
// table of kinds. Euros and Count are both 0 and compare equal, so code cannot tell them apart by
// value.
enum class FieldKind : std::uint32_t { Euros = 0, Cents = 2, Percent = 3, Fraction = 5, Count = 0 };

// The words of a trimmed line, split at runs of Unicode White_Space.
std::vector<std::string_view> words_of(std::string_view line) {
  // The words are views into the text behind `line`, which has to outlive them.
  std::vector<std::string_view> words;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<std::int32_t>(line.size());
  std::int32_t i = 0;
  std::optional<std::int32_t> start;
  while (i < length) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT moves i past the character and gives a negative c for ill-formed UTF-8. Such bytes
    // count as part of a word, so they reach the number or keyword check instead of splitting the
    // line.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start) {
      // `at` is where the white space begins, not where it ends, so no byte of a multi-byte space
      // gets into the word.
      words.push_back(line.substr(*start, at - *start));
      start.reset();
    } else if (!space && !start) {
      start = at;
    }
  }
  // GCC 12 at -Os warns falsely that the optional's value may be used uninitialized; it
  // is read only after the check that it holds one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  if (start) words.push_back(line.substr(*start));
#pragma GCC diagnostic pop
  return words;
}

// Reads the words after the keyword in order; the first fault is kept.
class LineReader {
 public:
  // Keeps a reference to the vector, not a copy, so the words must live as long as the reader.
  // next_ starts at 1 because word 0 is the keyword.
  LineReader(std::string_view keyword, const std::vector<std::string_view>& words) : keyword_(keyword), words_(words) {}

  std::string_view word() {
    if (next_ >= words_.size()) {
      fail("loonheffingen: " + std::string(keyword_) + ": too few words");
      return {};
    }
    return words_[next_++];
  }
  // Gives 0 after any fault, including one from an earlier word. That 0 is no value: the caller
  // has to look at `fault` before storing it.
  i128 number(FieldKind kind) {
    std::string_view text = word();
    if (fault) return 0;
    const auto decimals = static_cast<std::uint32_t>(kind);
    auto value = parse_decimal(text, decimals, decimals);
    if (!value) {
      fail("loonheffingen: " + std::string(text) + ": " + value.error());
      return 0;
    }
    return *value;
  }
  std::int64_t whole() {
    std::string_view text = word();
    if (fault) return 0;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so comparing `end` is what
    // refuses "67x". A leading minus is read.
    if (error != std::errc() || end != text.data() + text.size() || text.starts_with('+')) {
      fail("aow: " + std::string(text) + " is not a whole number within 64 bits");
      return 0;
    }
    return value;
  }

  std::optional<std::string> fault;

 private:
  void fail(std::string message) {
    if (!fault) fault = std::move(message);
  }
  std::string_view keyword_;
  const std::vector<std::string_view>& words_;
  std::size_t next_ = 1;
};

// Needs at least one word, which the caller ensures by skipping empty lines. Values are read into
// locals first, so a faulty line changes no table. A repeated keyword replaces the earlier value,
// except bracket and bb, which add a row.
std::optional<std::string> read_line(WageTaxTables& tables, const std::vector<std::string_view>& words) {
  const std::string_view keyword = words.front();
  LineReader in(keyword, words);
  if (keyword == "step") {
    const i128 step = in.number(FieldKind::Euros);
    if (!in.fault) tables.step = step;
  } else if (keyword == "lmax") {
    const i128 lmax = in.number(FieldKind::Euros);
    if (!in.fault) tables.lmax = lmax;
  } else if (keyword == "factor") {
    std::string period(in.word());
    const i128 count = in.number(FieldKind::Count);
    if (!in.fault) tables.factor[period] = count;
  } else if (keyword == "bracket") {
    std::string group(in.word());
    TaxBracket row;
    row.bound = in.number(FieldKind::Euros);
    row.rate = in.number(FieldKind::Percent);
    row.tax_below = in.number(FieldKind::Euros);
    // Rows stay in the order of the text; nothing here sorts them or compares their bounds.
    if (!in.fault) tables.bracket[group].push_back(row);
  } else if (keyword == "ahk") {
    std::string group(in.word());
    TaxCredit credit;
    credit.maximum = in.number(FieldKind::Euros);
    credit.phase_out_from = in.number(FieldKind::Euros);
    credit.phase_out_factor = in.number(FieldKind::Fraction);
    if (!in.fault) tables.ahk[group] = credit;
  } else if (keyword == "ark") {
    std::string group(in.word());
    LabourCredit credit;
    // The order inside the braces is the order of the words in the text: the fourth fraction goes
    // to arka1, and only then come the bounds.
    for (i128* rate : {&credit.arko1, &credit.arko2, &credit.arko3, &credit.arka1}) *rate = in.number(FieldKind::Fraction);
    for (i128* bound : {&credit.arkg1, &credit.arkg2, &credit.arkg3, &credit.arkg4}) *bound = in.number(FieldKind::Euros);
    for (i128* reached : {&credit.arkm1, &credit.arkm2, &credit.arkm3}) *reached = in.number(FieldKind::Euros);
    if (!in.fault) tables.ark[group] = credit;
  } else if (keyword == "ouk") {
    TaxCredit credit;
    credit.maximum = in.number(FieldKind::Euros);
    credit.phase_out_from = in.number(FieldKind::Euros);
    credit.phase_out_factor = in.number(FieldKind::Fraction);
    if (!in.fault) tables.ouk = credit;
  } else if (keyword == "aow") {
    StatePensionAge age;
    age.years = in.whole();
    age.months = in.whole();
    if (!in.fault) tables.aow = age;
  } else if (keyword == "bb") {
    std::string colour(in.word());
    std::string group(in.word());
    SpecialRewardRow row;
    row.annual_wage_from = in.number(FieldKind::Euros);
    row.rate_without = in.number(FieldKind::Percent);
    row.rate_with = in.number(FieldKind::Percent);
    row.settlement = in.number(FieldKind::Percent);
    if (!in.fault) tables.bb[{colour, group}].push_back(row);
  } else if (keyword == "premium") {
    std::string name(in.word());
    const i128 rate = in.number(FieldKind::Percent);
    if (!in.fault) tables.premium[name] = rate;
  } else if (keyword == "maximum") {
    std::string period(in.word());
    const i128 cents = in.number(FieldKind::Cents);
    if (!in.fault) tables.maximum[period] = cents;
  } else if (keyword == "holiday_pay") {
    const i128 rate = in.number(FieldKind::Percent);
    if (!in.fault) tables.holiday_pay = rate;
  } else {
    return "loonheffingen: " + std::string(keyword);
  }
  return in.fault;
}

}  // namespace

std::expected<WageTaxTables, std::string> parse_wage_tax_tables(std::string_view text) {
  WageTaxTables tables;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    // Tested after trimming, so an indented "#" also marks a comment. Further along a line it is
    // an ordinary word.
    if (line.empty() || line.starts_with('#')) continue;
    if (auto fault = read_line(tables, words_of(line))) return std::unexpected(std::move(*fault));
  }
  return tables;
}

const WageTaxTables* wage_tax_tables_of_year(std::int64_t year) {
  // Built by the first lookup; a throwing build leaves the flag unset, so the next
  // lookup builds again.
  static std::once_flag built;
  // Filled only inside call_once and not changed afterwards, so returned pointers stay valid and
  // lookups read it without a lock.
  static std::map<std::int64_t, WageTaxTables> shipped;
  std::call_once(built, [] {
    // Collected in a local map so that a Stop halfway leaves `shipped` empty for the next attempt.
    std::map<std::int64_t, WageTaxTables> parsed;
    for (const WageTaxText& entry : wage_tax_texts()) {
      auto tables = parse_wage_tax_tables(entry.text);
      if (!tables) throw Stop("the wage-tax tables of " + std::to_string(entry.year) + ": " + tables.error());
      parsed[entry.year] = std::move(*tables);
    }
    shipped = std::move(parsed);
  });
  auto found = shipped.find(year);
  return found == shipped.end() ? nullptr : &found->second;
}

}  // namespace tarnivel

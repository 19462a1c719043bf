/*
 * Turns the embedded list texts into hash sets and maps and answers membership questions from
 * them. An accessor supplies a list's text, for_each_entry hands its cleaned lines to the parser
 * for that format, and a load function keeps the result in a static for later calls. The parsed
 * lists hold views, so the texts have to outlive them. The EU member states have no text of their
 * own: they are derived from the VAT prefixes.
 */
#include "types/reference_lists.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cstdint>
#include <optional>

#include "types/identifiers.h"
#include "types/stop.h"

// Declared outside the namespace, so the definitions must be at global scope too. The statics
// below keep views into the returned bytes, which must therefore stay in place until the process
// ends.
std::string_view tarnivel_embedded_countries();
std::string_view tarnivel_embedded_currencies();
std::string_view tarnivel_embedded_languages();
std::string_view tarnivel_embedded_units();
std::string_view tarnivel_embedded_eas();
std::string_view tarnivel_embedded_vat();
std::string_view tarnivel_embedded_sidecodes();

namespace tarnivel {
namespace {

// Calls `each` with every line that holds an entry.
template <typename F>
void for_each_entry(std::string_view text, F each) {
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    // Without a further LF, lf is npos and the whole rest is taken, so a last line with no line
    // end still counts.
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    // Tested after trimming, so an indented "#" also starts a comment.
    if (line.empty() || line.front() == '#') continue;
    each(line);
  }
}

// Splits a line at its first space into the two fields, or stops with `message`.
std::pair<std::string_view, std::string_view> split_first_space(std::string_view line,
                                                                const char* message) {
  // Only the first space separates. Any later one stays in the second field, which is how the
  // "forbidden" line keeps its whole word list in one piece.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) throw Stop(message);
  return {line.substr(0, space), line.substr(space + 1)};
}

// Words separated by white space, as views into `text`.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  // Byte offset where the current word began, or -1 between words.
  std::int32_t word_start = -1;
  while (i < length) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // An ill-formed sequence gives a negative c and counts as part of a word.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && word_start >= 0) {
      words.push_back(text.substr(word_start, at - word_start));
      word_start = -1;
    } else if (!space && word_start < 0) {
      word_start = at;
    }
  }
  // The last word has no white space behind it to close it in the loop.
  if (word_start >= 0) words.push_back(text.substr(word_start));
  return words;
}

// Accepts text that is a number from end to end. from_chars takes no plus sign, so one is removed
// first: "+8" gives 8, while "", "8a", "-8" and 4294967296 give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<void, std::string> refuse_unless(bool ok, const char* message) {
  if (ok) return {};
  return std::unexpected(std::string(message));
}

}  // namespace

Countries parse_countries(std::string_view text) {
  Countries countries;
  for_each_entry(text, [&](std::string_view line) {
    const auto [alpha2, numeric] = split_first_space(line, "countries.txt: a code and its number");
    countries.numeric_by_alpha2.emplace(alpha2, numeric);
    countries.numerics.insert(numeric);
  });
  return countries;
}

VatStructures parse_vat_structures(std::string_view text) {
  VatStructures vat;
  for_each_entry(text, [&](std::string_view line) {
    const auto [prefix, structure] = split_first_space(line, "vat.txt: a prefix and a structure");
    // The first line for a prefix creates its empty list, and later lines for it append, which
    // keeps file order.
    vat[prefix].push_back(structure);
  });
  return vat;
}

Sidecodes parse_sidecodes(std::string_view text) {
  Sidecodes sidecodes;
  for_each_entry(text, [&](std::string_view line) {
    const auto [first, rest] = split_first_space(line, "sidecodes.txt: two fields");
    // Tested before the number is parsed, as the word would otherwise stop the load. The return
    // leaves only the lambda, so reading goes on with the next line, and several such lines add
    // up.
    if (first == "forbidden") {
      for (std::string_view word : split_white_space(rest)) sidecodes.forbidden.insert(word);
      return;
    }
    const std::optional<std::uint32_t> number = parse_u32(first);
    if (!number) throw Stop("sidecodes.txt: a number");
    Sidecode code;
    code.number = *number;
    std::string_view shape = rest;
    // Cuts the shape at each dash: "9-XXX-99" gives the groups 9, XXX and 99. The piece behind the
    // last dash is stored before the loop ends, so a shape without a dash is one group.
    for (;;) {
      const std::size_t dash = shape.find('-');
      code.groups.push_back(shape.substr(0, dash));
      if (dash == std::string_view::npos) break;
      shape.remove_prefix(dash + 1);
    }
    sidecodes.codes.push_back(std::move(code));
  });
  return sidecodes;
}

// The whole trimmed line is the code; a repeated line changes nothing.
CodeSet load_code_list(std::string_view text) {
  CodeSet codes;
  for_each_entry(text, [&](std::string_view line) { codes.insert(line); });
  return codes;
}

CodeSet eu_member_states_of(const VatStructures& vat) {
  CodeSet states;
  for (const auto& [prefix, structures] : vat) {
    // XI is the VAT prefix for Northern Ireland, which is not a member state.
    if (prefix == "XI") continue;
    // VAT numbers use EL for Greece where ISO 3166-1 has GR. The literal has static storage, so
    // its view stays valid like the others.
    states.insert(prefix == "EL" ? std::string_view("GR") : prefix);
  }
  return states;
}

// Function-local statics give each list its own one-time initialisation: concurrent
// first users wait for the one build.
const Countries& load_countries() {
  // If parsing throws Stop, the static stays uninitialised and the next call tries again.
  static const Countries countries = parse_countries(tarnivel_embedded_countries());
  return countries;
}

const VatStructures& load_vat_structures() {
  static const VatStructures vat = parse_vat_structures(tarnivel_embedded_vat());
  return vat;
}

const Sidecodes& load_sidecodes() {
  static const Sidecodes sidecodes = parse_sidecodes(tarnivel_embedded_sidecodes());
  return sidecodes;
}

const CodeSet& currency_codes() {
  static const CodeSet codes = load_code_list(tarnivel_embedded_currencies());
  return codes;
}

const CodeSet& language_codes() {
  static const CodeSet codes = load_code_list(tarnivel_embedded_languages());
  return codes;
}

const CodeSet& unit_codes() {
  static const CodeSet codes = load_code_list(tarnivel_embedded_units());
  return codes;
}

const CodeSet& eas_codes() {
  static const CodeSet codes = load_code_list(tarnivel_embedded_eas());
  return codes;
}

const CodeSet& load_eu_member_states() {
  // Initialises the VAT list inside this initialisation. The dependency must stay one way: a call
  // back from there would re-enter a static still being built.
  static const CodeSet states = eu_member_states_of(load_vat_structures());
  return states;
}

// Here and in the checks below the code is compared byte for byte, so a caller that accepts other
// case or surrounding spaces must normalise first.
std::expected<void, std::string> is_currency_code(std::string_view code) {
  return refuse_unless(currency_codes().contains(code), "not a currency code of ISO 4217");
}

std::expected<void, std::string> is_country_code(std::string_view code) {
  // Looks at the two-letter keys only; numeric codes are kept apart in numerics.
  return refuse_unless(load_countries().numeric_by_alpha2.contains(code),
                       "not a country code of ISO 3166-1");
}

std::expected<void, std::string> is_language_code(std::string_view code) {
  return refuse_unless(language_codes().contains(code), "not a language code of ISO 639-1");
}

std::expected<void, std::string> is_unit_code(std::string_view code) {
  return refuse_unless(unit_codes().contains(code),
                       "not a unit code of UNECE Recommendation 20 or 21");
}

}  // namespace tarnivel

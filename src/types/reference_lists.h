// The code lists that identifier checks consult, embedded in the executable.
//
// Every list is UTF-8 text with CR LF line ends, read line by line: the text is split
// at each LF, a CR before it is dropped, and the line is trimmed of white space at
// both ends; empty lines and lines that begin with "#" are skipped.
//
//   countries.txt   "NL 528": ISO 3166-1 alpha-2 code, one space, numeric code
//   vat.txt         "BE 0999999999": VIES prefix, one space, one structure of the
//                   rest of a VAT number (several lines for one prefix keep file order)
//   sidecodes.txt   "8 9-XXX-99": sidecode number, one space, shape; or
//                   "forbidden GVD KKK ...": letter combinations not issued
//   currencies.txt, languages.txt, units.txt, eas.txt: one code a line
//
// Each list is parsed once, on first use, under its own one-time initialisation, and
// then read without locks by every thread. The parsed lists are views into the
// embedded bytes; nothing is copied. Embedded data that do not read throw Stop.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarnivel {

using CodeSet = std::unordered_set<std::string_view>;

struct Countries {
  std::unordered_map<std::string_view, std::string_view> numeric_by_alpha2;
  CodeSet numerics;  // the values of numeric_by_alpha2
};

// Prefix -> structures in file order. In a structure 9 is a digit, L a letter, X a
// letter or digit, S a letter, digit, "+" or "*"; any other character stands for itself.
using VatStructures = std::unordered_map<std::string_view, std::vector<std::string_view>>;

struct Sidecode {
  std::uint32_t number = 0;
  std::vector<std::string_view> groups;  // the parts of the shape between the dashes
};

struct Sidecodes {
  std::vector<Sidecode> codes;  // file order
  CodeSet forbidden;
};

// The lists as the server carries them. Each builds on first use; the EU set builds
// the VAT structures first.
const Countries& load_countries();
const VatStructures& load_vat_structures();
const Sidecodes& load_sidecodes();
const CodeSet& currency_codes();
const CodeSet& language_codes();
const CodeSet& unit_codes();
const CodeSet& eas_codes();
// The prefixes of the VAT structures without XI and with GR for EL.
const CodeSet& load_eu_member_states();

// Parsers over a list's text. The result holds views into `text`: REQUIRES that
// `text` outlive it. A malformed line throws Stop with the list's message.
Countries parse_countries(std::string_view text);
VatStructures parse_vat_structures(std::string_view text);
Sidecodes parse_sidecodes(std::string_view text);
CodeSet load_code_list(std::string_view text);
CodeSet eu_member_states_of(const VatStructures& vat);

// Exact look-ups; each refuses with its fixed message.
std::expected<void, std::string> is_currency_code(std::string_view code);
std::expected<void, std::string> is_country_code(std::string_view code);
std::expected<void, std::string> is_language_code(std::string_view code);
std::expected<void, std::string> is_unit_code(std::string_view code);

}  // namespace tarnivel

// Checked identifier kinds: IBANs, citizen service numbers, VAT numbers, postcodes,
// e-mail addresses, currency codes and the like.
//
// The kinds are described by the embedded identifiers.json, one JSON object whose
// members keep their order: the member "_" holds a note and is skipped; every other
// member is a kind's name with an object {"fold": word, "pattern": regex}. The fold
// word is one of "upper", "digits", "lower", "none". The pattern is Perl-style, with
// \s any Unicode white space and ^ and $ anchoring the whole text.
//
// The kind table is built once, on first use, and then shared read-only by every
// thread for the life of the process; embedded data that do not read throw Stop.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivel {

enum class Fold : std::uint8_t {
  Upper,   // drop White_Space, "-" and "." anywhere; full Unicode upper case
  Digits,  // keep the ASCII digits alone
  Lower,   // trim White_Space at both ends; full Unicode lower case
  None,    // trim White_Space at both ends
};

// A compiled pattern; matched from any number of threads at once.
class IdentifierPattern;

struct IdentifierKind {
  std::string name;
  std::shared_ptr<const IdentifierPattern> pattern;
  Fold fold = Fold::None;
};

// The kind table from the embedded identifiers.json, in file order.
std::span<const IdentifierKind> load_identifier_kinds();
// Builds a kind table from the text of an identifiers.json; throws Stop when it does
// not read.
std::vector<IdentifierKind> parse_identifier_kinds(std::string_view json_text);

// The first kind of exactly that name, or nullptr. The pointer lives for the process.
const IdentifierKind* find_identifier_kind(std::string_view name);

std::string fold_identifier(Fold fold, std::string_view text);

// Whether the whole text matches the kind's pattern.
bool matches_identifier_pattern(const IdentifierKind& kind, std::string_view text);

// Folds, encodes a domain name, matches the pattern and runs the kind's rules. Returns
// the text a Checked cell stores, or the refusal message ("not a Iban", ...).
std::expected<std::string, std::string> check_identifier(const IdentifierKind& kind,
                                                         std::string_view text);

// check_identifier for a kind named by the caller's code; REQUIRES the name to be in
// identifiers.json (else Stop "the type is in identifiers.json").
std::expected<std::string, std::string> check_identifier_named(std::string_view kind_name,
                                                               std::string_view text);

// The text without Unicode White_Space at either end. Bytes that are not UTF-8 count
// as text.
std::string_view trim_white_space(std::string_view text);

// The text after the UTF-8 byte order marks it starts with (none, one, or several, as
// office tools that add one to a file that has one leave it). Banks' exports and files
// saved from spreadsheets often begin with one; the readers of uploaded files start
// behind them.
std::string_view skip_byte_order_marks(std::string_view text);

}  // namespace tarnivel

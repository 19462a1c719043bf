// The rules a checked identifier meets after its pattern: check digits, code lists
// and the structures of national numbers; and the IDNA form of a domain name, made
// before its pattern. Every refusal is a short English message that the caller wraps.
//
// The rules index the text by the positions their kind's pattern guarantees: REQUIRES
// that the text matched its kind's pattern.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarnivel {

// The accepted text (unchanged, but for a PeppolId of scheme 9944, which is rewritten
// with its VAT number folded), or the refusal message. Kinds without a rule are
// accepted as they are.
std::expected<std::string, std::string> check_identifier_digits(std::string_view kind_name,
                                                                std::string text);

// Nine digits, not all zero, whose sum weighted 9, 8, ..., 2, -1 divides by 11.
bool check_eleven_test(std::string_view digits);
// The last digit is the GS1 check digit of the digits before it. REQUIRES non-empty.
bool check_gtin_digit(std::string_view digits);
// `rest` is a VAT number without its two-letter prefix.
bool match_vat_structure(std::string_view structure, std::string_view rest);
// The ISO 7064 MOD 97-10 remainder of digits and capitals (A = 10 ... Z = 35).
unsigned mod97_remainder(std::string_view text);

std::expected<void, std::string> check_transponder_code(std::string_view chip_number);
std::expected<void, std::string> check_vies_prefix(std::string_view eori);
std::expected<void, std::string> check_postcode_letters(std::string_view postcode);
std::expected<void, std::string> check_domain_name(std::size_t length);

// For DomainName: every label that is not all ASCII becomes "xn--" + its Punycode
// form. Every other kind's text is returned unchanged.
std::expected<std::string, std::string> encode_domain_name(std::string_view kind_name,
                                                           std::string text);

}  // namespace tarnivel

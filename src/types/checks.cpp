/*
 * Decides whether an identifier that already fits its kind's pattern also passes what a pattern
 * cannot express, such as weighted check digits and membership of a code list.
 * check_identifier_digits is the entry for this: it compares the kind name, runs the matching rule
 * and hands back the text or a short refusal. The longer rules hold the text by reference and move
 * it out on acceptance, so views into it are dead from then on. encode_domain_name belongs before
 * the pattern and yields the ASCII form whose length is checked afterwards.
 */
#include "types/checks.h"

#include <array>
#include <cstdint>

#include "types/decimal.h"
#include "types/identifiers.h"
#include "types/punycode.h"
#include "types/reference_lists.h"

namespace tarnivel {
namespace {

using Checked = std::expected<std::string, std::string>;

// ASCII capitals alone count, so a lower-case letter fails every rule built on this test; the text
// has to be folded to capitals beforehand.
bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }

// True for an empty text, which is why check_licence_plate tests its groups for emptiness first.
bool all_letters(std::string_view text) {
  for (char c : text) {
    if (!is_letter(c)) return false;
  }
  return true;
}

std::unexpected<std::string> refuse(std::string message) {
  return std::unexpected(std::move(message));
}

// Both take the text by reference and move it only once the verdict is in, so that a
// verdict computed from the text in the same call sees it whole.
Checked accept_if(std::string& text, bool ok, const char* message) {
  if (!ok) return refuse(message);
  // The parameter is a reference, so without std::move the text would be copied into the result.
  return std::move(text);
}

Checked accept_unless_refused(std::string& text, std::expected<void, std::string> verdict) {
  if (!verdict) return refuse(std::move(verdict.error()));
  return std::move(text);
}

bool is_country_alpha2(std::string_view code) {
  return load_countries().numeric_by_alpha2.contains(code);
}

Checked check_vat_number(std::string& text) {
  // The prefix and the rest are views into the text and stay usable until it is moved.
  // "NL123456789B01" splits into "NL" and the twelve characters "123456789B01". A text under two
  // characters would make substr(2) throw.
  const std::string_view prefix = std::string_view(text).substr(0, 2);
  const std::string_view rest = std::string_view(text).substr(2);
  if (prefix == "NL") {
    // Dutch numbers follow the tax authority's own structure, not the VIES line.
    return accept_if(text, match_vat_structure("999999999B99", rest),
                     "not a Dutch VAT number: NL, nine digits, B and two digits");
  }
  const VatStructures& vat = load_vat_structures();
  const auto structures = vat.find(prefix);
  if (structures == vat.end()) return refuse("not the prefix of an EU member state in VIES");
  // A prefix may have several structures; the first that fits accepts the number. By then the
  // match on the view is finished, so moving the text is sound.
  for (std::string_view structure : structures->second) {
    if (match_vat_structure(structure, rest)) return std::move(text);
  }
  return refuse("not the structure of a VAT number of " + std::string(prefix));
}

Checked check_peppol_id(std::string& text) {
  // The first colon splits the text, and later colons stay in the id: "0106:12345678" gives "0106"
  // and "12345678".
  const std::size_t colon = text.find(':');
  const std::string_view scheme = std::string_view(text).substr(0, colon);
  const std::string_view id = std::string_view(text).substr(colon + 1);
  // The list is checked before the special cases, so a scheme with no rule of its own below is
  // accepted on its membership alone.
  if (!eas_codes().contains(scheme)) {
    return refuse("not a scheme of the Electronic Address Scheme list");
  }
  if (scheme == "0106") {
    return accept_if(text, id.size() == 8 && all_digits(id),
                     "a KvK number in scheme 0106 has eight digits");
  }
  if (scheme == "0190") {
    return accept_if(text, id.size() == 20 && all_digits(id),
                     "an OIN in scheme 0190 has twenty digits");
  }
  if (scheme == "0088") {
    // check_gtin_digit takes digits of any length above zero, so the thirteen has to be enforced
    // here first.
    if (id.size() != 13 || !all_digits(id)) return refuse("a GLN in scheme 0088 has thirteen digits");
    return accept_if(text, check_gtin_digit(id), "the check digit of the GLN does not hold");
  }
  if (scheme == "9944") {
    // The VAT check may return another form than was sent, so the result is put together again
    // from the scheme and that form instead of moving the original text. A refusal of the VAT
    // number passes through unchanged.
    Checked vat = check_identifier_named("VatNumber", id);
    if (!vat) return vat;
    if (!vat->starts_with("NL")) return refuse("scheme 9944 takes a Dutch VAT number");
    return std::string(scheme) + ":" + *vat;
  }
  return std::move(text);
}

Checked check_licence_plate(std::string& text) {
  const Sidecodes& sidecodes = load_sidecodes();
  const Sidecode* found = nullptr;
  // Finds the first sidecode that fits, so the order of the list decides if two would. Groups are
  // joined without separators: XX, 99 and 99 become XX9999, which fits "GB1234" but not
  // "GB-12-34". A shape character other than X or 9 fits nothing.
  for (const Sidecode& code : sidecodes.codes) {
    std::string shape;
    for (std::string_view group : code.groups) shape.append(group);
    if (shape.size() != text.size()) continue;
    bool fits = true;
    for (std::size_t i = 0; i < shape.size() && fits; ++i) {
      fits = (shape[i] == 'X' && is_letter(text[i])) || (shape[i] == '9' && is_digit(text[i]));
    }
    if (fits) {
      found = &code;
      break;
    }
  }
  if (found == nullptr) return refuse("not a kenteken: it has no sidecode of the RDW");

  // Sidecodes 1 to 3 refuse just C and Q; higher ones also refuse the vowels A, E, I, O and U. The
  // single exception is an O in first place under sidecode 4.
  const bool early = found->number <= 3;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    bool refused = false;
    if (early) {
      refused = c == 'C' || c == 'Q';
    } else {
      refused = c == 'A' || c == 'C' || c == 'E' || c == 'I' || c == 'O' || c == 'Q' || c == 'U';
      if (c == 'O' && i == 0 && found->number == 4) refused = false;
    }
    if (refused) return refuse(std::string("the RDW does not issue the letter ") + c + " in this kenteken");
  }

  std::size_t at = 0;
  // Walks the text in step with the groups of the sidecode found, whose lengths add up to the
  // text's length. The offset moves on before the skip, or the letters after a digit group would
  // be read from the wrong place.
  for (std::string_view shape_group : found->groups) {
    const std::string_view group = std::string_view(text).substr(at, shape_group.size());
    at += shape_group.size();
    if (group.empty() || !all_letters(group)) continue;
    // A group is refused when it stands in the forbidden list as a whole, or when it has three
    // letters with SS or SD at either end. "SSB" and "BSD" fall under the second rule, "BSB" does
    // not.
    const bool forbidden =
        sidecodes.forbidden.contains(group) ||
        (group.size() == 3 && (group.starts_with("SS") || group.starts_with("SD") ||
                               group.ends_with("SS") || group.ends_with("SD")));
    if (forbidden) return refuse("the RDW does not issue the letters " + std::string(group));
  }
  return std::move(text);
}

Checked check_barcode(std::string& text) {
  const std::size_t n = text.size();
  // Only 8, 12, 13 or 14 characters that are all digits are held to a check digit. Other barcodes
  // are accepted as they are, including thirteen characters with a letter among them.
  const bool gtin = (n == 8 || n == 12 || n == 13 || n == 14) && all_digits(text);
  if (gtin && !check_gtin_digit(text)) return refuse("the check digit of the GTIN does not hold");
  return std::move(text);
}

Checked check_payment_reference(std::string& text) {
  if (text.starts_with("RF")) {
    // The letters RF and the check digits move to the end before the remainder is taken.
    // "RF18539007547034" becomes "539007547034RF18", whose remainder is 1, so it is accepted.
    const std::string moved = text.substr(4) + text.substr(0, 4);
    return accept_if(text, mod97_remainder(moved) == 1,
                     "the check digits of the creditor reference do not hold");
  }
  // Sixteen digits: the first is the check digit of the fifteen after it.
  static constexpr std::array<int, 10> kWeights = {2, 4, 8, 5, 10, 9, 7, 3, 6, 1};
  int sum = 0;
  // Runs from the last digit towards the front and stops before text[0], the check digit. The ten
  // weights start again after ten digits, so the eleventh digit from the right weighs 2 again.
  for (std::size_t i = 0; i < 15; ++i) {
    const char digit = text[text.size() - 1 - i];
    sum += (digit - '0') * kWeights[i % kWeights.size()];
  }
  const int r = sum % 11;
  // A remainder of 1 would give 10, which is no single digit, so it maps to 1. For
  // "9000000000000001" the sum is 1 * 2 = 2 and 11 - 2 = 9 equals the first digit.
  const int expected = r == 0 ? 0 : r == 1 ? 1 : 11 - r;
  return accept_if(text, text[0] - '0' == expected,
                   "the check digit of the payment reference does not hold");
}

Checked check_creditor_id(std::string& text) {
  // The creditor's business code (characters 5 to 7) takes no part in the check.
  const std::string moved = text.substr(7) + text.substr(0, 2) + text.substr(2, 2);
  // "DE98ZZZ09999999999" is checked as "09999999999DE98", whose remainder is 1. Another business
  // code in place of ZZZ gives the same verdict.
  return accept_if(text, mod97_remainder(moved) == 1,
                   "the check digits of the creditor identifier do not hold");
}

Checked check_hs_code(std::string& text) {
  // The first two digits are the chapter, so "00" and "77" are refused at any length. "980000" is
  // refused for its six digits, while "98000000" passes.
  const int chapter = (text[0] - '0') * 10 + (text[1] - '0');
  if (chapter == 0 || chapter == 77) return refuse("not a chapter of the Harmonized System");
  if ((chapter == 98 || chapter == 99) && text.size() == 6) {
    return refuse("chapters 98 and 99 take eight or ten digits");
  }
  return std::move(text);
}

}  // namespace

// Takes the remainder as it goes, so the value stays at or below 96 * 100 + 35 and a long text
// cannot overflow. A letter counts as two decimal digits and so shifts by 100: "A1" gives 10, then
// 101 % 97 = 4. Other characters are skipped without a sign to the caller.
unsigned mod97_remainder(std::string_view text) {
  unsigned remainder = 0;
  for (char c : text) {
    if (is_digit(c)) {
      remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % 97;
    } else if (is_letter(c)) {
      remainder = (remainder * 100 + static_cast<unsigned>(c - 'A' + 10)) % 97;
    }
  }
  return remainder;
}

bool check_eleven_test(std::string_view digits) {
  if (digits.size() != 9 || !all_digits(digits)) return false;
  // Nine zeros have the sum 0, which divides by 11, so they need a refusal of their own.
  if (digits == "000000000") return false;
  static constexpr std::array<int, 9> kWeights = {9, 8, 7, 6, 5, 4, 3, 2, -1};
  int sum = 0;
  for (std::size_t i = 0; i < 9; ++i) sum += (digits[i] - '0') * kWeights[i];
  // For "123456782" the first eight digits give 156, less 2 is 154, which is 14 * 11. The sum can
  // be negative, as for "000000009", but the comparison with zero holds for negative remainders
  // too.
  return sum % 11 == 0;
}

bool check_gtin_digit(std::string_view digits) {
  if (digits.empty() || !all_digits(digits)) return false;
  int sum = 0;
  int weight = 3;
  // Starts beside the check digit with weight 3 and alternates leftwards, so one loop serves all
  // lengths. "12345670" sums to 60, which asks for 0. A single digit skips the loop and passes
  // only as "0".
  for (std::size_t i = digits.size() - 1; i-- > 0;) {
    sum += (digits[i] - '0') * weight;
    weight = weight == 3 ? 1 : 3;
  }
  const int r = sum % 10;
  return digits.back() - '0' == (r == 0 ? 0 : 10 - r);
}

bool match_vat_structure(std::string_view structure, std::string_view rest) {
  if (structure.size() != rest.size()) return false;
  for (std::size_t i = 0; i < structure.size(); ++i) {
    const char c = rest[i];
    bool ok = false;
    // In a structure, 9, L, X and S stand for classes of characters and anything else for itself.
    // The B in "999999999B99" therefore has to appear literally.
    switch (structure[i]) {
      case '9': ok = is_digit(c); break;
      case 'L': ok = is_letter(c); break;
      case 'X': ok = is_letter(c) || is_digit(c); break;
      case 'S': ok = is_letter(c) || is_digit(c) || c == '+' || c == '*'; break;
      default: ok = c == structure[i]; break;
    }
    if (!ok) return false;
  }
  return true;
}

std::expected<void, std::string> check_transponder_code(std::string_view chip_number) {
  const std::string_view code = chip_number.substr(0, 3);
  // The order matters: 999 gets its own message, then 900 to 998 pass without a country lookup.
  // Comparing as text agrees with comparing as numbers because the pattern guarantees three
  // digits.
  if (code == "999") return std::unexpected(std::string("999 is the code of test transponders"));
  if (code >= "900" && code <= "998") return {};  // manufacturers
  if (load_countries().numerics.contains(code)) return {};
  return std::unexpected(std::string("the first three digits are no country or manufacturer code"));
}

std::expected<void, std::string> check_vies_prefix(std::string_view eori) {
  if (load_eu_member_states().contains(eori.substr(0, 2))) return {};
  return std::unexpected(std::string("the first two letters are not an EU member state"));
}

std::expected<void, std::string> check_postcode_letters(std::string_view postcode) {
  // Needs at least two characters; with fewer the subtraction wraps round and substr throws.
  const std::string_view letters = postcode.substr(postcode.size() - 2);
  if (letters == "SA" || letters == "SD" || letters == "SS") {
    return std::unexpected(std::string("the letters SA, SD and SS are not issued"));
  }
  return {};
}

std::expected<void, std::string> check_domain_name(std::size_t length) {
  // Counts the text as handed in, so for a domain name already encoded the added "xn--" characters
  // count towards the 253.
  if (length <= 253) return {};
  return std::unexpected(std::string("a domain name is at most 253 characters"));
}

std::expected<std::string, std::string> encode_domain_name(std::string_view kind_name,
                                                           std::string text) {
  if (kind_name != "DomainName") return text;
  std::string encoded;
  encoded.reserve(text.size());
  std::string_view rest = text;
  // Handles one label per round and copies the dots, so empty labels, such as the one after a
  // trailing dot, survive for the pattern to judge. "münchen.de" becomes "xn--mnchen-3ya.de".
  for (;;) {
    const std::size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    bool ascii = true;
    for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      encoded.append(label);
    } else {
      std::expected<std::string, std::string> punycode = encode_punycode_label(label);
      if (!punycode) return std::unexpected(std::move(punycode.error()));
      encoded.append("xn--").append(*punycode);
    }
    // Has to come before remove_prefix: npos + 1 is 0, which would remove nothing and repeat the
    // last label without end.
    if (dot == std::string_view::npos) break;
    encoded.push_back('.');
    rest.remove_prefix(dot + 1);
  }
  return encoded;
}

std::expected<std::string, std::string> check_identifier_digits(std::string_view kind_name,
                                                                std::string text) {
  const std::string_view k = kind_name;
  if (k == "Iban") {
    // The country and check digits move behind the account part, the order in which a valid Iban
    // leaves remainder 1.
    const std::string moved = text.substr(4) + text.substr(0, 4);
    return accept_if(text, mod97_remainder(moved) == 1,
                     "the check digits of the Iban do not hold");
  }
  if (k == "Bic") {
    return accept_if(text, is_country_alpha2(std::string_view(text).substr(4, 2)),
                     "the country of the Bic is not a country code of ISO 3166-1");
  }
  if (k == "Bsn") {
    return accept_if(text, check_eleven_test(text), "the check digit of the Bsn does not hold");
  }
  if (k == "Rsin") {
    return accept_if(text, check_eleven_test(text), "the check digit of the Rsin does not hold");
  }
  if (k == "VatNumber") return check_vat_number(text);
  if (k == "PeppolId") return check_peppol_id(text);
  if (k == "LicencePlate") return check_licence_plate(text);
  if (k == "Barcode") return check_barcode(text);
  if (k == "WageTaxNumber") {
    // The eleven test wants exactly nine digits, so the characters after them are cut off and play
    // no part in the verdict.
    return accept_if(text, check_eleven_test(std::string_view(text).substr(0, 9)),
                     "the check digit of the wage tax number does not hold");
  }
  if (k == "PaymentReference") return check_payment_reference(text);
  if (k == "CreditorId") return check_creditor_id(text);
  if (k == "HsCode") return check_hs_code(text);
  if (k == "ChipNumber") {
    auto verdict = check_transponder_code(text);
    return accept_unless_refused(text, std::move(verdict));
  }
  if (k == "PetPassport") {
    return accept_if(text, is_country_alpha2(std::string_view(text).substr(0, 2)),
                     "the country of the pet passport is not a country code of ISO 3166-1");
  }
  if (k == "Eori") {
    auto verdict = check_vies_prefix(text);
    return accept_unless_refused(text, std::move(verdict));
  }
  if (k == "Postcode") {
    auto verdict = check_postcode_letters(text);
    return accept_unless_refused(text, std::move(verdict));
  }
  if (k == "Currency" || k == "Country" || k == "Language" || k == "UnitCode") {
    auto verdict = k == "Currency" ? is_currency_code(text)
                   : k == "Country" ? is_country_code(text)
                   : k == "Language" ? is_language_code(text)
                                     : is_unit_code(text);
    return accept_unless_refused(text, std::move(verdict));
  }
  if (k == "DomainName") {
    auto verdict = check_domain_name(text.size());
    return accept_unless_refused(text, std::move(verdict));
  }
  return text;
}

}  // namespace tarnivel

/*
 * Pins the rules that identifiers must meet beyond their pattern: check digits, country and scheme
 * codes, letter combinations and lengths. The first tests call the small algorithms directly, such
 * as the eleven test, the GTIN digit and the remainder modulo 97. Later ones mostly go through
 * check_identifier_digits, which picks the rule by the name of the kind. Two helpers turn its
 * outcome, or that of a check without a result text, into one string, so a table can state the
 * accepted text or the exact message of a refusal.
 */
#include "types/checks.h"

#include <gtest/gtest.h>

#include <string>

#include "types/identifiers.h"

namespace tarnivel::checks_test {
namespace {

// "ok <text>" or "refused <message>" for a text that already matched its pattern.
std::string rule(std::string_view kind, std::string text) {
  // The result carries its own text, which can differ from what went in: for PeppolId,
  // "9944:nl.806053449.b01" comes back as "9944:NL806053449B01". Printing *result rather than the
  // input lets the tables see that.
  auto result = check_identifier_digits(kind, std::move(text));
  return result ? "ok " + *result : "refused " + result.error();
}

// Counterpart of rule() for checks that return no text, so success is a bare "ok".
std::string verdict(std::expected<void, std::string> result) {
  return result ? "ok" : "refused " + result.error();
}

TEST(ChecksElevenTest, Vectors) {
  // The vectors fit the weights 9 down to 2 and then -1 for the last digit, with a sum divisible
  // by 11. For 111222333 the sum is 9 + 8 + 7 + 12 + 10 + 8 + 9 + 6 - 3 = 66, which passes; ending
  // in 4 makes it 65, which fails. Texts of eight or ten digits, with a letter, or empty are
  // refused as well.
  const std::pair<const char*, bool> cases[] = {
      {"111222333", true},  {"123456782", true},  {"999999990", true},
      {"111222334", false}, {"000000000", false},  // the sum is 0, yet all zeros fail
      {"000000009", false},  // a negative sum
      {"002000000", false}, {"11122233", false},  {"1112223333", false},
      {"11122233a", false}, {"", false},
  };
  for (const auto& [digits, ok] : cases) EXPECT_EQ(check_eleven_test(digits), ok) << digits;
}

TEST(ChecksGtinDigit, Vectors) {
  // The weights 3, 1, 3 and so on run from the right, starting next to the check digit, so one
  // rule serves the different lengths. For 73513537 the sum is 9 + 5 + 9 + 1 + 15 + 3 + 21 = 63,
  // and 7 more makes a multiple of ten. A lone "0" passes, which shows that this function leaves
  // the length to its callers.
  const std::pair<const char*, bool> cases[] = {
      {"4006381333931", true},   // GTIN-13
      {"73513537", true},        // GTIN-8
      {"036000291452", true},    // GTIN-12
      {"10614141000415", true},  // GTIN-14
      {"8712345678906", true},   {"0", true}, {"4006381333932", false},
      {"8710398500019", false},  {"73513538", false},
  };
  for (const auto& [digits, ok] : cases) EXPECT_EQ(check_gtin_digit(digits), ok) << digits;
}

TEST(ChecksMod97, IbanAndCreditorReferenceVectors) {
  // The inputs are already rearranged: the first four characters, country and check digits, stand
  // at the end, as NL91ABNA0417164300 does here. Letters count as two digits, A as 10 up to Z as
  // 35, and a valid number leaves remainder 1.
  EXPECT_EQ(mod97_remainder("ABNA0417164300NL91"), 1u);
  EXPECT_EQ(mod97_remainder("WEST12345698765432GB82"), 1u);
  EXPECT_EQ(mod97_remainder("370400440532013000DE89"), 1u);
  EXPECT_EQ(mod97_remainder("539007547034BE68"), 1u);
  // The last account digit is one higher than in the first vector. Six digits follow it once NL91
  // is written as 232191, so the remainder grows by 10^6 mod 97 = 27, from 1 to 28.
  EXPECT_EQ(mod97_remainder("ABNA0417164301NL91"), 28u);
  EXPECT_EQ(mod97_remainder("539007547034RF18"), 1u);
  EXPECT_EQ(mod97_remainder("2348231RF71"), 1u);
  // Check digits 19 instead of 18 add one to the whole number, and so one to the remainder.
  EXPECT_EQ(mod97_remainder("539007547034RF19"), 2u);
}

TEST(ChecksIban, CheckDigits) {
  // Here the text is in its written order, so the rule itself has to move the first four
  // characters to the end before taking the remainder.
  EXPECT_EQ(rule("Iban", "NL91ABNA0417164300"), "ok NL91ABNA0417164300");
  EXPECT_EQ(rule("Iban", "DE89370400440532013000"), "ok DE89370400440532013000");
  EXPECT_EQ(rule("Iban", "BE68539007547034"), "ok BE68539007547034");
  EXPECT_EQ(rule("Iban", "DE89370400440532013001"), "refused the check digits of the Iban do not hold");
  EXPECT_EQ(rule("Iban", "NL19ABNA0417164300"), "refused the check digits of the Iban do not hold");
}

TEST(ChecksPaymentReference, CreditorReferenceAndDutchReference) {
  // A text starting with RF takes the modulo 97 rule, where zeros after the check digits change
  // nothing. The sixteen-digit form carries its check digit in front. In 9000000000000001 the last
  // digit has weight 2, so the sum is 2 and 11 - 2 gives the leading 9; the same number with an 8
  // in front is refused.
  const std::pair<const char*, const char*> cases[] = {
      {"RF18539007547034", "ok RF18539007547034"},
      {"RF18000000000539007547034", "ok RF18000000000539007547034"},
      {"RF712348231", "ok RF712348231"},
      {"RF19539007547034", "refused the check digits of the creditor reference do not hold"},
      // sum remainder 0 gives check digit 0, 1 gives 1, r gives 11 - r
      {"0123456789012345", "ok 0123456789012345"},
      {"9000000000000001", "ok 9000000000000001"},
      {"8000000012345678", "ok 8000000012345678"},
      {"9987654321098765", "ok 9987654321098765"},
      {"1123456789012345", "refused the check digit of the payment reference does not hold"},
      {"8000000000000001", "refused the check digit of the payment reference does not hold"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(rule("PaymentReference", text), expected);
}

TEST(ChecksCreditorId, LeavesTheBusinessCodeOut) {
  EXPECT_EQ(rule("CreditorId", "DE98ZZZ09999999999"), "ok DE98ZZZ09999999999");
  EXPECT_EQ(rule("CreditorId", "NL69ZZZ123456780000"), "ok NL69ZZZ123456780000");
  // The same check digits 69 hold for ABC as for ZZZ, since the three characters after them do not
  // enter the remainder.
  EXPECT_EQ(rule("CreditorId", "NL69ABC123456780000"), "ok NL69ABC123456780000");
  EXPECT_EQ(rule("CreditorId", "NL68ZZZ123456780000"),
            "refused the check digits of the creditor identifier do not hold");
}

TEST(ChecksVat, StructureMatching) {
  // In a structure, 9 stands for a digit and L for a letter, X takes a letter or a digit, and S
  // also takes + and *. Characters such as the B here or GD below stand for themselves. The
  // lengths must be equal, so one digit short is refused, and an empty text matches an empty
  // structure.
  EXPECT_TRUE(match_vat_structure("999999999B99", "806053449B01"));
  EXPECT_FALSE(match_vat_structure("999999999B99", "806053449A01"));
  EXPECT_FALSE(match_vat_structure("999999999B99", "806053449B0"));
  EXPECT_TRUE(match_vat_structure("L9999999X", "A1234567B"));
  EXPECT_TRUE(match_vat_structure("L9999999X", "A12345678"));
  EXPECT_FALSE(match_vat_structure("L9999999X", "112345678"));
  EXPECT_TRUE(match_vat_structure("9S99999L", "1+23456A"));
  EXPECT_TRUE(match_vat_structure("9S99999L", "1*23456A"));
  EXPECT_TRUE(match_vat_structure("9S99999L", "1B23456A"));
  EXPECT_FALSE(match_vat_structure("9S99999L", "1-23456A"));
  EXPECT_TRUE(match_vat_structure("GD999", "GD123"));
  EXPECT_FALSE(match_vat_structure("GD999", "HA123"));
  EXPECT_TRUE(match_vat_structure("", ""));
}

TEST(ChecksVat, PrefixesAndStructures) {
  // The prefix selects the structures to try, and one match is enough: XI takes nine digits as
  // well as GD or HA with three digits. Greece goes by EL here, and GR is refused. RO shows both
  // ends of a range, two and ten digits, and BE takes a first digit of 0 or 1 but not 2. A Dutch
  // number has a message of its own.
  const std::pair<const char*, const char*> cases[] = {
      {"NL806053449B01", "ok NL806053449B01"},
      {"NL806053449A01", "refused not a Dutch VAT number: NL, nine digits, B and two digits"},
      {"NLABCDEFGHIJKL", "refused not a Dutch VAT number: NL, nine digits, B and two digits"},
      {"EL123456789", "ok EL123456789"},
      {"GR123456789", "refused not the prefix of an EU member state in VIES"},
      {"XI123456789", "ok XI123456789"},
      {"XIGD123", "ok XIGD123"},
      {"XIHA999", "ok XIHA999"},
      {"XIAB123", "refused not the structure of a VAT number of XI"},
      {"ATU12345678", "ok ATU12345678"},
      {"AT12345678", "refused not the structure of a VAT number of AT"},
      {"BE0123456789", "ok BE0123456789"},
      {"BE1123456789", "ok BE1123456789"},
      {"BE2123456789", "refused not the structure of a VAT number of BE"},
      {"ESA1234567B", "ok ESA1234567B"},
      {"ES12345678Z", "ok ES12345678Z"},
      {"ES123456789", "refused not the structure of a VAT number of ES"},
      {"FRAB123456789", "ok FRAB123456789"},
      {"IE1A23456B", "ok IE1A23456B"},
      {"IE1234567AB", "ok IE1234567AB"},
      {"RO12", "ok RO12"},
      {"RO1234567890", "ok RO1234567890"},
      {"RO12345678901", "refused not the structure of a VAT number of RO"},
      {"US123456789", "refused not the prefix of an EU member state in VIES"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(rule("VatNumber", text), expected) << text;
}

TEST(ChecksPeppolId, SchemesAndTheirRules) {
  // The part before the colon picks the rule. Scheme 9944 drops dots and dashes, raises the
  // letters to capitals and then applies the VAT rule before asking for a Dutch number, which is
  // why GR gets the message about the prefix and BE the one about the scheme. A GLN is measured
  // before its check digit is looked at. Scheme 0007 is on the list and its number passes as it
  // is.
  const std::pair<const char*, const char*> cases[] = {
      {"0106:12345678", "ok 0106:12345678"},
      {"0106:1234567", "refused a KvK number in scheme 0106 has eight digits"},
      {"0106:1234567A", "refused a KvK number in scheme 0106 has eight digits"},
      {"0190:00000001234567890000", "ok 0190:00000001234567890000"},
      {"0190:123", "refused an OIN in scheme 0190 has twenty digits"},
      {"0088:8712345678906", "ok 0088:8712345678906"},
      {"0088:871234567890", "refused a GLN in scheme 0088 has thirteen digits"},
      {"0088:8712345678900", "refused the check digit of the GLN does not hold"},
      {"9944:NL806053449B01", "ok 9944:NL806053449B01"},
      {"9944:nl.806053449.b01", "ok 9944:NL806053449B01"},
      {"9944:nl-806053449-b01", "ok 9944:NL806053449B01"},
      {"9944:BE0123456789", "refused scheme 9944 takes a Dutch VAT number"},
      {"9944:NL806053449A01", "refused not a Dutch VAT number: NL, nine digits, B and two digits"},
      {"9944:GR123456789", "refused not the prefix of an EU member state in VIES"},
      {"9944:N", "refused not a VatNumber"},
      {"0007:5567321707", "ok 0007:5567321707"},
      {"1234:abc", "refused not a scheme of the Electronic Address Scheme list"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(rule("PeppolId", text), expected) << text;
}

TEST(ChecksLicencePlate, SidecodesLettersAndGroups) {
  // The pattern of letters and digits gives the sidecode, and the sidecode decides which letters
  // may occur and where the groups are cut. Forbidden combinations are matched against a group as
  // cut: KK passes as a pair in KK999B, while KKK is refused as a triple in B99KKK. A text whose
  // pattern fits no sidecode is refused before its letters matter.
  const std::pair<const char*, const char*> cases[] = {
      {"AB1234", "ok AB1234"},  // sidecode 1
      {"CB1234", "refused the RDW does not issue the letter C in this kenteken"},
      {"AQ1234", "refused the RDW does not issue the letter Q in this kenteken"},
      {"12AB34", "ok 12AB34"},  // sidecode 3: A and E allowed in the early series
      {"ABDF12", "refused the RDW does not issue the letter A in this kenteken"},  // sidecode 5
      {"AB12DF", "refused the RDW does not issue the letter A in this kenteken"},  // sidecode 4
      {"OB12DF", "ok OB12DF"},  // sidecode 4 lets a first O through
      {"DB12FO", "refused the RDW does not issue the letter O in this kenteken"},
      {"OBDF12", "refused the RDW does not issue the letter O in this kenteken"},  // sidecode 5
      {"GVD12B", "refused the RDW does not issue the letters GVD"},  // sidecode 11
      {"BSS12F", "refused the RDW does not issue the letters BSS"},
      {"SDB12F", "refused the RDW does not issue the letters SDB"},
      {"BSD12F", "refused the RDW does not issue the letters BSD"},
      {"SSB12F", "refused the RDW does not issue the letters SSB"},
      {"BST12F", "ok BST12F"},
      {"12SS34", "refused the RDW does not issue the letters SS"},  // sidecode 3, a pair
      {"PV12SD", "refused the RDW does not issue the letters SD"},  // a forbidden pair
      {"1GVD12", "refused the RDW does not issue the letters GVD"},  // sidecode 8 cuts 1, 3, 2
      {"1KKS12", "ok 1KKS12"},
      {"KK999B", "ok KK999B"},  // sidecode 9
      {"B999KK", "ok B999KK"},  // sidecode 10
      {"B99KKK", "refused the RDW does not issue the letters KKK"},  // sidecode 12
      {"1BB999", "ok 1BB999"},  // sidecode 13
      {"999BB1", "ok 999BB1"},  // sidecode 14
      {"ABCDEF", "refused not a kenteken: it has no sidecode of the RDW"},
      {"123456", "refused not a kenteken: it has no sidecode of the RDW"},
      {"1B2B3B", "refused not a kenteken: it has no sidecode of the RDW"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(rule("LicencePlate", text), expected) << text;
}

TEST(ChecksBarcode, OnlyGtinLengthsAreChecked) {
  // The check digit counts for texts of 8, 12, 13 or 14 digits; other lengths, and texts with a
  // letter, pass as they are. The twelve-digit 400638133393 is a GTIN-13 without its last digit,
  // yet its length alone makes it a GTIN-12, whose check digit would have to be 0.
  const std::pair<const char*, const char*> cases[] = {
      {"73513537", "ok 73513537"},
      {"73513538", "refused the check digit of the GTIN does not hold"},
      {"036000291452", "ok 036000291452"},
      {"036000291453", "refused the check digit of the GTIN does not hold"},
      {"4006381333932", "refused the check digit of the GTIN does not hold"},
      {"10614141000416", "refused the check digit of the GTIN does not hold"},
      {"40063813339", "ok 40063813339"},    // eleven digits: no GTIN
      {"400638133393", "refused the check digit of the GTIN does not hold"},
      {"7351353A", "ok 7351353A"},           // not digits alone
      {"123456789012345", "ok 123456789012345"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(rule("Barcode", text), expected) << text;
}

TEST(ChecksHsCode, Chapters) {
  // The first two digits are the chapter. Chapters 00 and 77 are refused at six, eight or ten
  // digits as shown, while 98 and 99 exist but need eight or ten digits, so 980100 fails and
  // 99010000 passes.
  const std::pair<const char*, const char*> cases[] = {
      {"010121", "ok 010121"},
      {"760110", "ok 760110"},
      {"780110", "ok 780110"},
      {"9701210000", "ok 9701210000"},
      {"980100", "refused chapters 98 and 99 take eight or ten digits"},
      {"99010000", "ok 99010000"},
      {"9801000000", "ok 9801000000"},
      {"770000", "refused not a chapter of the Harmonized System"},
      {"7700000000", "refused not a chapter of the Harmonized System"},
      {"00010000", "refused not a chapter of the Harmonized System"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(rule("HsCode", text), expected) << text;
}

TEST(ChecksTransponder, CountryAndManufacturerCodes) {
  // 900 and 998 are accepted as manufacturer codes, and 999, right after them, has its own
  // refusal.
  EXPECT_EQ(verdict(check_transponder_code("900000000000001")), "ok");
  EXPECT_EQ(verdict(check_transponder_code("998000000000001")), "ok");
  EXPECT_EQ(verdict(check_transponder_code("999000000000001")),
            "refused 999 is the code of test transponders");
  EXPECT_EQ(verdict(check_transponder_code("528000000000001")), "ok");
  // The leading zero belongs to the three-digit country code 056, so the code must be handled as
  // text or padded back to three digits.
  EXPECT_EQ(verdict(check_transponder_code("056000000000001")), "ok");
  EXPECT_EQ(verdict(check_transponder_code("001000000000001")),
            "refused the first three digits are no country or manufacturer code");
  EXPECT_EQ(verdict(check_transponder_code("899000000000001")),
            "refused the first three digits are no country or manufacturer code");
}

TEST(ChecksSmallRules, PrefixPostcodeCountryAndLength) {
  // This check goes the other way from the VatNumber rule: it takes GR and refuses EL and XI,
  // because it compares country codes and not VAT prefixes.
  EXPECT_EQ(verdict(check_vies_prefix("GR123")), "ok");
  EXPECT_EQ(verdict(check_vies_prefix("NL123")), "ok");
  EXPECT_EQ(verdict(check_vies_prefix("EL123")), "refused the first two letters are not an EU member state");
  EXPECT_EQ(verdict(check_vies_prefix("XI123")), "refused the first two letters are not an EU member state");
  EXPECT_EQ(verdict(check_vies_prefix("GB123")), "refused the first two letters are not an EU member state");
  for (const char* postcode : {"1234SA", "1234SD", "1234SS"}) {
    EXPECT_EQ(verdict(check_postcode_letters(postcode)), "refused the letters SA, SD and SS are not issued");
  }
  EXPECT_EQ(verdict(check_postcode_letters("1234SB")), "ok");
  // The order of the letters matters: SA is withheld, AS is not.
  EXPECT_EQ(verdict(check_postcode_letters("1234AS")), "ok");
  // Takes the length and not the text; 253 is the last one allowed.
  EXPECT_EQ(verdict(check_domain_name(253)), "ok");
  EXPECT_EQ(verdict(check_domain_name(254)), "refused a domain name is at most 253 characters");
  EXPECT_EQ(rule("Bic", "DEUTDEFF"), "ok DEUTDEFF");
  // The country is the fifth and sixth letter, here EU, which is not an ISO 3166-1 country. In
  // DEUTDEFF above it is DE.
  EXPECT_EQ(rule("Bic", "DEUTEUFF500"), "refused the country of the Bic is not a country code of ISO 3166-1");
  EXPECT_EQ(rule("PetPassport", "TW1"), "ok TW1");
  EXPECT_EQ(rule("WageTaxNumber", "111222333L01"), "ok 111222333L01");
  EXPECT_EQ(rule("Currency", "XXX"), "ok XXX");
  EXPECT_EQ(rule("UnitCode", "XPK"), "ok XPK");
}

TEST(ChecksNoRule, KindsWithoutARuleAcceptAsTheyAre) {
  for (const char* kind : {"KvkNumber", "Email", "Phone", "AgbCode", "Uzovi", "BigNumber", "Vin",
                           "RgsCode", "MediaType", "Url", "Colour", "Hash"}) {
    // The sample text fits none of these kinds, and it still comes back unchanged, because
    // matching the pattern is not the task of this function.
    EXPECT_EQ(rule(kind, "anything at all"), "ok anything at all") << kind;
  }
}

TEST(ChecksDomainName, EncodesNonAsciiLabelsOnly) {
  // Labels are encoded one by one between the dots: the one with ü gets the xn-- form, and
  // "example" stays as it is.
  EXPECT_EQ(encode_domain_name("DomainName", "b\u00fccher.example").value(), "xn--bcher-kva.example");
  EXPECT_EQ(encode_domain_name("DomainName", "m\u00fcnchen.de").value(), "xn--mnchen-3ya.de");
  EXPECT_EQ(encode_domain_name("DomainName", "\u00fc.\u00fc").value(), "xn--tda.xn--tda");
  // Empty labels survive, so the encoding does not hide a doubled dot from a later check.
  EXPECT_EQ(encode_domain_name("DomainName", "a..b").value(), "a..b");
  EXPECT_EQ(encode_domain_name("DomainName", "").value(), "");
  // Other kinds come back untouched, even with non-ASCII characters in them.
  EXPECT_EQ(encode_domain_name("Url", "https://b\u00fccher.example").value(),
            "https://b\u00fccher.example");
  // With 4000 ASCII characters ahead of U+10FFFD, the first Punycode step is (0x10FFFD - 0x80) x
  // 4001 = 4,457,037,981, more than 32 bits hold.
  EXPECT_EQ(encode_domain_name("DomainName", std::string(4000, 'a') + "\U0010fffd").error(),
            "a label too long to encode");
}

}  // namespace
}  // namespace tarnivel

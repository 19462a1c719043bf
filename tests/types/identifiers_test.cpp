/*
 * Checks the table of identifier kinds and the path a text takes through it: a kind is found by
 * name, its fold normalises the text, its pattern tests the shape, and extra rules such as check
 * digits accept or refuse it. The embedded JSON is pinned first, as bytes and as parsed kinds in
 * file order. Folds, trimming and patterns then have tests of their own, and one large table runs
 * through the kinds with accepted and refused input. The last tests feed small JSON texts to the
 * parser to pin its order and the messages it stops with.
 */
#include "types/identifiers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "types/stop.h"

// This stands outside the namespaces below, because inside them it would declare a different
// function and fail to link.
std::string_view tarnivel_embedded_identifiers();

namespace tarnivel::identifiers_test {
namespace {

struct CheckCase {
  const char* kind;
  std::string input;
  // Stored text may differ from the folded one, since a rule can rewrite it: PeppolId folds by
  // trimming alone, yet 9944:nl.806053449.b01 is stored as 9944:NL806053449B01.
  std::string stored;  // the accepted text, empty when refused
  std::string refusal;
};

// Puts acceptance, refusal and an unknown kind into one string, so a single comparison covers both
// the outcome and its text. The prefixes keep an accepted text from passing for a refusal with the
// same words.
std::string check(std::string_view kind_name, std::string_view text) {
  const IdentifierKind* kind = find_identifier_kind(kind_name);
  if (kind == nullptr) return "no kind " + std::string(kind_name);
  auto result = check_identifier(*kind, text);
  return result ? "ok " + *result : "refused " + result.error();
}

// Turns the thrown Stop into its message. Without a throw it returns "no stop", which matches none
// of the expected messages, so a missing stop fails the comparison.
std::string stop_message(std::string_view json) {
  try {
    parse_identifier_kinds(json);
  } catch (const Stop& stop) {
    return stop.what();
  }
  return "no stop";
}

TEST(IdentifierKinds, EmbeddedFileHoldsTheThirtyThreeKindsInOrder) {
  const std::string_view file = tarnivel_embedded_identifiers();
  // The exact size makes a change in the length of the embedded data show up here, line endings
  // included: without the 36 carriage returns it would be 2684.
  EXPECT_EQ(file.size(), 2720u);
  std::size_t lines = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\n') {
      ++lines;
      EXPECT_EQ(file[i - 1], '\r') << "line " << lines;
    }
  }
  EXPECT_EQ(lines, 36u);

  // Order matters as well as content, since the loop below compares by position. A kind added to
  // the data needs its place here, and a case in the large table further down.
  const std::vector<std::pair<const char*, Fold>> expected = {
      {"Iban", Fold::Upper},         {"Bic", Fold::Upper},          {"Bsn", Fold::Digits},
      {"VatNumber", Fold::Upper},    {"KvkNumber", Fold::Digits},   {"PeppolId", Fold::None},
      {"Email", Fold::Lower},        {"Phone", Fold::Digits},       {"LicencePlate", Fold::Upper},
      {"AgbCode", Fold::Digits},     {"Barcode", Fold::None},       {"WageTaxNumber", Fold::Upper},
      {"Uzovi", Fold::Digits},       {"BigNumber", Fold::Digits},   {"Vin", Fold::Upper},
      {"PaymentReference", Fold::Upper}, {"CreditorId", Fold::Upper}, {"HsCode", Fold::Digits},
      {"Rsin", Fold::Digits},        {"ChipNumber", Fold::Digits},  {"PetPassport", Fold::Upper},
      {"Eori", Fold::Upper},         {"Postcode", Fold::Upper},     {"Currency", Fold::Upper},
      {"Country", Fold::Upper},      {"Language", Fold::Lower},     {"UnitCode", Fold::Upper},
      {"RgsCode", Fold::None},       {"MediaType", Fold::Lower},    {"DomainName", Fold::Lower},
      {"Url", Fold::None},           {"Colour", Fold::Lower},       {"Hash", Fold::Lower},
  };
  // This has to be a view of the shared table. If it copied the kinds, the address check in the
  // loop would compare against the copy and fail.
  const auto kinds = load_identifier_kinds();
  ASSERT_EQ(kinds.size(), expected.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(kinds[i].name, expected[i].first);
    EXPECT_EQ(kinds[i].fold, expected[i].second) << kinds[i].name;
    EXPECT_EQ(find_identifier_kind(expected[i].first), &kinds[i]);
  }
}

TEST(IdentifierKinds, FindComparesNamesExactly) {
  EXPECT_NE(find_identifier_kind("Iban"), nullptr);
  EXPECT_EQ(find_identifier_kind("iban"), nullptr);
  EXPECT_EQ(find_identifier_kind("Iban "), nullptr);
  // The parser skips the key "_" as a note, so it must not be found as a kind.
  EXPECT_EQ(find_identifier_kind("_"), nullptr);
  EXPECT_EQ(find_identifier_kind(""), nullptr);
}

TEST(IdentifierKinds, CheckNamedStopsForAKindNotInTheTable) {
  // The value comes back folded, as from check_identifier. An unknown name throws here, where
  // find_identifier_kind returns null.
  EXPECT_EQ(check_identifier_named("Country", "nl").value(), "NL");
  try {
    (void)check_identifier_named("Kind", "x");
    FAIL() << "no stop";
  } catch (const Stop& stop) {
    EXPECT_STREQ(stop.what(), "the type is in identifiers.json");
  }
}

TEST(IdentifierFold, EachFoldNormalisesAsDescribed) {
  struct Case {
    Fold fold;
    std::string input;
    std::string folded;
  };
  const Case cases[] = {
      // upper: white space of any kind, "-" and "." go wherever they stand.
      {Fold::Upper, " nl91-abna.0417\t1643\u00a000\u2003\n", "NL91ABNA0417164300"},
      {Fold::Upper, "stra\u00dfe", "STRASSE"},  // full case mapping: one letter becomes two
      {Fold::Upper, "\u0131", "I"},
      {Fold::Upper, "", ""},
      {Fold::Upper, " - . ", ""},
      // digits: ASCII digits alone; other digits and everything else are dropped.
      {Fold::Digits, "+31 (0)20-123 45 67", "310201234567"},
      {Fold::Digits, "12\u0661\uff13a4", "124"},
      {Fold::Digits, "---", ""},
      // lower: trimmed at both ends only.
      {Fold::Lower, "\u3000 Jan.Jansen@Example.NL \r\n", "jan.jansen@example.nl"},
      {Fold::Lower, "A B", "a b"},
      {Fold::Lower, "\u0130", "i\u0307"},
      {Fold::Lower, "M\u00dcNCHEN", "m\u00fcnchen"},
      // none: trimmed, nothing else.
      {Fold::None, "  https://Example.com/A B \t", "https://Example.com/A B"},
      {Fold::None, "\u0085x\u0085", "x"},
      {Fold::None, "\u200bx", "\u200bx"},  // a zero-width space is no White_Space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fold_identifier(c.fold, c.input), c.folded) << c.input;
  }
}

TEST(IdentifierFold, TrimKeepsBytesThatAreNotUtf8) {
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  EXPECT_EQ(trim_white_space("\xe2\x80"), "\xe2\x80");
  EXPECT_EQ(trim_white_space("\t \u2028"), "");
  // Upper folding does replace a bad byte, with U+FFFD, where trimming leaves it alone.
  EXPECT_EQ(fold_identifier(Fold::Upper, "a\xff"), "A\ufffd");
}

// Every kind, accepted and refused; the folds and the rules each have their own cases.
TEST(CheckIdentifier, EveryKindAcceptsAndRefuses) {
  const std::string long_label(63, 'a');
  // Three labels of 63 and their dots make 192, so 61 more gives 253, the longest name accepted;
  // 62 in the next one gives 254.
  const std::string domain_253 = long_label + "." + long_label + "." + long_label + "." +
                                 std::string(61, 'd');
  const std::string domain_254 = long_label + "." + long_label + "." + long_label + "." +
                                 std::string(62, 'd');
  const std::string hash(64, 'a');
  // Shape is judged before the check digits: NL91 is "not a Iban", while a full-length number with
  // a wrong digit gets the specific message. For Bsn 111222333 the weights 9 to 2 and -1 give 66,
  // a multiple of 11; ending in 4 gives 65 and is refused. Nine zeros give 0, also a multiple, and
  // still are refused. Greece is EL in a VatNumber but GR in an Eori, and each refuses the other's
  // prefix. A label outside ASCII is stored in its xn-- form.
  const CheckCase cases[] = {
      {"Iban", " nl91 abna.0417-1643 00 ", "NL91ABNA0417164300", ""},
      {"Iban", "GB82 WEST 1234 5698 7654 32", "GB82WEST12345698765432", ""},
      {"Iban", "XX62ABNA0417164300", "XX62ABNA0417164300", ""},  // no country check
      {"Iban", "NL91ABNA0417164301", "", "the check digits of the Iban do not hold"},
      {"Iban", "NL91", "", "not a Iban"},
      {"Bic", "abna nl 2a", "ABNANL2A", ""},
      {"Bic", "ABNANL2AXXX", "ABNANL2AXXX", ""},
      {"Bic", "ABNAXI2A", "", "the country of the Bic is not a country code of ISO 3166-1"},
      {"Bic", "ABNANL2AX", "", "not a Bic"},
      {"Bsn", "111.222.333", "111222333", ""},
      {"Bsn", "1112a22b333", "111222333", ""},  // letters are dropped by the fold
      {"Bsn", "111222334", "", "the check digit of the Bsn does not hold"},
      {"Bsn", "000000000", "", "the check digit of the Bsn does not hold"},
      {"Bsn", "---", "", "not a Bsn"},
      {"VatNumber", "nl 8060.53.449.b01", "NL806053449B01", ""},
      {"VatNumber", "NL806053449A01", "", "not a Dutch VAT number: NL, nine digits, B and two digits"},
      {"VatNumber", "EL123456789", "EL123456789", ""},
      {"VatNumber", "GR123456789", "", "not the prefix of an EU member state in VIES"},
      {"VatNumber", "BE2123456789", "", "not the structure of a VAT number of BE"},
      {"VatNumber", "N1", "", "not a VatNumber"},
      {"KvkNumber", "6946 5637", "69465637", ""},
      {"KvkNumber", "6946563", "", "not a KvkNumber"},
      {"PeppolId", " 0106:12345678 ", "0106:12345678", ""},
      {"PeppolId", "9944:nl.806053449.b01", "9944:NL806053449B01", ""},
      {"PeppolId", "9944:BE0123456789", "", "scheme 9944 takes a Dutch VAT number"},
      {"PeppolId", "1234:abc", "", "not a scheme of the Electronic Address Scheme list"},
      {"PeppolId", "0106 12345678", "", "not a PeppolId"},
      {"Email", "  Jan.Jansen@Example.NL ", "jan.jansen@example.nl", ""},
      {"Email", "jan jansen@example.nl", "", "not a Email"},
      {"Email", "jan\u0085x@example.nl", "", "not a Email"},
      {"Email", "jan@example", "", "not a Email"},
      {"Phone", "+31 (0)20 123 45 67", "310201234567", ""},
      {"Phone", "12345", "", "not a Phone"},
      {"LicencePlate", "ab-12-34", "AB1234", ""},
      {"LicencePlate", "AB-12-DF", "", "the RDW does not issue the letter A in this kenteken"},
      {"LicencePlate", "AB-12-3", "", "not a LicencePlate"},
      {"AgbCode", "0312 3456", "03123456", ""},
      {"AgbCode", "123456789", "", "not a AgbCode"},
      {"Barcode", " 4006381333931 ", "4006381333931", ""},
      {"Barcode", "ABC-123", "ABC-123", ""},
      {"Barcode", "4006381333932", "", "the check digit of the GTIN does not hold"},
      {"Barcode", "ab c", "", "not a Barcode"},
      {"WageTaxNumber", "123456782 l 01", "123456782L01", ""},
      {"WageTaxNumber", "123456783L01", "", "the check digit of the wage tax number does not hold"},
      {"WageTaxNumber", "123456782", "", "not a WageTaxNumber"},
      {"Uzovi", "3311", "3311", ""},
      {"Uzovi", "331", "", "not a Uzovi"},
      {"BigNumber", "190-123-456-01", "19012345601", ""},
      {"BigNumber", "1901234560", "", "not a BigNumber"},
      {"Vin", "wvwzzz1jz3w386752", "WVWZZZ1JZ3W386752", ""},
      {"Vin", "WVWZZZ1JZ3W38675I", "", "not a Vin"},
      {"PaymentReference", "rf18 5390 0754 7034", "RF18539007547034", ""},
      {"PaymentReference", "9000.0000.0000.0001", "9000000000000001", ""},
      {"PaymentReference", "RF19539007547034", "", "the check digits of the creditor reference do not hold"},
      {"PaymentReference", "8000000000000001", "", "the check digit of the payment reference does not hold"},
      {"PaymentReference", "900000000000001", "", "not a PaymentReference"},
      {"CreditorId", "nl69 zzz 1234 5678 0000", "NL69ZZZ123456780000", ""},
      {"CreditorId", "NL00ZZZ123456780000", "", "the check digits of the creditor identifier do not hold"},
      {"CreditorId", "NL69ZZZ", "", "not a CreditorId"},
      {"HsCode", "0101.21", "010121", ""},
      {"HsCode", "770000", "", "not a chapter of the Harmonized System"},
      {"HsCode", "1234567", "", "not a HsCode"},
      {"Rsin", "1112.22.333", "111222333", ""},
      {"Rsin", "111222334", "", "the check digit of the Rsin does not hold"},
      {"Rsin", "11122233", "", "not a Rsin"},
      {"ChipNumber", "528 210 000 000 001", "528210000000001", ""},
      {"ChipNumber", "999000000000001", "", "999 is the code of test transponders"},
      {"ChipNumber", "5282100000001", "", "not a ChipNumber"},
      {"PetPassport", "nl 123456", "NL123456", ""},
      {"PetPassport", "XI123456", "", "the country of the pet passport is not a country code of ISO 3166-1"},
      {"PetPassport", "N", "", "not a PetPassport"},
      {"Eori", "gr123456789", "GR123456789", ""},
      {"Eori", "EL123456789", "", "the first two letters are not an EU member state"},
      {"Eori", "NL1234567890123456", "", "not a Eori"},
      {"Postcode", "1234 ab", "1234AB", ""},
      {"Postcode", "1234 SA", "", "the letters SA, SD and SS are not issued"},
      {"Postcode", "0123AB", "", "not a Postcode"},
      {"Currency", "eur", "EUR", ""},
      {"Currency", "ABC", "", "not a currency code of ISO 4217"},
      {"Currency", "EURO", "", "not a Currency"},
      {"Country", " nl ", "NL", ""},
      {"Country", "XI", "", "not a country code of ISO 3166-1"},
      {"Country", "NLD", "", "not a Country"},
      {"Language", "NL", "nl", ""},
      {"Language", "xx", "", "not a language code of ISO 639-1"},
      {"Language", "n l", "", "not a Language"},
      {"UnitCode", "c62", "C62", ""},
      {"UnitCode", "ZZZ", "", "not a unit code of UNECE Recommendation 20 or 21"},
      {"UnitCode", "C", "", "not a UnitCode"},
      {"RgsCode", " BIvaKou ", "BIvaKou", ""},
      {"RgsCode", "BIva-Kou", "", "not a RgsCode"},
      {"MediaType", "Application/PDF", "application/pdf", ""},
      {"MediaType", "application", "", "not a MediaType"},
      {"DomainName", " Example.COM ", "example.com", ""},
      {"DomainName", "B\u00fccher.example", "xn--bcher-kva.example", ""},
      {"DomainName", domain_253, domain_253, ""},
      {"DomainName", domain_254, "", "a domain name is at most 253 characters"},
      {"DomainName", "a..b", "", "not a DomainName"},
      {"DomainName", "example.com.", "", "not a DomainName"},
      {"DomainName", "-example.com", "", "not a DomainName"},
      {"DomainName", std::string(4000, 'a') + "\U0010fffd.nl", "", "a label too long to encode"},
      {"Url", " https://example.com/a?b=c ", "https://example.com/a?b=c", ""},
      {"Url", "https://exa mple.com", "", "not a Url"},
      {"Url", "https://\xff", "", "not a Url"},  // bytes that are not UTF-8 never match
      {"Url", "ftp://example.com", "", "not a Url"},
      {"Colour", "#FFAA00", "#ffaa00", ""},
      {"Colour", "#fff", "", "not a Colour"},
      {"Hash", " " + std::string(64, 'A'), hash, ""},
      {"Hash", std::string(63, 'a'), "", "not a Hash"},
  };
  // Collects the kinds that have a case, so a kind added to the data without one fails the last
  // check. Since an unknown name already fails in the loop, equal sizes mean full coverage of
  // names, not that both outcomes were tried.
  std::set<std::string> kinds_seen;
  for (const CheckCase& c : cases) {
    kinds_seen.insert(c.kind);
    const std::string expected = c.refusal.empty() ? "ok " + c.stored : "refused " + c.refusal;
    // The input is cut to 80 bytes in the message, as one case is over 4000 long.
    EXPECT_EQ(check(c.kind, c.input), expected) << c.kind << " " << c.input.substr(0, 80);
  }
  EXPECT_EQ(kinds_seen.size(), load_identifier_kinds().size());
}

TEST(CheckIdentifier, InputsThatFoldAlikeAreStoredAlike) {
  // Only equality is tested, so two equal refusals would pass too; accepted results are pinned in
  // the table above.
  EXPECT_EQ(check("Iban", "nl91abna0417164300"), check("Iban", "NL91 ABNA 0417 1643 00"));
  EXPECT_EQ(check("Email", "A@B.NL"), check("Email", " a@b.nl\t"));
}

TEST(CheckIdentifier, ChecksFromManyThreadsAgree) {
  constexpr int kThreads = 8;
  // The threads count failures in an atomic and the main thread asserts once, after joining.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 500; ++i) {
        if (check("Iban", "NL91ABNA0417164300") != "ok NL91ABNA0417164300") ++failures;
        if (check("Email", "a b@c.nl") != "refused not a Email") ++failures;
        if (check("PeppolId", "9944:nl806053449b01") != "ok 9944:NL806053449B01") ++failures;
      }
    });
  }
  // Joining must come before the read below, and before the vector is destroyed, since destroying
  // a thread that was not joined ends the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(IdentifierKindsLoading, KeepsFileOrderAndSkipsTheNote) {
  // B stands before A to show that order comes from the file and not from sorting. The raw string
  // holds \\s in JSON, which reads as \s in the pattern.
  const auto kinds = parse_identifier_kinds(
      R"({"B": {"fold": "digits", "pattern": "^[0-9]+$"}, "_": "a note",)"
      R"( "A": {"pattern": "^\\s$", "fold": "none"}})");
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_EQ(kinds[0].name, "B");
  EXPECT_EQ(kinds[0].fold, Fold::Digits);
  EXPECT_EQ(kinds[1].name, "A");
  EXPECT_EQ(kinds[1].fold, Fold::None);
  EXPECT_TRUE(matches_identifier_pattern(kinds[1], "\u2003"));
  // Two white space characters against a pattern for one: this would pass if $ also matched before
  // a final newline.
  EXPECT_FALSE(matches_identifier_pattern(kinds[1], " \n"));
  EXPECT_FALSE(matches_identifier_pattern(kinds[0], "12\n"));  // $ is the end of the text
}

TEST(IdentifierKindsLoading, StopsOnEmbeddedDataThatDoNotRead) {
  // The top level must be an object, so [] gets the same message as broken JSON. The fold is
  // checked before the pattern: 7 lacks both and is reported for its fold. In the message "fold
  // none" means that the key is absent, unlike the valid value "none". The last case passes on the
  // text of the regular expression library.
  const std::pair<const char*, const char*> cases[] = {
      {"", "identifiers.json is JSON"},
      {"[]", "identifiers.json is JSON"},
      {R"({"A": )", "identifiers.json is JSON"},
      {R"({"A": {"fold": "sideways", "pattern": "^a$"}})", "identifiers.json: A has fold sideways"},
      {R"({"A": {"fold": "Upper", "pattern": "^a$"}})", "identifiers.json: A has fold Upper"},
      {R"({"A": {"pattern": "^a$"}})", "identifiers.json: A has fold none"},
      {R"({"A": {"fold": 3, "pattern": "^a$"}})", "identifiers.json: A has fold 3"},
      {R"({"A": 7})", "identifiers.json: A has fold none"},
      {R"({"A": {"fold": "upper"}})", "a pattern"},
      {R"({"A": {"fold": "upper", "pattern": 1}})", "a pattern"},
      {R"({"A": {"fold": "upper", "pattern": "^(a$"}})",
       "identifiers.json: A: missing closing parenthesis"},
  };
  for (const auto& [json, message] : cases) {
    EXPECT_EQ(stop_message(json), message) << json;
  }
}

}  // namespace
}  // namespace tarnivel

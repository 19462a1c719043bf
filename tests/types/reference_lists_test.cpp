/*
 * Pins the content of the carried code lists and the way their text is parsed. The first tests
 * load the built-in lists and check sizes, order and chosen entries; the look-up test goes through
 * the is_..._code functions, and the parsing tests feed small texts straight to the parsers.
 * Refusals come back as an expected with a reason, while unreadable list text throws Stop, so two
 * helpers turn both outcomes into plain strings to compare.
 */
#include "types/reference_lists.h"

#include <gtest/gtest.h>

#include <string>

#include "types/stop.h"

namespace tarnivel::reference_lists_test {
namespace {

// Folds success and reason into one string, so a single comparison checks both. The error is read
// just on refusal, since an expected that holds a value has none.
std::string verdict(std::expected<void, std::string> result) {
  return result ? "ok" : "refused " + result.error();
}

// Takes any callable and catches Stop alone; another exception type passes through and fails the
// test. The "no stop" result lets a case assert that parsing succeeds.
template <typename F>
std::string stop_message(F parse) {
  try {
    parse();
  } catch (const Stop& stop) {
    return stop.what();
  }
  return "no stop";
}

// The edition carried in src/types/data: iso-codes 4.15.0 (countries, languages), the
// ISO 4217 list one of 2026-02, UNECE Recommendation 20 revision 11e and the EAS list
// of Peppol BIS Billing 3.0.18.
TEST(ReferenceLists, CountsOfTheCarriedEdition) {
  EXPECT_EQ(load_countries().numeric_by_alpha2.size(), 249u);
  std::size_t structures = 0;
  // Adds up the structures over all prefixes, because one prefix can have several: RO alone has
  // nine.
  for (const auto& [prefix, list] : load_vat_structures()) structures += list.size();
  EXPECT_EQ(structures, 46u);
  EXPECT_EQ(load_vat_structures().size(), 28u);
  EXPECT_EQ(load_sidecodes().codes.size(), 14u);
  EXPECT_EQ(load_sidecodes().forbidden.size(), 13u);
  EXPECT_EQ(currency_codes().size(), 178u);
  EXPECT_EQ(language_codes().size(), 183u);
  EXPECT_EQ(unit_codes().size(), 2162u);
  EXPECT_EQ(eas_codes().size(), 83u);
  // One fewer than the 28 VAT prefixes, because XI has a VAT prefix but is no member state.
  EXPECT_EQ(load_eu_member_states().size(), 27u);

  std::size_t two = 0, three = 0, x = 0;
  for (std::string_view code : unit_codes()) {
    // A comparison adds 0 or 1. The two lengths, 243 and 1919, sum to the full 2162, which proves
    // that no code has another length.
    two += code.size() == 2;
    three += code.size() == 3;
    x += code.starts_with('X');
  }
  EXPECT_EQ(two, 243u);
  EXPECT_EQ(three, 1919u);
  EXPECT_EQ(x, 407u);
}

TEST(ReferenceLists, CountriesMapToTheirNumericCodes) {
  const auto& countries = load_countries().numeric_by_alpha2;
  EXPECT_EQ(countries.at("NL"), "528");
  EXPECT_EQ(countries.at("TW"), "158");
  // The numbers are text, not integers: "020" would lose its leading zero as a number and no
  // longer match.
  EXPECT_EQ(countries.at("AD"), "020");
  EXPECT_EQ(countries.at("ZW"), "716");
  EXPECT_FALSE(countries.contains("XI"));
  EXPECT_TRUE(load_countries().numerics.contains("020"));
  EXPECT_FALSE(load_countries().numerics.contains("20"));
}

TEST(ReferenceLists, VatStructuresKeepFileOrder) {
  const auto& vat = load_vat_structures();
  const std::vector<std::string_view> ro = {"99", "999", "9999", "99999", "999999", "9999999",
                                            "99999999", "999999999", "9999999999"};
  EXPECT_EQ(vat.at("RO"), ro);
  // Vectors compare in order, so swapping the two ES structures would fail even though the same
  // ones are present.
  EXPECT_EQ(vat.at("ES"), (std::vector<std::string_view>{"L9999999X", "99999999L"}));
  EXPECT_EQ(vat.at("XI"), (std::vector<std::string_view>{"999999999", "999999999999", "GD999", "HA999"}));
  EXPECT_EQ(vat.at("NL"), (std::vector<std::string_view>{"SSSSSSSSSSSS"}));
  EXPECT_FALSE(vat.contains("GR"));
}

TEST(ReferenceLists, SidecodesInFileOrder) {
  const Sidecodes& sidecodes = load_sidecodes();
  for (std::size_t i = 0; i < sidecodes.codes.size(); ++i) {
    // Numbers run from 1 without gaps, so the code at index 7 below is number 8.
    EXPECT_EQ(sidecodes.codes[i].number, i + 1);
  }
  EXPECT_EQ(sidecodes.codes[7].groups, (std::vector<std::string_view>{"9", "XXX", "99"}));
  EXPECT_EQ(sidecodes.codes[13].groups, (std::vector<std::string_view>{"999", "XX", "9"}));
  // These are 13 words, the size checked in the count test, so together the two tests fix the
  // whole set.
  for (const char* word : {"GVD", "KKK", "NSB", "PKK", "PSV", "TBS", "SS", "SD", "PVV", "SGP",
                           "VVD", "FVD", "BBB"}) {
    EXPECT_TRUE(sidecodes.forbidden.contains(word)) << word;
  }
}

TEST(ReferenceLists, EuMemberStatesComeFromTheVatPrefixes) {
  const CodeSet& eu = load_eu_member_states();
  EXPECT_TRUE(eu.contains("GR"));
  EXPECT_FALSE(eu.contains("EL"));
  EXPECT_FALSE(eu.contains("XI"));
  EXPECT_TRUE(eu.contains("NL"));
  for (std::string_view state : eu) {
    // Catches a prefix that was taken over without translation: EL, for one, is not an ISO country
    // code.
    EXPECT_TRUE(load_countries().numeric_by_alpha2.contains(state)) << state;
  }
}

TEST(ReferenceLists, LookUpsAreExact) {
  EXPECT_EQ(verdict(is_country_code("NL")), "ok");
  EXPECT_EQ(verdict(is_country_code("XI")), "refused not a country code of ISO 3166-1");
  EXPECT_EQ(verdict(is_country_code("EU")), "refused not a country code of ISO 3166-1");
  // Case matters and differs per list: countries are upper case and languages lower case, so "nl"
  // is refused here and accepted as a language.
  EXPECT_EQ(verdict(is_country_code("nl")), "refused not a country code of ISO 3166-1");
  EXPECT_EQ(verdict(is_currency_code("XXX")), "ok");
  EXPECT_EQ(verdict(is_currency_code("EUR")), "ok");
  EXPECT_EQ(verdict(is_currency_code("HRK")), "refused not a currency code of ISO 4217");
  EXPECT_EQ(verdict(is_language_code("nl")), "ok");
  EXPECT_EQ(verdict(is_language_code("NL")), "refused not a language code of ISO 639-1");
  EXPECT_EQ(verdict(is_language_code("bh")), "refused not a language code of ISO 639-1");
  EXPECT_EQ(verdict(is_unit_code("C62")), "ok");
  EXPECT_EQ(verdict(is_unit_code("ZZ")), "ok");
  EXPECT_EQ(verdict(is_unit_code("c62")), "refused not a unit code of UNECE Recommendation 20 or 21");
  EXPECT_TRUE(eas_codes().contains("9944"));
  EXPECT_TRUE(eas_codes().contains("0088"));
}

TEST(ReferenceListsParsing, LinesAreTrimmedAndCommentsSkipped) {
  // Mixes tabs, spaces and CRLF endings. A hash starts a comment just at the beginning of a
  // trimmed line; later in a line it belongs to the second field, as the DE entry shows.
  const std::string text =
      "# a comment\r\n  # an indented comment\r\n\r\n  NL 528  \r\n\tBE 056\r\nDE 276 # not a comment";
  const Countries countries = parse_countries(text);
  EXPECT_EQ(countries.numeric_by_alpha2.size(), 3u);
  EXPECT_EQ(countries.numeric_by_alpha2.at("NL"), "528");
  EXPECT_EQ(countries.numeric_by_alpha2.at("BE"), "056");
  EXPECT_EQ(countries.numeric_by_alpha2.at("DE"), "276 # not a comment");

  // Trimming also covers the no-break space U+00A0 and the ideographic space U+3000, and both CRLF
  // and bare LF end a line.
  const CodeSet codes = load_code_list("#x\r\n EUR\r\n\u00a0USD\u3000\n\n\r\nJPY");
  EXPECT_EQ(codes, (CodeSet{"EUR", "USD", "JPY"}));

  // A plus sign before the number is accepted, groups are split at hyphens, and forbidden words
  // may be separated by tabs or several spaces.
  const Sidecodes sidecodes = parse_sidecodes("+7 99-XXX-9\r\nforbidden  AB\tCD  EF \r\n");
  ASSERT_EQ(sidecodes.codes.size(), 1u);
  EXPECT_EQ(sidecodes.codes[0].number, 7u);
  EXPECT_EQ(sidecodes.codes[0].groups, (std::vector<std::string_view>{"99", "XXX", "9"}));
  EXPECT_EQ(sidecodes.forbidden, (CodeSet{"AB", "CD", "EF"}));

  // A repeated prefix adds to its list in file order instead of replacing it. EL turns into GR and
  // XI is left out of the member states.
  const VatStructures vat = parse_vat_structures("EL 999\r\nXI 9\r\nXI GD9\r\nNL 9");
  EXPECT_EQ(vat.at("XI"), (std::vector<std::string_view>{"9", "GD9"}));
  EXPECT_EQ(eu_member_states_of(vat), (CodeSet{"GR", "NL"}));
}

TEST(ReferenceListsParsing, StopsOnLinesThatDoNotRead) {
  // The first line reads well; the stop comes from the second, where no blank separates code and
  // number.
  EXPECT_EQ(stop_message([] { parse_countries("NL 528\r\nBE056\r\n"); }),
            "countries.txt: a code and its number");
  EXPECT_EQ(stop_message([] { parse_vat_structures("AT\r\n"); }), "vat.txt: a prefix and a structure");
  EXPECT_EQ(stop_message([] { parse_sidecodes("1\r\n"); }), "sidecodes.txt: two fields");
  EXPECT_EQ(stop_message([] { parse_sidecodes("one XX-99-99\r\n"); }), "sidecodes.txt: a number");
  EXPECT_EQ(stop_message([] { parse_sidecodes("-1 XX-99-99\r\n"); }), "sidecodes.txt: a number");
  EXPECT_EQ(stop_message([] { parse_sidecodes("+ XX-99-99\r\n"); }), "sidecodes.txt: a number");
  // One above the largest unsigned 32-bit number, so it is refused; 4294967295 on the next line is
  // the largest that still reads.
  EXPECT_EQ(stop_message([] { parse_sidecodes("4294967296 XX-99-99\r\n"); }), "sidecodes.txt: a number");
  EXPECT_EQ(stop_message([] { parse_sidecodes("4294967295 XX-99-99\r\n"); }), "no stop");
  EXPECT_EQ(stop_message([] { parse_sidecodes("forbidden\r\n"); }), "sidecodes.txt: two fields");
}

}  // namespace
}  // namespace tarnivel

/*
 * Checks the XML message of a period's wage tax return, both against its schema and element by
 * element. Each test sets up contracts and payslips, writes the message through the fixture and
 * compares pieces of the text. The message has a collective part in whole euros, followed by one
 * record per employee in euros and cents. Several element names occur in both parts, so a search
 * for an employee's figure has to start at that record. Settings are read when the message is
 * written, so a later change shows in the next one.
 */
#include "logic/payroll/wage_tax_return.h"

#include <gtest/gtest.h>

#include <algorithm>
#include "quiet_regex.h"

#include "logic/payroll/payroll_fixture.h"

namespace tarnivel::wage_tax_return_test {
namespace {

using namespace payroll_test;

// The text of the first element of that name after `from`; empty when there is none.
std::string element(const std::string& xml, const std::string& name, std::size_t from = 0) {
  // The brackets make the name match in full, so IngLbPh is not found inside a longer name. An
  // element with attributes is not matched.
  const std::string open = "<" + name + ">";
  const auto start = xml.find(open, from);
  if (start == std::string::npos) return "";
  const auto end = xml.find("</" + name + ">", start);
  return xml.substr(start + open.size(), end - start - open.size());
}

struct WageTaxReturn : ::testing::Test {
  // The release text is a parameter so that a derived fixture can alter column types before the
  // employer is built from it.
  explicit WageTaxReturn(const std::string& release = payroll_release_text()) : employer(release) {
    employer.books();
    january = employer.period(2026, 1);
  }
  std::expected<std::string, ApiError> message(std::uint64_t period) {
    // A fresh reader for each message, so that it sees what the test has changed since the last
    // one.
    auto reader = employer.read();
    return write_wage_tax_return(reader, *payroll_tables(reader), period);
  }

  Employer employer;
  std::uint64_t january = 0;
};

// The run is calculated but not approved, so its payslip stays out. The message is still complete
// and valid: the totals are written as 0 and there is no employee record.
TEST_F(WageTaxReturn, APeriodWithoutPayslips) {
  employer.contract(employer.employee("Jan"), "3000.00", valid("2025-01-01"));
  ASSERT_TRUE(employer.run("calculate_run", employer.new_run(january)));  // not counted
  auto xml = message(january);
  ASSERT_TRUE(xml) << body(xml.error());
  EXPECT_EQ(xml_errors(*xml), "");
  EXPECT_TRUE(xml->starts_with(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Loonaangifte xmlns=\"") +
                               std::string(kWageReturnNamespace) + "\" version=\"2.0\"><Bericht><IdBer>123456789L01-2026-01-31</IdBer>"));
  // The time of writing differs from run to run, so only its shape is compared.
  EXPECT_TRUE(std::regex_search(*xml, std::regex("<DatTdAanm>[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}</DatTdAanm>")));
  EXPECT_NE(xml->find("<ContPers>Bakkerij Jansen</ContPers><TelNr>0201234567</TelNr><RelNr>SWO00000</RelNr>"
                      "<GebrSwPakket>Tarnivel</GebrSwPakket></Bericht><AdministratieveEenheid><LhNr>123456789L01</LhNr>"
                      "<NmIP>Bakkerij Jansen</NmIP><TijdvakAangifte><DatAanvTv>2026-01-01</DatAanvTv>"
                      "<DatEindTv>2026-01-31</DatEindTv><VolledigeAangifte><CollectieveAangifte><TotLnLbPh>0</TotLnLbPh>"),
            std::string::npos);
  EXPECT_NE(xml->find("<TotTeBet>0</TotTeBet><TotGen>0</TotGen></CollectieveAangifte></VolledigeAangifte>"
                      "</TijdvakAangifte></AdministratieveEenheid></Loonaangifte>"),
            std::string::npos);
  EXPECT_EQ(xml->find("InkomstenverhoudingInitieel"), std::string::npos);
}

// TotTeBet adds the rounded totals above it: 387 + 188 + 15 + 82 + 183 = 855. In the record the
// contract keeps its own start, 2025-03-01, while the income period starts at 2026-01-01, the
// later of that start and the first day of the period. The initials JH come from the two first
// names in small letters.
TEST_F(WageTaxReturn, TheCollectiveReturnAndTheEmployeesRecord) {
  const std::uint64_t jan = employer.employee(
      "Jan Rudiz", {{"first_name", text("jan hendrik")}, {"last_name", text("Rudiz")}, {"bsn", checked("111222333")},
                    {"birth_date", day("1980-05-01")}, {"employee_number", code("P01")},
                    {"income_relationship", Value::Integer{7}}});
  const std::uint64_t contract = employer.contract(jan, "3000.00", valid("2025-03-01"));
  ASSERT_TRUE(employer.change("contract", contract, {{"hours_per_week", hours(40)}}));
  employer.approved_run(january);
  auto xml = message(january);
  ASSERT_TRUE(xml) << body(xml.error());
  EXPECT_EQ(xml_errors(*xml), "");
  EXPECT_NE(xml->find("<CollectieveAangifte><TotLnLbPh>3000</TotLnLbPh><TotLnSV>3000</TotLnSV>"
                      "<TotPrlnAofAnwLg>3000</TotPrlnAofAnwLg><TotPrlnAofAnwHg>0</TotPrlnAofAnwHg>"
                      "<TotPrlnAofAnwUit>0</TotPrlnAofAnwUit><TotPrlnWhkAnw>0</TotPrlnWhkAnw>"
                      "<TotPrlnAwfAnwLg>3000</TotPrlnAwfAnwLg><TotPrlnAwfAnwHg>0</TotPrlnAwfAnwHg>"
                      "<TotPrlnAwfAnwHz>0</TotPrlnAwfAnwHz><TotPrlnAwfAnwUit>0</TotPrlnAwfAnwUit><PrLnUFO>0</PrLnUFO>"
                      "<IngLbPh>387</IngLbPh><TotPrAofLg>188</TotPrAofLg><TotPrAofHg>0</TotPrAofHg>"
                      "<TotPrAofUit>0</TotPrAofUit><TotOpslWko>15</TotOpslWko><TotPrGediffWhk>0</TotPrGediffWhk>"
                      "<TotPrAwfLg>82</TotPrAwfLg><TotPrAwfHg>0</TotPrAwfHg><TotPrAwfHz>0</TotPrAwfHz>"
                      "<TotPrAwfUit>0</TotPrAwfUit><PrUFO>0</PrUFO><IngBijdrZvw>0</IngBijdrZvw>"
                      "<TotWghZvw>183</TotWghZvw><TotTeBet>855</TotTeBet><TotGen>855</TotGen></CollectieveAangifte>"),
            std::string::npos)
      << *xml;
  EXPECT_NE(xml->find("<InkomstenverhoudingInitieel><NumIV>7</NumIV><DatAanv>2025-03-01</DatAanv><PersNr>P01</PersNr>"
                      "<NatuurlijkPersoon><SofiNr>111222333</SofiNr><Voorl>JH</Voorl><SignNm>Rudiz</SignNm>"
                      "<Gebdat>1980-05-01</Gebdat></NatuurlijkPersoon><Inkomstenperiode><DatAanv>2026-01-01</DatAanv>"
                      "<SrtIV>15</SrtIV><IndArbovOnbepTd>J</IndArbovOnbepTd><IndSchriftArbov>J</IndSchriftArbov>"
                      "<IndLhKort>J</IndLhKort><LbTab>012</LbTab><IndWAO>J</IndWAO><IndWW>J</IndWW><IndZW>J</IndZW>"
                      "<CdZvw>K</CdZvw></Inkomstenperiode><Werknemersgegevens><LnLbPh>3000.00</LnLbPh><LnSV>3000.00</LnSV>"),
            std::string::npos)
      << *xml;
  // IngLbPh stands first in the collective part, as 387; the search has to start here to find the
  // employee's 386.83.
  const auto figures = xml->find("<Werknemersgegevens>");
  EXPECT_EQ(element(*xml, "IngLbPh", figures), "386.83");
  EXPECT_EQ(element(*xml, "VerrArbKrt", figures), "458.17");
  EXPECT_EQ(element(*xml, "LnInGld", figures), "3000.00");
  EXPECT_EQ(element(*xml, "WghZvw", figures), "183.00");
  // 40 hours a week times 52 / 12 is 173.33 hours a month, written as whole hours.
  EXPECT_EQ(element(*xml, "AantVerlU", figures), "173");
  EXPECT_TRUE(xml->ends_with("<BedrRntKstvPersl>0.00</BedrRntKstvPersl></Werknemersgegevens>"
                             "</InkomstenverhoudingInitieel></VolledigeAangifte></TijdvakAangifte>"
                             "</AdministratieveEenheid></Loonaangifte>"));
}

TEST_F(WageTaxReturn, TotalsAreRoundedToEurosBeforeTheyAreAdded) {
  const std::uint64_t jan = employer.employee("Jan");
  employer.contract(jan, "0.00", valid("2025-01-01"));
  employer.counted_payslip(january, jan, {}, {{employer.component("wage_tax"), amount("100.50")},
                                              {employer.component("awf"), amount("10.50")},
                                              {employer.component("wko"), amount("-0.50")},
                                              {employer.component("whk"), amount("-0.49")},
                                              {employer.component("zvw_employer"), amount("12345.49")}});
  auto xml = message(january);
  ASSERT_TRUE(xml);
  EXPECT_EQ(element(*xml, "IngLbPh"), "101");
  EXPECT_EQ(element(*xml, "TotPrAwfLg"), "11");
  EXPECT_EQ(element(*xml, "TotOpslWko"), "-1");
  EXPECT_EQ(element(*xml, "TotPrGediffWhk"), "0");
  EXPECT_EQ(element(*xml, "TotWghZvw"), "12345");
  EXPECT_EQ(element(*xml, "TotTeBet"), "12456");  // 101 + 11 - 1 + 0 + 12345
  // Two payslips of one employee make one record holding both.
  employer.counted_payslip(january, jan, {{"hours_worked", Value::Duration{10 * 3600 + 45 * 60}}},
                           {{employer.component("zvw_employer"), amount("0.01")}});
  // Payslips are added in cents before the total is rounded: 12345.49 + 0.01 = 12345.50 gives
  // 12346, where rounding each payslip first would give 12345 + 0.
  auto both = message(january);
  EXPECT_EQ(element(*both, "TotWghZvw"), "12346");  // 12345.50
  EXPECT_EQ(std::count(both->begin(), both->end(), '\n'), 0);
  EXPECT_EQ(element(*both, "WghZvw", both->find("<Werknemersgegevens>")), "12345.50");
  // 10 hours and 45 minutes count as 10, since part of an hour is dropped and not rounded up.
  EXPECT_EQ(element(*both, "AantVerlU"), "10");
}

// Turns each choice away from that of the employee above to show which code follows it. A
// temporary contract moves the awf premium and its wage to the high columns, and an employer that
// is not small does the same for aof. The totals of insured wage are the payslip's 1000, not the
// contract's 3000.
TEST_F(WageTaxReturn, CodesOfContractsTablesAndInsurances) {
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"small_employer", no()}}));
  // A credit that was never filled in counts as none, hence IndLhKort N. Not being insured for wia
  // gives IndWAO N, and zvw paid by the employee gives CdZvw M instead of K.
  const std::uint64_t kees = employer.employee(
      "Kees", {{"wage_tax_table", employer.choice("relation", "wage_tax_table", "green")}, {"wage_tax_credit", Value()},
               {"insured_wia", no()}, {"zvw", employer.choice("relation", "zvw", "employee")}});
  // The contract starts and ends within January, so both dates appear and the income period starts
  // on the 15th instead of the 1st.
  employer.contract(kees, "3000.00", valid("2026-01-15", "2026-01-20"), "temporary");
  employer.counted_payslip(january, kees, {{"insured_wage", amount("1000.00")}},
                           {{employer.component("awf"), amount("77.40")}, {employer.component("aof"), amount("76.30")}});
  auto xml = message(january);
  ASSERT_TRUE(xml);
  EXPECT_EQ(element(*xml, "TotPrAwfHg"), "77");
  EXPECT_EQ(element(*xml, "TotPrlnAwfAnwHg"), "1000");
  EXPECT_EQ(element(*xml, "TotPrAofHg"), "76");
  EXPECT_EQ(element(*xml, "TotPrlnAofAnwHg"), "1000");
  EXPECT_NE(xml->find("<DatAanv>2026-01-15</DatAanv><DatEind>2026-01-20</DatEind><NatuurlijkPersoon><SignNm>Kees</SignNm>"
                      "</NatuurlijkPersoon><Inkomstenperiode><DatAanv>2026-01-15</DatAanv>"),
            std::string::npos)
      << *xml;
  EXPECT_NE(xml->find("<IndArbovOnbepTd>N</IndArbovOnbepTd><IndSchriftArbov>J</IndSchriftArbov><IndLhKort>N</IndLhKort>"
                      "<LbTab>022</LbTab><IndWAO>N</IndWAO><IndWW>J</IndWW><IndZW>J</IndZW><CdZvw>M</CdZvw>"),
            std::string::npos);

  // The last digit of LbTab follows the period type: 2 for a month, 3 for a week, 4 for four
  // weeks. The middle digit is 1 for the white table and 2 for the green. The payslip stays the
  // same throughout, so the code comes from the settings at the time of writing.
  ASSERT_TRUE(employer.change("payroll_settings", 1,
                              {{"period_type", employer.choice("payroll_settings", "period_type", "week")}}));
  EXPECT_EQ(element(*message(january), "LbTab"), "023");
  ASSERT_TRUE(employer.change("payroll_settings", 1,
                              {{"period_type", employer.choice("payroll_settings", "period_type", "four_weeks")}}));
  EXPECT_EQ(element(*message(january), "LbTab"), "024");
}

// With plain Text columns, spaces, brackets and words can be stored as typed, which leaves it to
// the message writer to tidy or refuse them. The release is changed in the base's constructor
// argument because the employer is built from it there.
struct WageTaxReturnTexts : WageTaxReturn {
  WageTaxReturnTexts()
      : WageTaxReturn(payroll_release_text([](boost::json::object& tables) {
          // Numbers as people type them.
          tables["settings"].as_object()["columns"].as_object()["phone"] = boost::json::parse(R"({"type": "Text"})");
          tables["payroll_settings"].as_object()["columns"].as_object()["wage_tax_number"] =
              boost::json::parse(R"({"type": "Text"})");
        })) {}
};

// The phone keeps its plus sign and digits, and the tax number loses its space. Names are cut
// before they are escaped: ContPers holds 35 characters, the 4 of the prefix and 31 n's, and NmIP
// 200, which is 4 + 196. Since &amp; counts as one character, an entity is never cut in half.
TEST_F(WageTaxReturnTexts, NumbersNamesAndRefusals) {
  const std::string long_name(250, 'n');
  ASSERT_TRUE(employer.change("settings", 1, {{"phone", text("+31 (20) 123-4567")}, {"name", text("A & " + long_name)}}));
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"wage_tax_number", text("123456789 L01")}}));
  auto xml = message(january);
  ASSERT_TRUE(xml) << body(xml.error());
  EXPECT_EQ(element(*xml, "TelNr"), "+31201234567");
  EXPECT_EQ(element(*xml, "LhNr"), "123456789L01");
  EXPECT_EQ(element(*xml, "IdBer"), "123456789L01-2026-01-31");
  EXPECT_EQ(element(*xml, "ContPers"), "A &amp; " + std::string(31, 'n'));
  EXPECT_EQ(element(*xml, "NmIP"), "A &amp; " + std::string(196, 'n'));

  // A phone text without a single digit counts as not filled in.
  ASSERT_TRUE(employer.change("settings", 1, {{"phone", text("call us")}}));
  EXPECT_EQ(body(message(january).error()), R"({"code":"required","params":{},"column":"phone"})");
  // The phone is still unusable here, yet the error names the tax number, so that one is checked
  // first.
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"wage_tax_number", Value()}}));
  EXPECT_EQ(body(message(january).error()), R"({"code":"required","params":{},"column":"wage_tax_number"})");
  // An unknown period is reported ahead of both settings that are still wrong.
  EXPECT_EQ(message(999).error().code, "missing");
}

}  // namespace
}  // namespace tarnivel

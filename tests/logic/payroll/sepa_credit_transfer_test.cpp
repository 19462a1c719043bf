/*
 * Checks the SEPA credit transfer document that pays out salaries. Most tests call
 * sepa_credit_transfer_document, which is given its data as arguments, and so can compare exact
 * text; the last one goes through write_sepa_credit_transfer, which reads the bank account and the
 * name from the administration. They cover a full document checked against its schema, the values
 * put in place of empty ones, and the character set and lengths to which texts are brought.
 */
#include "logic/payroll/sepa_credit_transfer.h"

#include <gtest/gtest.h>

#include "quiet_regex.h"

#include "logic/payroll/payroll_fixture.h"

namespace tarnivel::sepa_credit_transfer_test {
namespace {

using namespace payroll_test;

// The text of the first element of that name; empty when there is none.
std::string element(const std::string& xml, const std::string& name) {
  // Matches a tag without attributes and returns what lies inside as raw XML, nested tags
  // included. With repeated names the first one counts, so "Nm" and "FinInstnId" read the paying
  // side, which comes before the payees.
  const std::string open = "<" + name + ">";
  const auto start = xml.find(open);
  if (start == std::string::npos) return "";
  const auto end = xml.find("</" + name + ">", start);
  return xml.substr(start + open.size(), end - start - open.size());
}

std::int64_t instant(const char* text) { return *parse_timestamp(text); }

TEST(SepaCreditTransfer, ThreeSalariesValidateAgainstTheSchema) {
  const std::vector<CreditTransferItem> items = {
      {"Jan de Rudiz", "NL91ABNA0417164300", scaled("1000.00", 2)},
      {"Piet", "NL02RABO0123456789", scaled("2150.55", 2)},
      {"Anna", "NL20INGB0001234567", scaled("0.45", 2)},
  };
  const std::string xml = sepa_credit_transfer_document("Bakkerij Jansen", "NL91ABNA0417164300", "ABNANL2A",
                                                        "LR2026-0001", instant("2026-01-25T09:30:15.25Z"),
                                                        day_number("2026-03-05"), items);
  EXPECT_EQ(xml_errors(xml, "pain.001.001.03.xsd"), "");
  // Pins the order of the header elements. CtrlSum is 1000.00 + 2150.55 + 0.45 = 3151.00, and the
  // quarter of a second in the instant is dropped.
  EXPECT_TRUE(xml.starts_with(
      R"(<?xml version="1.0" encoding="UTF-8"?><Document xmlns="urn:iso:std:iso:20022:tech:xsd:pain.001.001.03"><CstmrCdtTrfInitn><GrpHdr><MsgId>LR2026-0001</MsgId><CreDtTm>2026-01-25T09:30:15</CreDtTm><NbOfTxs>3</NbOfTxs><CtrlSum>3151.00</CtrlSum>)"))
      << xml;
  EXPECT_EQ(element(xml, "ReqdExctnDt"), "2026-03-05");
  EXPECT_EQ(element(xml, "CtgyPurp"), "<Cd>SALA</Cd>");
  EXPECT_EQ(element(xml, "FinInstnId"), "<BIC>ABNANL2A</BIC>");
  EXPECT_NE(xml.find("<PmtInf><PmtInfId>LR2026-0001</PmtInfId><PmtMtd>TRF</PmtMtd><BtchBookg>true</BtchBookg>"
                     "<NbOfTxs>3</NbOfTxs><CtrlSum>3151.00</CtrlSum>"),
            std::string::npos);
  // Collects the suffixes in document order, so "123" shows three transfers numbered from 1 in the
  // order of the items.
  const std::regex ends("<EndToEndId>LR2026-0001-([0-9])</EndToEndId>");
  std::string suffixes;
  for (std::sregex_iterator it(xml.begin(), xml.end(), ends), end; it != end; ++it) suffixes += (*it)[1].str();
  EXPECT_EQ(suffixes, "123");
  EXPECT_NE(xml.find(R"(<InstdAmt Ccy="EUR">2150.55</InstdAmt></Amt><Cdtr><Nm>Piet</Nm></Cdtr><CdtrAcct><Id><IBAN>NL02RABO0123456789</IBAN>)"
                     "</Id></CdtrAcct><RmtInf><Ustrd>Salaris LR2026-0001</Ustrd></RmtInf></CdtTrfTxInf>"),
            std::string::npos);
  EXPECT_TRUE(xml.ends_with("</CdtTrfTxInf></PmtInf></CstmrCdtTrfInitn></Document>"));
}

TEST(SepaCreditTransfer, NoTransfersNoBicAndNoNumber) {
  const std::string xml = sepa_credit_transfer_document("Bakkerij", "NL91ABNA0417164300", "", "", 0,
                                                        day_number("2026-01-31"), {});
  EXPECT_EQ(element(xml, "NbOfTxs"), "0");
  EXPECT_EQ(element(xml, "CtrlSum"), "0.00");
  EXPECT_EQ(element(xml, "CreDtTm"), "1970-01-01T00:00:00");
  EXPECT_EQ(element(xml, "FinInstnId"), "<Othr><Id>NOTPROVIDED</Id></Othr>");
  // With no items the payment block closes straight after ChrgBr.
  EXPECT_TRUE(xml.ends_with("<ChrgBr>SLEV</ChrgBr></PmtInf></CstmrCdtTrfInitn></Document>"));

  // The schema asks at least one character of the message id and of every name.
  const std::string nameless = sepa_credit_transfer_document("", "", "", "", 0, 0, {{"", "NL91ABNA0417164300", 100}});
  EXPECT_EQ(element(nameless, "MsgId"), "NOTPROVIDED");
  EXPECT_EQ(element(nameless, "PmtInfId"), "NOTPROVIDED");
  EXPECT_EQ(element(nameless, "Nm"), "NOTPROVIDED");
  EXPECT_NE(nameless.find("<Cdtr><Nm>NOTPROVIDED</Nm></Cdtr>"), std::string::npos);
  // The suffix is attached to the given message id, which is empty, and not to the NOTPROVIDED
  // that replaces it in MsgId.
  EXPECT_EQ(element(nameless, "EndToEndId"), "-1");
  EXPECT_EQ(element(nameless, "Ustrd"), "Salaris ");
}

TEST(SepaCreditTransfer, TextsAreWrittenInTheSepaSetAndCutToTheirLimits) {
  const std::string eighty(80, 'a');
  // Exactly 70 characters: the & turns into a single +, so nothing is cut. Counted as an XML
  // entity it would run over the limit.
  const std::string seventy_with_ampersand = "A&" + std::string(68, 'b');
  // 71 characters in 73 bytes. Each accented letter becomes one plain e, and the cut at 70 leaves
  // one of the two.
  const std::string accented = std::string(69, 'c') + "\xc3\xa9\xc3\xa9";  // two two-byte characters at the end
  const std::string xml = sepa_credit_transfer_document(
      "Jansen & Zn <Bakkerij> 't Hoekje", "", "", "", 0, 0,
      {{eighty, "X", 1}, {seventy_with_ampersand, "X", 1}, {accented, "X", 1}});
  EXPECT_EQ(element(xml, "Nm"), "Jansen + Zn (Bakkerij) 't Hoekje");
  std::vector<std::string> names;
  // Anchored on Cdtr so that the name of the paying party is not collected.
  const std::regex creditor("<Cdtr><Nm>([^<]*)</Nm>");
  for (std::sregex_iterator it(xml.begin(), xml.end(), creditor), end; it != end; ++it) names.push_back((*it)[1].str());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], std::string(70, 'a'));
  EXPECT_EQ(names[1], "A+" + std::string(68, 'b'));
  EXPECT_EQ(names[2], std::string(69, 'c') + "e");

  // A message id longer than 35 characters: every end-to-end id keeps its suffix.
  const std::string long_id(40, '9');
  const std::string numbered = sepa_credit_transfer_document("B", "", "", long_id, 0, 0, {{"A", "X", 1}});
  EXPECT_EQ(element(numbered, "MsgId"), std::string(35, '9'));
  // The id gives up two more characters for the suffix: 33 + 2 = 35. The remittance text below
  // still carries all 40.
  EXPECT_EQ(element(numbered, "EndToEndId"), std::string(33, '9') + "-1");
  EXPECT_EQ(element(numbered, "Ustrd"), "Salaris " + long_id);
}

TEST(SepaCreditTransfer, ReadsTheBankAccountAndTheAdministrationsName) {
  Employer employer;
  employer.books();
  const std::uint64_t bank = employer.insert("bank_account", {{"iban", checked("NL91ABNA0417164300")},
                                                              {"bic", checked("ABNANL2A")}});
  const std::string xml = write_sepa_credit_transfer(employer.read(), bank, "LR2026-0001", day_number("2026-01-31"), {});
  EXPECT_EQ(element(xml, "Nm"), "Bakkerij Jansen");
  EXPECT_EQ(element(xml, "IBAN"), "NL91ABNA0417164300");
  EXPECT_EQ(element(xml, "FinInstnId"), "<BIC>ABNANL2A</BIC>");
  // The creation time is not an argument of this function, so just its shape can be checked.
  EXPECT_TRUE(std::regex_search(xml, std::regex("<CreDtTm>[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}</CreDtTm>")));
  // An account id without a row raises no error: the document is still written, with an empty IBAN
  // and NOTPROVIDED for the bank.
  const std::string missing = write_sepa_credit_transfer(employer.read(), 999, "X", 0, {});
  EXPECT_EQ(element(missing, "IBAN"), "");
  EXPECT_EQ(element(missing, "FinInstnId"), "<Othr><Id>NOTPROVIDED</Id></Othr>");
}

}  // namespace
}  // namespace tarnivel

/*
 * Builds direct debit items in memory, turns them into a pain.008 XML document with
 * sepa_direct_debit_document, and checks the text that comes back. The helpers supply one
 * creditor, one debtor and a signed mandate, so a test spells out just the values it is about. One
 * test compares a whole document byte for byte; the others search for fragments, and two also
 * validate the result against the schema with xmllint. The result is optional: sums outside the
 * range give no document. The last test needs the Association fixture, because the sequence code
 * is chosen from a stored item's mandate cell.
 */
#include "logic/marketing/sepa_direct_debit.h"

#include <gtest/gtest.h>

#include "logic/marketing/membership_fixture.h"
#include "logic/common/pdf_checks.h"

namespace tarnivel::membership_test::sepa_direct_debit_test {
namespace {

// 2026-03-01T08:30:05.250 UTC
constexpr std::int64_t kCreated = (std::int64_t{20'513} * 86'400 + 8 * 3600 + 30 * 60 + 5) * 1'000'000 + 250'000;

// An empty BIC makes the document name the creditor's bank as NOTPROVIDED instead of writing a BIC
// element.
DirectDebitCreditor creditor(std::string bic = "ABNANL2A") {
  return DirectDebitCreditor{"Sportvereniging De Vliegende Hollander", "NL91ABNA0417164300", std::move(bic),
                             "NL98ZZZ999999999999"};
}

// The amount is in cents, so 1250 is written as 12.50. The remittance text ends up in two places,
// the end-to-end id and the unstructured remittance, each with its own length limit.
DirectDebitItem item(std::uint64_t id, std::string sequence, i128 cents, std::optional<SepaMandateData> mandate,
                     std::string remittance = "F26-007") {
  DirectDebitItem made;
  made.id = id;
  made.sequence = std::move(sequence);
  made.remittance = std::move(remittance);
  made.amount = cents;
  made.mandate = std::move(mandate);
  made.debtor_name = "Anna de Vries";
  made.debtor_iban = "NL20INGB0001234567";
  return made;
}
// The signing date is the same for all mandates; just the reference and the sequence vary.
SepaMandateData signed_mandate(std::string reference, MandateSequence sequence) {
  return SepaMandateData{std::move(reference), day_number("2024-05-01"), sequence};
}

// Gives an empty string when xmllint accepts the document and its output otherwise, so that a
// failing comparison prints the reason. It needs xmllint on the path and the schema in the source
// tree.
std::string schema_errors(const std::string& xml) {
  // Has to stay in scope until the command is done, because xmllint reads the XML through its
  // path.
  logic_test::PdfFile file(xml);
  auto checked = logic_test::run_command("xmllint --noout --schema " + std::string(TARNIVEL_SOURCE_DIR) +
                                         "/tests/logic/data/pain.008.001.02.xsd '" + file.path + "'");
  return checked.status == 0 ? "" : checked.output;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  // Moves on by one character after a match, so overlapping matches would count too; the tags
  // searched for here cannot overlap.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SepaDirectDebit, OneTransactionWithoutBicIsWrittenByteForByte) {
  const DirectDebitItem items[] = {item(9, "RCUR", 1000, signed_mandate("M-9", MandateSequence::Recurring))};
  const std::string xml = sepa_direct_debit_document(creditor(""), "COLL-3-1772353805", kCreated,
                                                     day_number("2026-03-15"), items)
                              .value();
  EXPECT_EQ(xml,
            R"(<?xml version="1.0" encoding="UTF-8"?>)"
            "\n"
            R"(<Document xmlns="urn:iso:std:iso:20022:tech:xsd:pain.008.001.02"><CstmrDrctDbtInitn>)"
            "<GrpHdr><MsgId>COLL-3-1772353805</MsgId><CreDtTm>2026-03-01T08:30:05</CreDtTm><NbOfTxs>1</NbOfTxs>"
            "<CtrlSum>10.00</CtrlSum><InitgPty><Nm>Sportvereniging De Vliegende Hollander</Nm></InitgPty></GrpHdr>"
            "<PmtInf><PmtInfId>COLL-3-1772353805-1</PmtInfId><PmtMtd>DD</PmtMtd><NbOfTxs>1</NbOfTxs>"
            "<CtrlSum>10.00</CtrlSum><PmtTpInf><SvcLvl><Cd>SEPA</Cd></SvcLvl><LclInstrm><Cd>CORE</Cd></LclInstrm>"
            "<SeqTp>RCUR</SeqTp></PmtTpInf><ReqdColltnDt>2026-03-15</ReqdColltnDt>"
            "<Cdtr><Nm>Sportvereniging De Vliegende Hollander</Nm></Cdtr>"
            "<CdtrAcct><Id><IBAN>NL91ABNA0417164300</IBAN></Id></CdtrAcct>"
            "<CdtrAgt><FinInstnId><Othr><Id>NOTPROVIDED</Id></Othr></FinInstnId></CdtrAgt><ChrgBr>SLEV</ChrgBr>"
            "<CdtrSchmeId><Id><PrvtId><Othr><Id>NL98ZZZ999999999999</Id><SchmeNm><Prtry>SEPA</Prtry></SchmeNm>"
            "</Othr></PrvtId></Id></CdtrSchmeId>"
            "<DrctDbtTxInf><PmtId><EndToEndId>F26-007</EndToEndId></PmtId><InstdAmt Ccy=\"EUR\">10.00</InstdAmt>"
            "<DrctDbtTx><MndtRltdInf><MndtId>M-9</MndtId><DtOfSgntr>2024-05-01</DtOfSgntr></MndtRltdInf></DrctDbtTx>"
            "<DbtrAgt><FinInstnId><Othr><Id>NOTPROVIDED</Id></Othr></FinInstnId></DbtrAgt>"
            "<Dbtr><Nm>Anna de Vries</Nm></Dbtr><DbtrAcct><Id><IBAN>NL20INGB0001234567</IBAN></Id></DbtrAcct>"
            "<RmtInf><Ustrd>F26-007</Ustrd></RmtInf></DrctDbtTxInf></PmtInf>"
            "</CstmrDrctDbtInitn></Document>\n");
  // The XML declaration with its newline is 39 characters, the Document tag 65 and the initiation
  // tag 19, together 123.
  EXPECT_EQ(xml.find("<GrpHdr>"), 123u) << "the prologue";
  EXPECT_EQ(schema_errors(xml), "");
}

TEST(SepaDirectDebit, ItemsAreGroupedPerSequenceInCodeOrder) {
  // The codes are deliberately out of alphabetical order, and the FRST items are not adjacent, so
  // both the sorting and the grouping have work to do. The file's sum is 1250 + 725 + 1000 + 1 +
  // 99 = 3075 cents, or 30.75.
  const DirectDebitItem items[] = {
      item(1, "FRST", 1250, signed_mandate("A", MandateSequence::First)),
      item(2, "RCUR", 725, signed_mandate("B", MandateSequence::Recurring)),
      item(3, "FRST", 1000, signed_mandate("C", MandateSequence::First)),
      item(4, "OOFF", 1, signed_mandate("D", MandateSequence::OneOff)),
      item(5, "FNAL", 99, signed_mandate("E", MandateSequence::Final)),
  };
  const std::string xml = sepa_direct_debit_document(creditor(), "M", kCreated, day_number("2026-03-15"), items).value();
  EXPECT_EQ(schema_errors(xml), "");
  EXPECT_NE(xml.find("<GrpHdr><MsgId>M</MsgId><CreDtTm>2026-03-01T08:30:05</CreDtTm><NbOfTxs>5</NbOfTxs>"
                     "<CtrlSum>30.75</CtrlSum>"),
            std::string::npos);
  // The payment blocks are numbered from 1 after sorting: FNAL with 0.99, FRST with 12.50 + 10.00
  // = 22.50, OOFF with 0.01 and RCUR with 7.25.
  const char* blocks[] = {
      "<PmtInfId>M-1</PmtInfId><PmtMtd>DD</PmtMtd><NbOfTxs>1</NbOfTxs><CtrlSum>0.99</CtrlSum>",
      "<PmtInfId>M-2</PmtInfId><PmtMtd>DD</PmtMtd><NbOfTxs>2</NbOfTxs><CtrlSum>22.50</CtrlSum>",
      "<PmtInfId>M-3</PmtInfId><PmtMtd>DD</PmtMtd><NbOfTxs>1</NbOfTxs><CtrlSum>0.01</CtrlSum>",
      "<PmtInfId>M-4</PmtInfId><PmtMtd>DD</PmtMtd><NbOfTxs>1</NbOfTxs><CtrlSum>7.25</CtrlSum>",
  };
  // Holds the position of the previous block; each next one must be found further on, which proves
  // the order and not just the presence.
  std::size_t at = 0;
  for (const char* block : blocks) {
    const std::size_t found = xml.find(block);
    ASSERT_NE(found, std::string::npos) << block;
    EXPECT_GT(found, at) << block;
    at = found;
  }
  const char* codes[] = {"FNAL", "FRST", "OOFF", "RCUR"};
  // Starts over, so that the sequence codes are checked for the same order on their own.
  at = 0;
  for (const char* code : codes) {
    const std::size_t found = xml.find("<SeqTp>" + std::string(code) + "</SeqTp>");
    ASSERT_NE(found, std::string::npos);
    EXPECT_GT(found, at);
    at = found;
  }
  // Within the FRST block the items keep their order.
  EXPECT_LT(xml.find("<MndtId>A</MndtId>"), xml.find("<MndtId>C</MndtId>"));
  EXPECT_NE(xml.find("<InstdAmt Ccy=\"EUR\">12.50</InstdAmt>"), std::string::npos);
  EXPECT_NE(xml.find("<InstdAmt Ccy=\"EUR\">0.01</InstdAmt>"), std::string::npos);
  EXPECT_EQ(count_of(xml, "<BIC>ABNANL2A</BIC>"), 4u) << "the creditor in every block";
}

TEST(SepaDirectDebit, TextsAreMappedToTheSepaSetAndCutToTheirLimits) {
  DirectDebitCreditor smithy = creditor();
  smithy.name = std::string(64, 'x') + "Zn's & co";  // 73 characters: cut after the ampersand, now "+"
  // The remittance is 146 characters. The end-to-end id keeps 35, all sevens; the remittance field
  // keeps 140, which is 36 sevens and 104 eights. The extra seven shows that the id is cut from
  // the same text.
  DirectDebitItem long_one = item(1, "RCUR", 500, signed_mandate("R&D'1", MandateSequence::Recurring),
                                  std::string(36, '7') + std::string(110, '8'));
  // The name is 7 characters plus 70, cut to 70, so 63 of the b's remain. Counting bytes would
  // have left one fewer unless the letter was mapped first.
  long_one.debtor_name = "Ma\xC3\xABlle " + std::string(70, 'b');  // two bytes, one character
  const DirectDebitItem items[] = {long_one, item(2, "RCUR", 500, std::nullopt, "ITEM-2")};
  const std::string xml = sepa_direct_debit_document(smithy, "M", kCreated, day_number("2026-03-15"), items).value();

  // The limit of 70 counts characters before escaping: 64 plus the six of "Zn's &" fit exactly,
  // although the apostrophe then takes six characters in the XML.
  const std::string cut_name = std::string(64, 'x') + "Zn&apos;s +";
  // Once as the initiating party and once as the creditor; both items are RCUR, so there is a
  // single payment block.
  EXPECT_EQ(count_of(xml, "<Nm>" + cut_name + "</Nm>"), 2u) << xml;
  EXPECT_NE(xml.find("<Dbtr><Nm>Maelle " + std::string(63, 'b') + "</Nm>"), std::string::npos);
  EXPECT_NE(xml.find("<EndToEndId>" + std::string(35, '7') + "</EndToEndId>"), std::string::npos);
  EXPECT_NE(xml.find("<Ustrd>" + std::string(36, '7') + std::string(104, '8') + "</Ustrd>"), std::string::npos);
  EXPECT_NE(xml.find("<MndtId>R+D&apos;1</MndtId>"), std::string::npos);
  // Without a mandate the mandate's fields are empty.
  EXPECT_NE(xml.find("<EndToEndId>ITEM-2</EndToEndId></PmtId><InstdAmt Ccy=\"EUR\">5.00</InstdAmt><DrctDbtTx>"
                     "<MndtRltdInf><MndtId></MndtId><DtOfSgntr></DtOfSgntr>"),
            std::string::npos);
  // Escaping on its own keeps the ampersand as an entity. Turning it into a plus, as in the names
  // above, is a separate step that comes before it.
  EXPECT_EQ(escape_sepa_text(R"(<a href="x">'&'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;");
}

// Item amounts are stored cells: a control sum that leaves the range gives no document
// (it would wrap to a wrong figure), while sums that stay within it are written.
TEST(SepaDirectDebit, AControlSumBeyondTheRangeGivesNoDocument) {
  // One such amount fits the range, two added together do not.
  const i128 half = logic_test::kOverHalfTheRange;
  // The mandate is Recurring even for an FRST item: the blocks follow the item's own sequence, not
  // the mandate's.
  const auto mandated = [](std::uint64_t id, std::string sequence, i128 cents) {
    return item(id, std::move(sequence), cents, signed_mandate("M", MandateSequence::Recurring));
  };
  struct Case {
    const char* what;
    std::vector<DirectDebitItem> items;
    bool written;
  };
  // In the first case both sequences fit, but the file's sum is twice the half. In the second the
  // file's sum comes to one half, while RCUR alone adds up to two, so both levels have to be
  // checked. In the third the sum is zero and a document is written.
  const Case cases[] = {
      {"the whole file's sum", {mandated(1, "RCUR", half), mandated(2, "FRST", half)}, false},
      {"one sequence's sum, the file's fitting",
       {mandated(1, "RCUR", half), mandated(2, "FRST", -half), mandated(3, "RCUR", half)},
       false},
      {"sums that cancel within the range", {mandated(1, "RCUR", half), mandated(2, "RCUR", -half)}, true},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> xml =
        sepa_direct_debit_document(creditor(), "M", kCreated, day_number("2026-03-15"), c.items);
    EXPECT_EQ(xml.has_value(), c.written) << c.what;
  }
}

// The mandate's sequence decides the code. A null cell, or one that holds something other than a
// mandate, falls back to RCUR.
TEST(SepaDirectDebit, TheSequenceComesFromTheItemsMandate) {
  Association club;
  const FoundTable items = club.table("collection_item");
  struct Case {
    Value mandate;
    const char* code;
  } cases[] = {
      {mandate("A", "2024-01-01", MandateSequence::OneOff), "OOFF"},
      {mandate("A", "2024-01-01", MandateSequence::First), "FRST"},
      {mandate("A", "2024-01-01", MandateSequence::Recurring), "RCUR"},
      {mandate("A", "2024-01-01", MandateSequence::Final), "FNAL"},
      {Value(), "RCUR"},
      {text("first"), "RCUR"},
  };
  for (const Case& c : cases) {
    // The case is const here, so the row gets a clone of its cell. The row is built from the same
    // table that is passed along with it, which keeps its cells in line with that table's columns.
    const std::vector<Value> row = make_row(items.table, {{"mandate", clone_value(c.mandate)}});
    EXPECT_EQ(choose_sepa_sequence(items.table, row), c.code) << c.code;
  }
}

}  // namespace
}  // namespace tarnivel::membership_test

/*
 * Feeds read_camt053 small documents glued together from string helpers, as well as sample files,
 * and compares the outcome as text. Callers nest the helpers: balance and entry texts go into
 * statement, and its result into document. What comes back is flattened by statement_text and
 * line_text, so that one string comparison covers a whole statement or line. Refused input is
 * compared by its exact message, so rewording a message in the reader breaks these tests.
 */
#include "logic/banking/camt053_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/banking/statement_samples.h"

namespace tarnivel::camt053_reader_test {
namespace {

using statement_test::line_text;
using statement_test::sample;
using statement_test::statement_text;

// The outer elements carry the prefix c: while the statements put inside have none, so each
// document built here also shows that the reader matches elements by local name, without their
// prefix.
std::string document(const std::string& statements) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<c:Document xmlns:c="urn:iso:std:iso:20022:tech:xsd:camt.053.001.02"><c:BkToCstmrStmt>)"
         "<c:GrpHdr><c:MsgId>M1</c:MsgId></c:GrpHdr>" +
         statements + "</c:BkToCstmrStmt></c:Document>";
}

// The amount is raw XML, not a number: it may bring its own CdtDbtInd, or be empty to leave out
// the Amt. Passing "" as the rest leaves out the date in the same way.
std::string balance(std::string_view code, std::string_view amount, std::string_view rest = "<Dt><Dt>2026-01-31</Dt></Dt>") {
  return "<Bal><Tp><CdOrPrtry><Cd>" + std::string(code) + "</Cd></CdOrPrtry></Tp>" + std::string(amount) +
         std::string(rest) + "</Bal>";
}

const std::string kOpening = balance("OPBD", "<Amt Ccy=\"EUR\">100.00</Amt><CdtDbtInd>CRDT</CdtDbtInd>");
// Without an indicator the balance is read as a credit, so it comes back as 90.00 and not as
// -90.00.
const std::string kClosing = balance("CLBD", "<Amt Ccy=\"EUR\">90.00</Amt>");

// Ids that the reader makes for entries begin with this S1, as in S1-3.
std::string statement(const std::string& body) { return "<Stmt><Id>S1</Id>" + body + "</Stmt>"; }

// Gives one text for each entry of a single statement. A refusal, or a count of statements other
// than one, yields an empty list, which then fails the caller's comparison as well.
std::vector<std::string> lines_of(const std::string& entries) {
  auto read = read_camt053(document(statement(kOpening + kClosing + entries)));
  // An ASSERT returns without a value and so cannot stand in a function that returns one; the
  // check below does the early return instead. The message is only evaluated when the expectation
  // fails.
  EXPECT_TRUE(read) << read.error();
  std::vector<std::string> texts;
  if (!read || read->size() != 1) return texts;
  // An id that the reader made is marked with a "*".
  for (const ParsedLine& line : read->front().lines) texts.push_back(line_text(line) + (line.made_up_id ? " *" : ""));
  return texts;
}

TEST(Camt053Reader, ReadsTheSamples) {
  auto minimal = read_camt053(sample("genkgo-camt053.v2.minimal.xml"));
  ASSERT_TRUE(minimal) << minimal.error();
  ASSERT_EQ(minimal->size(), 1u);
  // The text holds the number, the account, the opening and closing balance, the closing date and
  // the count of lines.
  EXPECT_EQ(statement_text((*minimal)[0]), "12312 NL26VAYB8060476890 18.15..-27.00 2014-12-31 1");
  // The text holds the amount, the id, the date, the description in brackets, then the
  // counter-party's account and name, with "-" for an empty one. The id 12312-1 is the statement's
  // number and the entry's position.
  EXPECT_EQ(line_text((*minimal)[0].lines[0]),
            "8.85 12312-1 2014-12-31 [4654654654654654] NL56AGDH9619008421 NAME NAME");

  auto multi = read_camt053(sample("genkgo-camt053.v2.multi.statement.xml"));
  ASSERT_TRUE(multi) << multi.error();
  ASSERT_EQ(multi->size(), 2u);
  EXPECT_EQ(statement_text((*multi)[0]), "12312 NL26VAYB8060476890 18.15..27.00 2014-12-31 1");
  // A credit's counter-party is its debtor, which this entry does not name.
  EXPECT_EQ(line_text((*multi)[0].lines[0]), "8.85 12312-1 2014-12-31 [Transaction Description 1] - -");
  // Positions start again at 1 in each statement, so this entry also ends in -1 although it is the
  // second one in the file.
  EXPECT_EQ(statement_text((*multi)[1]), "254EURNL26VAYB8060476890 NL26VAYB8060476890 27.00..20.00 2014-12-31 1");
  EXPECT_EQ(line_text((*multi)[1].lines[0]),
            "-7.00 254EURNL26VAYB8060476890-1 2014-12-31 [Transaction Description 2] NL56AGDH9619008421 "
            "Company Name 2");
}

// The mark is the three bytes EF BB BF before the XML declaration. Both readings must succeed
// before they are compared, and the sizes must agree before the loop indexes both lists.
TEST(Camt053Reader, AByteOrderMarkIsPassedOver) {
  for (const char* name : {"genkgo-camt053.v2.minimal.xml", "genkgo-camt053.v2.multi.statement.xml"}) {
    const std::string file = sample(name);
    auto plain = read_camt053(file);
    auto marked = read_camt053("\xEF\xBB\xBF" + file);
    ASSERT_TRUE(plain) << plain.error();
    ASSERT_TRUE(marked) << marked.error();
    ASSERT_EQ(marked->size(), plain->size()) << name;
    for (std::size_t i = 0; i < plain->size(); ++i) {
      EXPECT_EQ(statement_text((*marked)[i]), statement_text((*plain)[i])) << name;
      EXPECT_EQ(line_text((*marked)[i].lines[0]), line_text((*plain)[i].lines[0])) << name;
    }
  }
}

// The balances are laid out so that reading a wrong one shows. The second opening balance has no
// amount and the CLAV one holds "oops", so looking into either would refuse the file. The balance
// without a type and the Other element are skipped.
TEST(Camt053Reader, Balances) {
  // The electronic sequence number wins over the Id; the first opening balance counts
  // and a later one is not even read; the last closing balance counts, with its date.
  auto read = read_camt053(document(
      "<Stmt><Id>S7</Id><ElctrncSeqNb> 12 </ElctrncSeqNb><Acct><Id><IBAN> nl91 abna 0417 1643 00 </IBAN></Id></Acct>" +
      balance("PRCD", "<Amt>5.00</Amt><CdtDbtInd>DBIT</CdtDbtInd>") + balance("OPBD", "") +
      balance("CLAV", "<Amt>oops</Amt>") + balance("CLBD", "<Amt>1.00</Amt>") +
      balance("CLBD", "<Amt>-5.00</Amt>", "<Dt><DtTm>2026-02-28T23:30:00-05:00</DtTm></Dt>") +
      "<Bal><Amt>9.99</Amt></Bal></Stmt>" + "<Other/><Stmt><Id>S8</Id>" + kOpening + kClosing + "</Stmt>"));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  // The opening -5.00 comes from 5.00 with DBIT, the closing -5.00 from a minus sign in the amount
  // itself. The date is the day as written: 23:30 at -05:00 is already 1 March in UTC, yet 28
  // February stays. The IBAN loses its outer blanks but keeps the inner ones and its lower case.
  EXPECT_EQ(statement_text((*read)[0]), "12 nl91 abna 0417 1643 00 -5.00..-5.00 2026-02-28 0");
  EXPECT_EQ(statement_text((*read)[1]), "S8 - 100.00..90.00 2026-01-31 0");

  // A file without statements is valid as long as its BkToCstmrStmt is there; Refusals covers the
  // files that lack it in its place.
  auto empty = read_camt053(document(""));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(Camt053Reader, Entries) {
  // Both parties are named, so the test can tell them apart: for a debit the counter-party is the
  // creditor, here Supplier. The empty Ustrd is still joined with blanks, which gives the two
  // blanks in "Invoice 17  paid", and the structured reference comes first although it is written
  // last.
  const std::string details_12_50 =
      "<NtryDtls><TxDtls><Refs><AcctSvcrRef>D-1</AcctSvcrRef></Refs>"
      "<RltdPties><Dbtr><Nm>Not me</Nm></Dbtr><DbtrAcct><Id><IBAN>NL02ABNA0123456789</IBAN></Id></DbtrAcct>"
      "<Cdtr><Nm>Supplier</Nm></Cdtr><CdtrAcct><Id><IBAN>NL91ABNA0417164300</IBAN></Id></CdtrAcct></RltdPties>"
      "<RmtInf><Ustrd> Invoice 17 </Ustrd><Ustrd></Ustrd><Ustrd>paid</Ustrd>"
      "<Strd><CdtrRefInf><Ref>RF71X</Ref></CdtrRefInf></Strd></RmtInf></TxDtls>"
      "<TxDtls><RmtInf><Ustrd>second details</Ustrd></RmtInf></TxDtls></NtryDtls>";
  // The first entry has both dates and takes the booking date. 12.340 becomes 12.34, since a zero
  // as third decimal loses nothing, while 12.345 is refused below. The made ids S1-3 and S1-4
  // count the two entries before them, though those have references of their own.
  EXPECT_EQ(lines_of(
                // A debit with its entry's own reference, two sets of details (the first
                // counts), a structured and an unstructured remittance.
                "<Ntry><Amt>12.50</Amt><CdtDbtInd>DBIT</CdtDbtInd><AcctSvcrRef>E-1</AcctSvcrRef>"
                "<BookgDt><Dt>2026-01-05</Dt></BookgDt><ValDt><Dt>2026-01-06</Dt></ValDt>" +
                details_12_50 +
                "</Ntry>"
                // No indicator: a credit; the value date; the details' reference; the
                // reference alone; the debtor.
                "<Ntry><Amt>12.340</Amt><ValDt><Dt>2026-01-07</Dt></ValDt><NtryDtls><TxDtls>"
                "<Refs><AcctSvcrRef>D-2</AcctSvcrRef></Refs><RmtInf><Strd><CdtrRefInf><Ref>RF71X</Ref></CdtrRefInf>"
                "</Strd></RmtInf><RltdPties><Dbtr><Nm>Client</Nm></Dbtr><Cdtr><Nm>Me</Nm></Cdtr></RltdPties>"
                "</TxDtls></NtryDtls></Ntry>"
                // No details: the additional information; an id made of the position.
                "<Ntry><Amt>1</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2026-01-08</Dt></BookgDt>"
                "<AddtlNtryInf> Interest </AddtlNtryInf></Ntry>"
                // Details without a TxDtls in the first NtryDtls count as none.
                "<Ntry><Amt>2</Amt><BookgDt><Dt>2026-01-09</Dt></BookgDt><NtryDtls/>"
                "<NtryDtls><TxDtls><Refs><AcctSvcrRef>X</AcctSvcrRef></Refs></TxDtls></NtryDtls></Ntry>"),
            (std::vector<std::string>{
                "-12.50 E-1 2026-01-05 [RF71X Invoice 17  paid] NL91ABNA0417164300 Supplier",
                "12.34 D-2 2026-01-07 [RF71X] - Client",
                "1.00 S1-3 2026-01-08 [Interest] - - *",
                "2.00 S1-4 2026-01-09 [] - - *",
            }));
}

TEST(Camt053Reader, Refusals) {
  // Shared by the entries that test the amount, so that a missing date cannot be what refuses
  // them.
  const std::string ntry_date = "<BookgDt><Dt>2026-01-05</Dt></BookgDt>";
  // From the blank Id on, each document breaks a single rule, which ties the message to its cause.
  // A blank Id or Amt counts as missing, CLAV does not stand in for CLBD, and 2026-02-30 has the
  // right form but is no day. A plus sign is refused, although Balances shows that a minus sign is
  // read.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"<Document><BkToCstmrStmt><Stmt><Id>1</Id>", "an element is not closed"},
      {"<!DOCTYPE x><Document/>", "a DTD, which is not read"},
      {"<BkToCstmrStmt><Stmt/></BkToCstmrStmt>", "not a camt.053: no BkToCstmrStmt"},
      {"<Document><Wrapper><BkToCstmrStmt/></Wrapper></Document>", "not a camt.053: no BkToCstmrStmt"},
      {document("<Stmt><Id> </Id>" + kOpening + kClosing + "</Stmt>"), "a statement without its Id"},
      {document(statement(kClosing)), "a statement without its opening balance, OPBD"},
      {document(statement(kOpening + balance("CLAV", "<Amt>1</Amt>"))),
       "a statement without its closing balance, CLBD"},
      {document(statement(balance("OPBD", "<Amt> </Amt>") + kClosing)), "an amount is missing"},
      {document(statement(kOpening + balance("CLBD", "<Amt>1</Amt>", ""))), "a date is missing"},
      {document(statement(kOpening + balance("CLBD", "<Amt>1</Amt>", "<Dt><Dt>2026-02-30</Dt></Dt>"))),
       "\"2026-02-30\" is not a date, YYYY-MM-DD"},
      {document(statement(kOpening + balance("CLBD", "<Amt>1</Amt>", "<Dt><Dt>31-01-2026</Dt></Dt>"))),
       "\"31-01-2026\" is not a date, YYYY-MM-DD"},
      {document(statement(balance("OPBD", "<Amt>12.345</Amt>") + kClosing)), "at most 2 decimals"},
      {document(statement(balance("OPBD", "<Amt>1,00</Amt>") + kClosing)),
       "a decimal string, such as \"1234.50\""},
      {document(statement(kOpening + kClosing + "<Ntry>" + ntry_date + "</Ntry>")), "an amount is missing"},
      {document(statement(kOpening + kClosing + "<Ntry><Amt>1</Amt></Ntry>")), "a date is missing"},
      {document(statement(kOpening + kClosing + "<Ntry><Amt>+1</Amt>" + ntry_date + "</Ntry>")),
       "a decimal string, such as \"1234.50\""},
  };
  for (const auto& c : cases) {
    auto read = read_camt053(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.message) << c.text;
  }
}

TEST(Camt053Reader, Dates) {
  EXPECT_EQ(read_camt_date("2026-01-31T10:00:00Z"), read_camt_date("2026-01-31"));
  // Ten bytes that end inside a character are not cut; the whole text is then judged.
  auto cut = read_camt_date("2026-01-3\xC3\xA9");
  // The digits and dashes fill nine bytes and the last character takes two, so a cut at ten would
  // split it and leave broken UTF-8 in the message.
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "\"2026-01-3\xC3\xA9\" is not a date, YYYY-MM-DD");
}

// Damaged statements are refused with a message or read; nothing else may happen.
TEST(Camt053Reader, SurvivesDamagedFiles) {
  statement_test::expect_damage_read_or_refused(sample("genkgo-camt053.v2.multi.statement.xml"),
                                                [](const std::string& text) { return read_camt053(text); });
}

}  // namespace
}  // namespace tarnivel

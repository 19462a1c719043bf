/*
 * Checks read_mt940 on samples of three banks and on short messages written out field by field.
 * The helper lines joins fields with a chosen line end, and read_texts reads the result and
 * flattens it into one list, in which each statement's text is followed by its indented lines. A
 * whole message is thus compared with a plain list of strings. The functions that split a :86:
 * into subfields and cut off leading alphanumerics are also called directly, and refusals are
 * compared by their exact message.
 */
#include "logic/banking/mt940_reader.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "logic/banking/statement_samples.h"

namespace tarnivel::mt940_reader_test {
namespace {

using statement_test::line_text;
using statement_test::sample;
using statement_test::statement_text;

// The end follows the last part too; a test that needs an unterminated text has to remove it.
std::string lines(std::initializer_list<std::string_view> parts, std::string_view end = "\r\n") {
  std::string text;
  for (std::string_view part : parts) {
    text += part;
    text += end;
  }
  return text;
}

std::vector<std::string> statement_texts(const std::vector<ParsedStatement>& statements) {
  std::vector<std::string> texts;
  for (const ParsedStatement& statement : statements) {
    texts.push_back(statement_text(statement));
    for (const ParsedLine& line : statement.lines) texts.push_back("  " + line_text(line));
  }
  return texts;
}

// A refusal is reported here and gives an empty list, so the caller can go on comparing without a
// check of its own.
std::vector<std::string> read_texts(const std::string& text) {
  auto read = read_mt940(text);
  EXPECT_TRUE(read) << read.error();
  return read ? statement_texts(*read) : std::vector<std::string>{};
}

TEST(Mt940Reader, ReadsTheSamples) {
  // This bank writes the statement number as :28:.
  auto abn = read_mt940(sample("zilverline-abn-abn_sepa_overboeking.txt"));
  ASSERT_TRUE(abn) << abn.error();
  ASSERT_EQ(abn->size(), 1u);
  EXPECT_EQ(statement_text(abn->front()), "2001/1 555555555 10000.00..10010.00 2015-01-20 1");
  // 44 is the length of the expected beginning, and what follows is not compared. Change both
  // together.
  EXPECT_EQ(line_text(abn->front().lines[0]).substr(0, 44), "10.50 2001/1-1 2015-01-20 [SEPA OVERBOEKING ");

  auto ing = read_mt940(sample("zilverline-ing-mt940_iban.txt"));
  ASSERT_TRUE(ing) << ing.error();
  ASSERT_EQ(ing->size(), 1u);
  const ParsedStatement& statement = ing->front();
  // The last figure says that there are 21 lines, so index 20 below is the final one.
  EXPECT_EQ(statement_text(statement), "00000 NL68INGB0000012345 436.90..246.45 2014-08-25 21");
  EXPECT_EQ(line_text(statement.lines[0]),
            "-192.36 14237654096217 2014-08-25 [22-08-2014 Omschrijving] NL57ABNA0876543211 B Bert");
  EXPECT_EQ(line_text(statement.lines[7]),
            "100.00 14237649141335 2014-08-25 [VAN Zkl Kwartaal Spaarrekening] 0007654332 -");
  EXPECT_EQ(line_text(statement.lines[8]),
            "-73.62 12345678909876 2014-08-25 [Factuurnr: 2015 123456789.00. Kijk voor meer informatie op "
            "KPN.comof Hi.nl] NL75INGB0000012345 KPN - MOBIEL");
  // There is no /REMI/ in this text, so the whole of it stays as the description, while the
  // counter-party is still taken from /CNTP/.
  EXPECT_EQ(line_text(statement.lines[11]),
            "-5241.00 14232632703135 2014-08-20 [/CNTP/NL86INGB0002445588/INGBNL2A/BELASTINGDIENST//] "
            "NL86INGB0002445588 BELASTINGDIENST");
  // The closing information after :62F: and the trailer line join the last line's :86:.
  EXPECT_EQ(line_text(statement.lines[20]),
            "-16.70 14230621014831 2014-08-18 [/SUM/18/3/14830,45/14640,00/-}] NL57ABNA0876543211 B Bert");

  auto rabobank = read_mt940(sample("zilverline-rabobank_mt940_structured.txt"));
  ASSERT_TRUE(rabobank) << rabobank.error();
  auto texts = statement_texts(*rabobank);
  // Two statements with 2 and 7 lines make 11 texts: index 0 and 3 are the statements, and index 7
  // is the fourth line of the second one, hence its id 0-4.
  ASSERT_EQ(texts.size(), 11u);
  // Rabobank writes the remittance text right behind /REMI/, without ING's type and
  // qualifier: all of it is the description.
  EXPECT_EQ(texts[0], "0 NL50RABO0123456789 1147.95..1190.35 2013-04-03 2");
  EXPECT_EQ(texts[1], "  -127.50 0-1 2013-04-03 [674725433 1120000153447185 14144467636004962 ISDT 2013-04-03] - -");
  EXPECT_EQ(texts[2], "  169.90 0-2 2013-04-03 [NR.201303-111 11.3.2013NR.201303-112 11.3.2013 ISDT 2013-04-03] - -");
  EXPECT_EQ(texts[3], "0 NL50RABO0123456789 1190.35..18846.34 2013-04-04 7");
  EXPECT_EQ(texts[7], "  -130.29 0-4 2013-04-01 [KostenPeriode 01-01-2013 t m 31-03-2013 ISDT 2013-04-01] - -");
  // Ids behind "//" are the bank's; the others are made and marked so.
  for (const ParsedLine& line : ing->front().lines) EXPECT_FALSE(line.made_up_id) << line.transaction_id;
  for (const ParsedStatement& read : *rabobank)
    for (const ParsedLine& line : read.lines) EXPECT_TRUE(line.made_up_id) << line.transaction_id;
}

// One message, read with several line ends, must give the same result each time. A line without a
// tag continues the field before it and is joined without a blank, so "part" and "two" become
// "parttwo", while the blank in " 17" is kept. A slash inside the remittance turns into a blank.
// The /TRCD/ line belongs to :61: and does not reach the description.
TEST(Mt940Reader, LineEndsAndContinuations) {
  // The array behind a named initializer_list lives as long as the list, so the parts can be
  // joined several times.
  const std::initializer_list<std::string_view> parts = {
      "{1:F01BANKNL2AXXX0000000000}{2:I940BANKNL2AXXXN}{4:",
      ":20:STATEMENT",
      ":25:NL91ABNA0417164300EUR",
      ":28C:7/1",
      ":60F:C260101EUR100,00",
      ":61:2601050105D12,50NTRFNONREF//B123",
      "/TRCD/00100/",
      ":86:/CNTP/NL12BANK0123456789/BANKNL2A/J. de Rudiz/Utrecht//REMI/USTD//Invoice",
      " 17/part",
      "two/",
      ":62F:C260105EUR87,50",
      "-}",
  };
  const std::vector<std::string> expected = {
      "7/1 NL91ABNA0417164300 100.00..87.50 2026-01-05 1",
      "  -12.50 B123 2026-01-05 [Invoice 17 parttwo] NL12BANK0123456789 J. de Rudiz",
  };
  EXPECT_EQ(read_texts(lines(parts, "\r\n")), expected);
  EXPECT_EQ(read_texts(lines(parts, "\n")), expected);
  EXPECT_EQ(read_texts(lines(parts, "\r\r\n")), expected);
  std::string unterminated = lines(parts, "\n");
  // Takes off only the final line feed, so the text ends right behind "-}".
  unterminated.pop_back();
  EXPECT_EQ(read_texts(unterminated), expected);
}

TEST(Mt940Reader, TheStatementNumberInEitherLayout) {
  auto statement = [](std::string_view number_field) {
    return lines({":20:A", ":25:NL91ABNA0417164300", number_field, ":60F:C260101EUR1,00", ":61:260105C1,00NTRFNONREF",
                  ":62F:C260105EUR2,00"});
  };
  // NONREF without a "//" part is no bank reference, so the id is made from the number and the
  // position: 7/1-1.
  const std::vector<std::string> expected = {"7/1 NL91ABNA0417164300 1.00..2.00 2026-01-05 1",
                                             "  1.00 7/1-1 2026-01-05 [] - -"};
  EXPECT_EQ(read_texts(statement(":28C:7/1")), expected);  // the layout of most banks
  EXPECT_EQ(read_texts(statement(":28:7/1")), expected);   // the older one, as ABN AMRO and Triodos write it
  EXPECT_EQ(read_texts(statement(":28: 7/1 ")), expected);
  // Neither: the statement has no number.
  auto without = read_mt940(statement(":29:7/1"));
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), "a statement without its :28C:");
  auto early = read_mt940(":28:1\n:20:A\n");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), ":28C: before :20:");
}

TEST(Mt940Reader, AByteOrderMarkIsPassedOver) {
  for (const char* name : {"zilverline-abn-abn_sepa_overboeking.txt", "zilverline-ing-mt940_iban.txt",
                           "zilverline-rabobank_mt940_structured.txt"}) {
    const std::string file = sample(name);
    const std::vector<std::string> plain = read_texts(file);
    // Two empty lists would compare equal, so the plain text must have given something first.
    ASSERT_FALSE(plain.empty()) << name;
    EXPECT_EQ(read_texts("\xEF\xBB\xBF" + file), plain) << name;
  }
  // A statement that starts on the first line, where the mark would hide its :20:.
  const std::string bare = lines({":20:A", ":28C:1", ":61:260105C1,00NTRF//X"});
  EXPECT_EQ(read_texts("\xEF\xBB\xBF" + bare), read_texts(bare));
  // One statement and one line: without this count, two empty results would pass the comparison
  // above.
  EXPECT_EQ(read_texts("\xEF\xBB\xBF" + bare).size(), 2u);
}

// Puts the unusual forms into one message. A reversal turns the sign: RC 5,00 gives -5.00 and RD
// 1,5 gives 1.50. Two-digit years fall in this century, so 991231 is 2099-12-31. Of two :86:
// fields the later one sets the description, while the counter-party found in the first stays.
// :64: leaves the closing balance alone. In statement B the :28C: follows the :61:, too late for
// the made id, which is just -1; its missing balances are 0.00 with the date 1970-01-01.
TEST(Mt940Reader, Fields) {
  EXPECT_EQ(
      read_texts(lines({
          ":20:A",
          ":25:NL91ABNA0417164300 EUR",
          ":28C: 12 ",
          ":60M:D260101EUR5,",
          ":86:before any transaction",
          // A reversal of a credit, no bank reference: the id is number and position.
          ":61:260105RC5,00NMSCNONREF",
          ":86:/CNTP/NL12BANK0123456789/BANKNL2A/First//REMI/USTD//one/",
          ":86:no subfields, only text ",
          // Funds code, whole amount, a second information with a counter-party.
          ":61:991231CE100,NTRF//",
          // A remittance without ING's type code is text from its first part on.
          ":86:/CNTP/NL02ABNA0123456789//Second//REMI/a/b//",
          ":61:+6+1+5RD1,5NTRFREF//X 1 ",
          ":62M:C991231EUR0,",
          ":64:C991231EUR1,00",
          ":20:B",
          ":25:ABNANL2A/0417164300",
          ":61:260105C1,00",
          ":28C:9",
      }, "\n")),
      (std::vector<std::string>{
          "12 NL91ABNA0417164300 -5.00..0.00 2099-12-31 3",
          "  -5.00 12-1 2026-01-05 [no subfields, only text] NL12BANK0123456789 First",
          "  100.00 12-2 2099-12-31 [a b] NL02ABNA0123456789 Second",
          "  1.50 X 1 2006-01-05 [] - -",
          "9 ABNANL2A 0.00..0.00 1970-01-01 1",
          "  1.00 -1 2026-01-05 [] - -",
      }));
}

TEST(Mt940Reader, Refusals) {
  // The order of the checks shows in the messages. An opening balance is parsed before the reader
  // asks for a :20:, so X260101 is refused for its letter, whereas :62M:X is refused for its
  // place. The intermediate tags :60M: and :62M: are reported as :60F: and :62F:. A date cut short
  // is quoted as empty text, and 250229 fails because 2025 is not a leap year.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {":25:NL91ABNA0417164300\n", ":25: before :20:"},
      {":28C:1\n", ":28C: before :20:"},
      {":60F:C260101EUR1,00\n", ":60F: before :20:"},
      {":60M:C260101EUR1,00\n", ":60F: before :20:"},
      {":60F:X260101EUR1,00\n", "X260101EUR1,00: a balance begins with C or D"},
      {":61:260105C1,00\n", ":61: before :20:"},
      {":62F:C260101EUR1,00\n", ":62F: before :20:"},
      {":62M:X\n", ":62F: before :20:"},
      {":86:text\n", ":86: before :20:"},
      {":20:A\n:60F:C260101EUR1,00\n", "a statement without its :28C:"},
      {":20:A\n:28C:1\n:20:B\n:61:2601", ": not YYMMDD"},
      {":20:A\n:28C:1\n:61:260105", ":61:260105: no C or D"},
      {":20:A\n:28C:1\n:61:2601050105X1,00", ":61:2601050105X1,00: no C or D"},
      {":20:A\n:28C:1\n:61:260230C1,00", "260230: not a date"},
      {":20:A\n:28C:1\n:61:250229C1,00", "250229: not a date"},
      {":20:A\n:28C:1\n:61:261301C1,00", "261301: not a date"},
      {":20:A\n:28C:1\n:61:260100C1,00", "260100: not a date"},
      {":20:A\n:28C:1\n:61:26A105C1,00", "26A105: not YYMMDD"},
      {":20:A\n:28C:1\n:61:26-105C1,00", "26-105: not YYMMDD"},
      {":20:A\n:28C:1\n:61:260105CNTRF", "a decimal string, such as \"1234.50\""},
      {":20:A\n:28C:1\n:61:260105C1,234NTRF", "at most 2 decimals"},
      {":20:A\n:28C:1\n:61:260105C1,0,0NTRF", "a decimal string, such as \"1234.50\""},
      {":20:A\n:28C:1\n:62F:C2601", ": not YYMMDD"},
      {":20:A\n:28C:1\n:62F:C260101EUR", "a decimal string, such as \"1234.50\""},
      {":20:A\n:28C:1\n:60F:", ": a balance begins with C or D"},
  };
  for (const auto& c : cases) {
    auto read = read_mt940(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.message) << c.text;
  }
  // A text without a statement is none.
  auto none = read_mt940("header\n:64:C260101EUR1,00\n");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST(Mt940Reader, Details) {
  using Parts = std::vector<std::string>;
  // Empty parts in the middle are kept, because the position gives a part its meaning: the name is
  // the third part of CNTP even where the second is empty. Empty parts at the end are dropped, but
  // one always remains, so "/CNTP////" gives a single empty part. A code that does not occur gives
  // nullopt, which differs from an empty value.
  const std::string text = "/EREF/E1//CNTP/NL12/BIC/Name/City//REMI/USTD//Invoice 17/a/b/";
  EXPECT_EQ(read_mt940_details(text, "CNTP"), (Parts{"NL12", "BIC", "Name", "City"}));
  EXPECT_EQ(read_mt940_details(text, "REMI"), (Parts{"USTD", "", "Invoice 17", "a", "b"}));
  EXPECT_EQ(read_mt940_details(text, "EREF"), (Parts{"E1"}));
  EXPECT_EQ(read_mt940_details(text, "BENM"), std::nullopt);
  EXPECT_EQ(read_mt940_details("/CNTP////", "CNTP"), (Parts{""}));
  // An unknown subfield does not end a value; the same code does.
  EXPECT_EQ(read_mt940_details("/REMI/x/ISDT/1/REMI/y", "REMI"), (Parts{"x", "ISDT", "1"}));
  // The cut is at the first character that is neither letter nor digit, so a text that begins with
  // one gives an empty result.
  EXPECT_EQ(leading_alphanumerics("NL91ABNA 0417"), "NL91ABNA");
  EXPECT_EQ(leading_alphanumerics("/x"), "");
}

// Damaged statements are refused with a message or read; nothing else may happen.
TEST(Mt940Reader, SurvivesDamagedFiles) {
  statement_test::expect_damage_read_or_refused(sample("zilverline-ing-mt940_iban.txt"),
                                                [](const std::string& text) { return read_mt940(text); });
}

}  // namespace
}  // namespace tarnivel

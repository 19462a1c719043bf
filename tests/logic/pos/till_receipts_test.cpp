/*
 * Checks the text receipt of a till order, from single lines up to the stored PDF. The small tests
 * call receipt_line and format_amount_comma directly. The larger ones sell through the Till
 * fixture, run print_receipt, find the order's attachment with receipts_of, read its file with
 * pdf_of and turn the content stream back into lines with shown_lines. print_receipt refuses a
 * draft order, so the sales are paid before they are printed.
 */
#include "logic/pos/till_receipts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/db/attachments.h"
#include "logic/common/pdf_checks.h"
#include "logic/pos/pos_fixture.h"

namespace tarnivel::till_receipts_test {
namespace {

using namespace pos_test;

// The right text is kept whole and the left one gives way: 40 x's beside "12,50" are cut to 42 - 5
// - 1 = 36, with one space between. A right text of 45 leaves no room for the left, and the line
// then runs to 46 characters, past the asked 42. The accented name counts as 10 characters
// although it takes 12 bytes.
TEST(ReceiptLine, FillsOrCutsTheLeftText) {
  const std::string forty(40, 'x');
  const std::string long_right(45, '9');
  struct Case {
    std::string left, right, line;
  };
  const Case cases[] = {
      {"Koffie", "2,50", "Koffie" + std::string(32, ' ') + "2,50"},
      {forty, "12,50", std::string(36, 'x') + " 12,50"},
      {"Totaal", long_right, " " + long_right},
      {"Caf\xC3\xA9 cr\xC3\xA8me", "3,10",
       "Caf\xC3\xA9 cr\xC3\xA8me" + std::string(28, ' ') + "3,10"},  // by characters
      {"", "", std::string(42, ' ')},
  };
  for (const Case& c : cases) EXPECT_EQ(receipt_line(c.left, c.right, 42), c.line) << c.left;
}

// Amounts go in as whole cents: 5 still gets its leading zero and two decimals, and thousands get
// no separator.
TEST(FormatAmountComma, TwoDecimalsAndAComma) {
  EXPECT_EQ(format_amount_comma(1250), "12,50");
  EXPECT_EQ(format_amount_comma(-300), "-3,00");
  EXPECT_EQ(format_amount_comma(5), "0,05");
  EXPECT_EQ(format_amount_comma(123456789), "1234567,89");
}

// The text lines a text PDF shows, as its content stream writes them (WinAnsi bytes).
std::vector<std::string> shown_lines(const std::string& pdf) {
  std::vector<std::string> lines;
  std::istringstream stream(pdf);
  std::string raw;
  while (std::getline(stream, raw)) {
    // A shown line looks like (text) ' so an empty one is four characters long. The size is tested
    // first because substr would throw on a line of one or two characters, where size() - 3 wraps
    // round.
    if (raw.size() < 4 || raw.front() != '(' || raw.substr(raw.size() - 3) != ") '") continue;
    std::string text;
    for (std::size_t i = 1; i + 3 < raw.size(); ++i) {
      // The backslash is dropped and the character after it taken as it stands, which undoes an
      // escaped parenthesis; octal codes are not decoded.
      if (raw[i] == '\\') ++i;
      text += raw[i];
    }
    lines.push_back(text);
  }
  return lines;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct Receipts : Till {
  std::uint64_t market = insert("till", {{"code", code("K2")},
                                         {"name", text("Markt")},
                                         {"journal", ref(cash_journal)},
                                         {"rounding", choice("till", "rounding", "five_cents")},
                                         {"receipt_header", text("Bakkerij Jansen\r\nDorpsstraat 1\n")},
                                         {"receipt_footer", text("Tot ziens")}});

  // The match is on table number and id together, because an id alone does not say which table
  // attached_to points into.
  std::vector<Row> receipts_of(std::uint64_t order) {
    FoundTable t = table("attachment");
    std::vector<Row> out;
    for (const Row& row : rows("attachment"))
      if (cell(t.table, row, "attached_to") == any(table("till_order").number, order)) out.push_back(row);
    return out;
  }
  std::string pdf_of(const Row& attachment) {
    const std::string hash(cell_text(cell(table("attachment").table, attachment, "hash")));
    auto path = attachment_exists(*engine, hash);
    if (!path) {
      // ASSERT macros need a function that returns void, so a missing file is recorded as a
      // failure and an empty string handed back.
      ADD_FAILURE() << "no file " << hash;
      return {};
    }
    return file_bytes(*path);
  }
};

// The gross is 2.50 + 2 x 2.50 + 2.52 = 10.02, which the five-cent till rounds to 10.00. With the
// tip 11.00 is due; 5.00 by card and 10.00 in cash make 15.00, so 4.00 goes back as change.
TEST(PrintReceipt, TheLayoutOfTheReceipt) {
  Receipts shop;
  shop.settings({{"name", text("Jansen BV")}, {"vat_number", text("NL001234567B01")}});
  const std::uint64_t session = shop.open_session(shop.market);
  const std::uint64_t order =
      shop.paid_sale(session,
                     {shop.line_of(shop.coffee),
                      shop.line_of(shop.bread, "2"),
                      {{"product", ref(shop.coffee)},
                       {"description", text("Water")},
                       {"vat_code", ref(shop.vvr)},
                       {"price", unit_price("2.52")}}},
                     {{shop.card_method, "5.00"}, {shop.cash_method, "10.00"}}, {{"tip", cash("1.00")}});
  auto printed = shop.run("print_receipt", order);
  ASSERT_TRUE(printed) << body(printed.error());

  const auto receipts = shop.receipts_of(order);
  ASSERT_EQ(receipts.size(), 1u);
  FoundTable attachments = shop.table("attachment");
  EXPECT_EQ(cell(attachments.table, receipts[0], "name"), text("bon-K22026-0001.pdf"));
  EXPECT_EQ(cell(attachments.table, receipts[0], "media_type"), Value(Value::Checked{"application/pdf"}));
  EXPECT_EQ(enum_choice_of(attachments.table, receipts[0].values, "role").value_or(""), "pdf");
  const std::string pdf = shop.pdf_of(receipts[0]);
  EXPECT_EQ(cell(attachments.table, receipts[0], "size"), Value(Value::Integer{std::int64_t(pdf.size())}));
  logic_test::expect_valid_pdf(pdf);

  // The PDF shows the euro sign by its WinAnsi code.
  auto line = [](std::string_view left, std::string_view right) {
    std::string shown = receipt_line(left, right, 42);
    // Swapped after the padding: three UTF-8 bytes become one, and the columns stay in place
    // because receipt_line counted the sign as one character.
    if (auto at = shown.find("\xE2\x82\xAC"); at != std::string::npos) shown.replace(at, 3, "\x80");
    return shown;
  };
  const std::string rule(42, '-');
  const std::string euro = "\xE2\x82\xAC ";
  // The header's closing newline adds no blank line of its own. A quantity line follows the two
  // breads but not the single pieces. VAT is taken out of the gross per rate: 5.00 at 9% is 4.59 +
  // 0.41, and 2.50 at 21% is 2.07 + 0.43.
  const std::vector<std::string> expected = {
      "Bakkerij Jansen",
      "Dorpsstraat 1",
      "NL001234567B01",
      "",
      line("K22026-0001", "07-03-2026 10:05"),
      rule,
      line("Koffie", "2,50"),
      line("Brood", "5,00"),
      "  2 x 2,50",
      line("Water", "2,52"),
      rule,
      line("Totaal", euro + "10,02"),
      line("Afronding", "-0,02"),
      line("Te betalen", euro + "10,00"),
      line("Fooi", "1,00"),
      "",
      line("Btw", "Netto      Btw"),
      line("0%", "      2,52     0,00"),
      line("9%", "      4,59     0,41"),
      line("21%", "      2,07     0,43"),
      "",
      line("Pin", "5,00"),
      line("Contant", "10,00"),
      line("Wisselgeld", "-4,00"),
      "",
      "Tot ziens",
  };
  EXPECT_EQ(shown_lines(pdf), expected);
  // The same PDF read through text extraction, where the euro sign comes back as UTF-8.
  const std::string text = logic_test::pdf_text(pdf);
  EXPECT_NE(text.find("Te betalen"), std::string::npos) << text;
  EXPECT_NE(text.find("\xE2\x82\xAC 10,00"), std::string::npos) << text;

  // Each call stores another receipt; the same content is the same file.
  ASSERT_TRUE(shop.run("print_receipt", order));
  const auto twice = shop.receipts_of(order);
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(cell(attachments.table, twice[0], "hash"), cell(attachments.table, twice[1], "hash"));
}

TEST(PrintReceipt, WithoutATillHeaderTheAdministrationsName) {
  Receipts shop;
  shop.settings({{"name", text("Jansen BV")}});
  const std::uint64_t session = shop.open_session();
  const std::uint64_t order = shop.paid_sale(session, {shop.line_of(shop.coffee, "-1")}, {{shop.card_method, "-2.50"}});
  ASSERT_TRUE(shop.run("print_receipt", order));
  const auto lines = shown_lines(shop.pdf_of(shop.receipts_of(order).at(0)));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Jansen BV");
  EXPECT_EQ(lines[1], "");
  // Index 5 follows the name, a blank, the number with the time, the rule and the product. A
  // quantity of -1 is spelled out too, since it is not a single piece.
  EXPECT_EQ(lines[5], "  -1 x 2,50");
  EXPECT_EQ(lines.back(), receipt_line("Pin", "-2,50", 42));  // no footer

  const Till::Sale draft = shop.sell(session, {shop.line_of(shop.coffee)});
  auto refused = shop.run("print_receipt", draft.order);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "state");
}

}  // namespace
}  // namespace tarnivel

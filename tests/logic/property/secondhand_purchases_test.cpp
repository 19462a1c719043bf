/*
 * Checks how a second-hand purchase gets its number and registration stamp, and what posting a
 * sales invoice does to it. In the sales tests article puts a purchase in stock, sold makes an
 * invoice line that refers to it, and books.invoice posts that line. The outcome is then read back
 * from three places: the cells of the purchase, the ledger entry of the invoice, and the separate
 * entries that hang on the purchase for its stock. The stock account has to exist before such an
 * invoice is posted, which the last test shows with books that lack it.
 */
#include "logic/property/secondhand_purchases.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "logic/property/property_fixture.h"

namespace tarnivel::secondhand_purchases_test {
namespace {

using namespace property_test;

TEST(SecondhandPurchases, PurchasesAreNumberedPerYearAndStampedOnce) {
  PropertyBooks books;
  auto number = [&](std::uint64_t id) { return serial(books.cell_of("secondhand_purchase", id, "number")); };
  // This purchase brings its own number, counter 7 at width 4, which reads as 0007. The count of
  // 2025 goes on from there, so the next purchase gets 0008 and not 0001.
  const std::uint64_t typed = books.insert("secondhand_purchase", {{"date", day("2025-05-01")},
                                                                   {"number", Value::SerialNumber{"OPK2025-", 7, 4}}});
  const std::uint64_t next = books.insert("secondhand_purchase", {{"date", day("2025-06-01")}});
  // The year of the purchase's date picks the series, so the first purchase of 2026 starts at 1
  // again.
  const std::uint64_t new_year = books.insert("secondhand_purchase", {{"date", day("2026-01-02")}});
  const std::uint64_t undated = books.insert("secondhand_purchase", {});
  EXPECT_EQ(number(typed), "OPK2025-0007");
  EXPECT_EQ(number(next), "OPK2025-0008");
  EXPECT_EQ(number(new_year), "OPK2026-0001");
  // A purchase without a date is numbered in the year of books.today(), so the expected prefix is
  // worked out at run time. Only the first eight characters are compared: "OPK", the four digits
  // of the year and the dash.
  const std::string year = std::to_string(civil_from_day(books.today()).year);
  EXPECT_EQ(number(undated).substr(0, 8), "OPK" + year + "-");

  const Value stamped = books.cell_of("secondhand_purchase", next, "registered");
  ASSERT_TRUE(stamped.is<Value::Timestamp>());
  // A change to another column must leave the moment of registration as the insert set it.
  ASSERT_TRUE(books.change("secondhand_purchase", next, {{"marks", text("kras")}}));
  EXPECT_EQ(books.cell_of("secondhand_purchase", next, "registered"), stamped);
  // A stamp given with the insert is kept and not replaced by the current time.
  const Value given = Value::Timestamp{1'000'000};
  const std::uint64_t registered = books.insert("secondhand_purchase", {{"registered", given}});
  EXPECT_EQ(books.cell_of("secondhand_purchase", registered, "registered"), given);
}

// Members are initialised in the order they are declared, so books must stay first: the accounts
// below are made in it. In the expected entries 3100 is the stock, 7100 the purchase value of what
// was sold, and 8700 the revenue; credits are negative.
class SecondhandSale : public ::testing::Test {
 protected:
  PropertyBooks books;
  std::uint64_t stock = books.shipped_account("secondhand.stock", "3100", "balance");
  std::uint64_t purchases = books.shipped_account("secondhand.purchases", "7100", "result");
  std::uint64_t sales = books.account("8700", "result", "credit");

  std::uint64_t article(std::string_view price_text) {
    return books.insert("secondhand_purchase", {{"date", day("2026-02-03")}, {"description", text("fiets")},
                                                {"price", amount(price_text)}, {"margin_scheme", yes()},
                                                {"state", books.choice("secondhand_purchase", "state", "in_stock")}});
  }
  // A leading minus moves to the quantity: "-1000.00" becomes -1 times 1000.00, the shape of a
  // credit line. The sum must not be empty, because its first character is read.
  Line sold(std::uint64_t id, std::string_view sum, std::string_view description = "fiets") {
    return Line{{"description", text(description)}, {"quantity", exact_quantity(sum[0] == '-' ? "-1" : "1")},
                {"price", exact_price(sum[0] == '-' ? sum.substr(1) : sum)}, {"vat_code", ref(books.vma)},
                {"account", ref(sales)}, {"secondhand", ref(id)}};
  }
  // "code amount vat" of the lines of the document's entry, by position.
  std::vector<std::string> entry_of_document(std::uint64_t document) {
    const std::uint64_t entry = books.entry_of("sales_document", document);
    // The VAT is added only where the line has some, so the two halves of a split revenue read
    // differently: "8700 -330.58 vat -69.42" and "8700 -600.00".
    std::vector<std::string> out;
    for (const LedgerLineView& line : books.entry_lines(entry))
      out.push_back(line.account + " " + line.amount + (line.vat_amount.empty() ? "" : " vat " + line.vat_amount));
    return out;
  }
};

TEST_F(SecondhandSale, PostingAnInvoiceRecordsTheSaleBooksTheStockOutAndSplitsTheRevenue) {
  const std::uint64_t id = article("600.00");
  auto written = books.invoice("sent", "2026-03-05", {sold(id, "1000.00")});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  EXPECT_EQ(books.choice_of("secondhand_purchase", id, "state"), "sold");
  EXPECT_EQ(books.cell_of("secondhand_purchase", id, "sold"), day("2026-03-05"));
  EXPECT_EQ(books.cell_of("secondhand_purchase", id, "sale_price"), amount("1000.00"));
  EXPECT_EQ(books.cell_of("secondhand_purchase", id, "invoice"), ref(written.document));
  // The VAT is taken out of the margin, not out of the whole price: 1000.00 - 600.00 = 400.00, and
  // 400.00 x 21/121 = 69.42. The net is the price less that VAT, 930.58.
  EXPECT_EQ(books.cell_of("sales_line", written.lines[0], "net"), amount("930.58"));
  EXPECT_EQ(books.cell_of("sales_line", written.lines[0], "vat"), amount("69.42"));
  const std::vector<std::string> entry = entry_of_document(written.document);
  // The net of 930.58 is booked in two parts: the margin without VAT, 400.00 - 69.42 = 330.58,
  // which carries the VAT, and the purchase price of 600.00, which carries none and comes last.
  EXPECT_NE(std::find(entry.begin(), entry.end(), "8700 -330.58 vat -69.42"), entry.end()) << ::testing::PrintToString(entry);
  EXPECT_EQ(entry.back(), "8700 -600.00");
  // The stock movement is an entry of its own that belongs to the purchase, not extra lines in the
  // invoice's entry.
  const std::vector<std::uint64_t> stock_entries = books.entries_of("secondhand_purchase", id);
  ASSERT_EQ(stock_entries.size(), 1u);
  EXPECT_EQ(books.entry_texts(stock_entries[0]), (std::vector<std::string>{"7100 600.00", "3100 -600.00"}));

  // A credit note for the article: the sale's margin VAT and its lines turn round, and
  // the article goes back into the stock.
  auto credit = books.invoice("sent", "2026-03-20", {sold(id, "-1000.00")}, "credit_note");
  ASSERT_TRUE(credit.answer) << body(credit.answer.error());
  EXPECT_EQ(books.cell_of("sales_line", credit.lines[0], "vat"), amount("-69.42"));
  const std::vector<std::string> credited = entry_of_document(credit.document);
  EXPECT_NE(std::find(credited.begin(), credited.end(), "8700 330.58 vat 69.42"), credited.end()) << ::testing::PrintToString(credited);
  EXPECT_EQ(credited.back(), "8700 600.00");
  const std::vector<std::uint64_t> moves = books.entries_of("secondhand_purchase", id);
  // The credit adds a second entry with the signs reversed; the first one stays, so the two
  // together bring both accounts back to nil.
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(books.entry_texts(moves[1]), (std::vector<std::string>{"7100 -600.00", "3100 600.00"}));
  EXPECT_EQ(books.choice_of("secondhand_purchase", id, "state"), "in_stock");
  // The link to the invoice is cleared along with the state, so the purchase no longer points at
  // the sale that was undone.
  EXPECT_TRUE(books.cell_of("secondhand_purchase", id, "invoice").is_null());
}

TEST_F(SecondhandSale, UnmatchedRevenueStaysWholeAndAMissingStockAccountRefusesThePosting) {
  // A line without VAT code: the revenue is not split, yet the sale and the stock are booked.
  const std::uint64_t id = article("100.00");
  Line plain = sold(id, "150.00");
  // Takes the vat_code cell out of the line altogether, which leaves the column unset and not
  // merely changed.
  plain.erase(std::remove_if(plain.begin(), plain.end(), [](const auto& cell) { return cell.first == "vat_code"; }),
              plain.end());
  auto written = books.invoice("sent", "2026-03-05", {plain});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  const std::vector<std::string> entry = entry_of_document(written.document);
  EXPECT_NE(std::find(entry.begin(), entry.end(), "8700 -150.00"), entry.end()) << ::testing::PrintToString(entry);
  // A split would have shown the purchase price of 100.00 as a line of its own.
  EXPECT_EQ(std::find(entry.begin(), entry.end(), "8700 -100.00"), entry.end());
  EXPECT_EQ(books.choice_of("secondhand_purchase", id, "state"), "sold");
  EXPECT_EQ(books.entries_of("secondhand_purchase", id).size(), 1u);

  PropertyBooks bare;
  // These books have no stock account, while the purchase is under the margin scheme and has a
  // price to book out.
  const std::uint64_t lone = bare.insert("secondhand_purchase", {{"price", amount("10.00")}, {"margin_scheme", yes()}});
  auto refused = bare.invoice("sent", "2026-03-05",
                              {Line{{"description", text("stoel")}, {"quantity", exact_quantity("1")}, {"price", exact_price("20")},
                                    {"vat_code", ref(bare.vma)}, {"secondhand", ref(lone)}}});
  ASSERT_FALSE(refused.answer);
  EXPECT_EQ(body(refused.answer.error()),
            invalid_body("secondhand", "the margin stock account is not there", "Reference"));
  // The refusal takes the whole posting back: not even the invoice itself remains.
  EXPECT_TRUE(bare.rows("sales_document").empty());
}

}  // namespace
}  // namespace tarnivel

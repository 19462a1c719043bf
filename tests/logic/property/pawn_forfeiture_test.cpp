/*
 * Runs forfeit_loan and sell_pledge against a pawnshop's books and reads back the rows and entry
 * lines they leave. Forfeiture writes a secondhand_purchase row and links it from the loan, and a
 * later sell_pledge can take its price from that row. The payout booked with the loan comes first
 * in entries_of, so what the tested action books starts at index 1. Each test has its own books,
 * but the steps within a test build on one another.
 */
#include "logic/property/pawn_forfeiture.h"

#include <gtest/gtest.h>

#include "logic/property/pawn_fixture.h"

namespace tarnivel::pawn_forfeiture_test {
namespace {

using namespace property_test;

TEST(PawnForfeiture, TheForfeitedPledgeBecomesAMarginSchemePurchaseFromTheBorrower) {
  PawnShop books;
  // The borrower's first address in the index is the one copied.
  books.insert("address", {{"relation", ref(books.borrower)},
                           {"address", Value::AddressCell{{"Dam", "2", std::nullopt, "1012 AB", "Amsterdam", "NL"}}}});
  const std::uint64_t product = books.insert("product", {{"name", text("Ring")}});
  // The loan will point at the object only; the purchase must find both product and serial through
  // this row.
  const std::uint64_t object = books.insert("object", {{"product", ref(product)}, {"serial", code("R-77")}});
  const std::uint64_t id = books.loan("2026-01-15", "100.00", "0.03");
  ASSERT_TRUE(books.change("pawn_loan", id, {{"object", ref(object)},
                                             {"id_document", books.choice("pawn_loan", "id_document", "passport")},
                                             {"id_document_number", text("NX12345")}}));
  // The three-month term ended on 2026-04-15, so the loan is past due here. The day passed in
  // becomes the purchase date.
  ASSERT_TRUE(books.call_on(forfeit_loan, "2026-05-01", id));

  ASSERT_EQ(books.rows("secondhand_purchase").size(), 1u);
  const std::uint64_t purchase = books.rows("secondhand_purchase").front().id;
  EXPECT_EQ(books.cell_of("pawn_loan", id, "secondhand"), ref(purchase));
  EXPECT_EQ(books.cell_of("secondhand_purchase", purchase, "date"), day("2026-05-01"));
  EXPECT_EQ(books.cell_of("secondhand_purchase", purchase, "product"), ref(product));
  EXPECT_EQ(books.cell_of("secondhand_purchase", purchase, "serial"), code("R-77"));
  EXPECT_EQ(books.cell_of("secondhand_purchase", purchase, "description"), text("gouden ring"));
  EXPECT_EQ(books.cell_of("secondhand_purchase", purchase, "seller"), ref(books.borrower));
  EXPECT_EQ(books.cell_of("secondhand_purchase", purchase, "seller_name"), text("P. de Wit"));
  EXPECT_EQ(books.choice_of("secondhand_purchase", purchase, "seller_document"), "passport");
  EXPECT_EQ(books.cell_of("secondhand_purchase", purchase, "seller_document_number"), text("NX12345"));
  EXPECT_EQ(books.cell_of("secondhand_purchase", purchase, "seller_address"),
            Value(Value::AddressCell{{"Kade", "1", std::nullopt, "1011 AA", "Amsterdam", "NL"}}));
  // The price is the principal alone: none of the 3.00 interest a month is added to it.
  EXPECT_EQ(books.cell_of("secondhand_purchase", purchase, "price"), amount("100.00"));
  EXPECT_EQ(books.cell_of("secondhand_purchase", purchase, "margin_scheme"), yes());
  EXPECT_EQ(books.choice_of("secondhand_purchase", purchase, "state"), "in_stock");

  const std::vector<std::uint64_t> entries = books.entries_of("pawn_loan", id);
  ASSERT_EQ(entries.size(), 2u);
  // Stock takes over the 100.00 that the loans account gives up. No cash line appears, because the
  // money already went out with the payout.
  EXPECT_EQ(books.entry_texts(entries[1]), (std::vector<std::string>{"3100 100.00", "1230 -100.00"}));
  EXPECT_EQ(books.cell_of("entry", entries[1], "journal"), ref(books.general_journal));
}

TEST(PawnForfeiture, WithoutObjectDocumentOrGeneralJournal) {
  PawnShop books;
  // Without a general journal the forfeiture entry has to land in the cash journal, as the last
  // check of this test shows.
  ASSERT_TRUE(books.remove("journal", books.general_journal));
  const std::uint64_t id = books.loan("2026-01-15", "80.00", "0.03");
  ASSERT_TRUE(books.call_on(forfeit_loan, "2026-05-01", id));
  const std::uint64_t purchase = books.rows("secondhand_purchase").front().id;
  EXPECT_TRUE(books.cell_of("secondhand_purchase", purchase, "product").is_null());
  EXPECT_TRUE(books.cell_of("secondhand_purchase", purchase, "serial").is_null());
  // No document was named on the loan, yet the purchase reads id_card, while product and serial
  // stay empty.
  EXPECT_EQ(books.choice_of("secondhand_purchase", purchase, "seller_document"), "id_card");
  EXPECT_EQ(books.cell_of("entry", books.entries_of("pawn_loan", id).back(), "journal"), ref(books.cash_journal));
}

TEST(PawnForfeiture, ForfeitureIsRefusedWholeWithoutAddressOrStockAccount) {
  PawnShop books;
  const std::uint64_t homeless = books.insert("relation", {{"name", text("Zwerver")}});
  // loan() reads the borrower at the moment of the call, so this swap gives the next loan a
  // customer without an address.
  books.borrower = homeless;
  const std::uint64_t id = books.loan("2026-01-15", "80.00", "0.03");
  auto no_address = books.call_on(forfeit_loan, "2026-05-01", id);
  ASSERT_FALSE(no_address);
  EXPECT_EQ(body(no_address.error()), invalid_body("customer", "the borrower has no address for the register"));

  // Plain PropertyBooks get just the two accounts that a new loan needs, which leaves the stock
  // account out.
  PropertyBooks bare;
  bare.shipped_account("pawnshop.pawn_loans_outstanding", "1230", "balance");
  bare.shipped_account("pawnshop.pawn_loan_interest", "8300", "result", "credit");
  const std::uint64_t who = bare.insert("relation", {{"name", text("P. de Wit")}});
  // The row has no address filled in, and still the refusal below is about the stock account and
  // not about the address.
  bare.insert("address", {{"relation", ref(who)}});
  const std::uint64_t loan = bare.insert("pawn_loan", {{"date", day("2026-01-15")}, {"customer", ref(who)},
                                                       {"principal", amount("80.00")}});
  auto no_stock = bare.call_on(forfeit_loan, "2026-05-01", loan);
  ASSERT_FALSE(no_stock);
  EXPECT_EQ(body(no_stock.error()),
            R"({"code":"invalid","params":{"why":"the margin stock account is not there"},"column":null})");
  // A refusal must leave neither a purchase nor a link on the loan, or a second try would meet
  // half a forfeiture.
  EXPECT_TRUE(bare.rows("secondhand_purchase").empty());
  EXPECT_TRUE(bare.cell_of("pawn_loan", loan, "secondhand").is_null());
  // The stock account is still absent here, so the code "missing" shows that the customer is
  // looked at before that account.
  const std::uint64_t nobody = bare.insert("pawn_loan", {{"date", day("2026-01-15")}, {"principal", amount("1.00")}});
  auto no_customer = bare.call_on(forfeit_loan, "2026-05-01", nobody);
  ASSERT_FALSE(no_customer);
  EXPECT_EQ(no_customer.error().code, "missing");
}

TEST(PawnForfeiture, SellingRecordsPriceAndTheSurplusAfterInterestToTheDueDate) {
  PawnShop books;
  const std::uint64_t id = books.loan("2026-01-15", "100.00", "0.03", span_of(2, TimeUnit::Month));
  ASSERT_EQ(books.cell_of("pawn_loan", id, "due"), day("2026-03-15"));
  // Interest stops at the due date: two months of 3.00 make 6.00 on either day, so the surplus is
  // 150.00 - 100.00 - 6.00 = 44.00. The second round repeats the same price and must book nothing
  // more.
  for (const char* today : {"2026-04-01", "2026-09-30"}) {
    ASSERT_TRUE(books.call_on(sell_pledge, today, id, R"({"price": "150.00"})"));
    EXPECT_EQ(books.cell_of("pawn_loan", id, "sale_price"), amount("150.00"));
    EXPECT_EQ(books.cell_of("pawn_loan", id, "surplus"), amount("44.00"));
  }
  // The interest and the surplus left revenue once, on the first sale.
  std::vector<std::uint64_t> entries = books.entries_of("pawn_loan", id);
  ASSERT_EQ(entries.size(), 2u);
  // Sales revenue gives up the 50.00 above the principal: 6.00 becomes interest and 44.00 is owed
  // as surplus.
  EXPECT_EQ(books.entry_texts(entries[1]), (std::vector<std::string>{"8700 50.00", "8300 -6.00", "1695 -44.00"}));
  // At 101.00 just 1.00 is left above the principal. It goes to interest, and the surplus stops at
  // zero instead of falling to -5.00.
  ASSERT_TRUE(books.call_on(sell_pledge, "2026-04-01", id, R"({"price": "101.00"})"));
  EXPECT_EQ(books.cell_of("pawn_loan", id, "surplus"), amount("0.00"));
  entries = books.entries_of("pawn_loan", id);
  ASSERT_EQ(entries.size(), 3u);
  // A changed price books the difference from what stands: interest goes from 6.00 to 1.00,
  // surplus from 44.00 to 0.00, and revenue gets 49.00 of its 50.00 back.
  EXPECT_EQ(books.entry_texts(entries[2]), (std::vector<std::string>{"8700 -49.00", "8300 5.00", "1695 44.00"}));

  // No purchase is linked to the loan yet, so there is no other price to fall back on.
  auto no_price = books.call_on(sell_pledge, "2026-04-01", id);
  ASSERT_FALSE(no_price);
  EXPECT_EQ(body(no_price.error()), R"({"code":"required","params":{},"column":"price"})");
  // The sold purchase's price serves when no price is given; a given price goes first.
  ASSERT_TRUE(books.call_on(forfeit_loan, "2026-04-01", id));
  const std::uint64_t purchase = books.cell_of("pawn_loan", id, "secondhand").get<Value::Reference>().id;
  ASSERT_TRUE(books.change("secondhand_purchase", purchase, {{"sale_price", amount("130.00")}}));
  ASSERT_TRUE(books.call_on(sell_pledge, "2026-04-01", id));
  EXPECT_EQ(books.cell_of("pawn_loan", id, "sale_price"), amount("130.00"));
  // 130.00 less the principal of 100.00 and the 6.00 interest.
  EXPECT_EQ(books.cell_of("pawn_loan", id, "surplus"), amount("24.00"));
  ASSERT_TRUE(books.call_on(sell_pledge, "2026-04-01", id, R"({"price": "120.00"})"));
  EXPECT_EQ(books.cell_of("pawn_loan", id, "sale_price"), amount("120.00"));
  auto bad = books.call_on(sell_pledge, "2026-04-01", id, R"({"price": "lots"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().column(), "price");
}

}  // namespace
}  // namespace tarnivel

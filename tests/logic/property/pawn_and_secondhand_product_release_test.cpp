// The pawnshop and the second-hand trade on the release the product ships, worked by
// staff: an article sold to a client gets a draft invoice that names its client (which
// the release requires), and a pawn loan that is not redeemed is forfeited into the
// second-hand stock with the borrower's address and the pledge's product and serial.
// A loan is extended and redeemed against the cash journal, a forfeited pledge sold, and
// articles registered, sold or scrapped, with the registers and the margin VAT on them.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/property/shipped_property.h"

namespace tarnivel::pawn_and_secondhand_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using namespace shipped_property;

TEST(SecondhandInTheShippedRelease, AnArticleSoldToAClientIsInvoicedToIt) {
  ShippedAdministration shop;
  auto buyer = shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Pietersen"}});
  ASSERT_TRUE(buyer) << answer_text(buyer);
  auto article = shop.insert("staff", "secondhand_purchase",
                             {{"date", today_text(shop)}, {"description", "Staande klok"},
                              {"seller_name", "De Vries"}, {"seller_document_number", "IX1234567"},
                              {"price", "80.00"}, {"asking_price", "250.00"}});
  ASSERT_TRUE(article) << answer_text(article);

  auto sold = shop.run("staff", "sell_article", id_of(article), {{"buyer", id_of(buyer)}});
  ASSERT_TRUE(sold) << answer_text(sold);
  EXPECT_EQ(shop.choice_of("secondhand_purchase", id_of(article), "state"), "sold");
  const Value invoice = shop.cell_of("secondhand_purchase", id_of(article), "invoice");
  ASSERT_TRUE(invoice.is<Value::Reference>());
  const std::uint64_t document = invoice.get<Value::Reference>().id;
  EXPECT_EQ(shop.choice_of("sales_document", document, "state"), "draft");
  EXPECT_EQ(shop.cell_of("sales_document", document, "client"), Value(Value::Reference{id_of(buyer)}));
  EXPECT_EQ(shop.cell_of("sales_document", document, "addressee"), Value(Value::Reference{id_of(buyer)}));
  const Value margin = Value::Reference{shop.shipped("vat_code", "VMA")};
  bool margin_line = false;
  const FoundTable lines = shop.table("sales_line");
  for (const Row& line : shop.rows("sales_line"))
    if (cell(lines.table, line, "document") == Value(Value::Reference{document}))
      margin_line = cell(lines.table, line, "vat_code") == margin;
  EXPECT_TRUE(margin_line);
}

TEST(PawnshopInTheShippedRelease, AForfeitedLoanGoesIntoTheSecondhandStock) {
  ShippedAdministration shop;
  auto borrower = shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Bakker"}, {"is_person", true}});
  ASSERT_TRUE(borrower) << answer_text(borrower);
  const boost::json::object where = boost::json::parse(
      R"({"street": "Kerkstraat", "number": "12", "postcode": "1017 GC", "city": "Amsterdam", "country": "NL"})")
      .as_object();
  auto address = shop.insert("staff", "address", {{"relation", id_of(borrower)}, {"address", where}});
  ASSERT_TRUE(address) << answer_text(address);
  auto watch = shop.insert("staff", "product", {{"name", "Horloge"}});
  ASSERT_TRUE(watch) << answer_text(watch);
  auto pledge = shop.insert("staff", "object", {{"kind", "item"}, {"name", "Gouden horloge"},
                                                {"product", id_of(watch)}, {"serial", "SN-4471"}});
  ASSERT_TRUE(pledge) << answer_text(pledge);
  auto loan = shop.insert("staff", "pawn_loan",
                          {{"date", today_text(shop)}, {"customer", id_of(borrower)},
                           {"id_document", "passport"}, {"id_document_number", "NX9876543"},
                           {"description", "Gouden horloge"}, {"object", id_of(pledge)}, {"principal", "100.00"},
                           {"interest", "0.03"}, {"term", boost::json::object{{"every", 3}, {"unit", "month"}}}});
  ASSERT_TRUE(loan) << answer_text(loan);

  auto forfeited = shop.run("staff", "forfeit_loan", id_of(loan));
  ASSERT_TRUE(forfeited) << answer_text(forfeited);
  EXPECT_EQ(shop.choice_of("pawn_loan", id_of(loan), "state"), "forfeited");
  const Value purchase = shop.cell_of("pawn_loan", id_of(loan), "secondhand");
  ASSERT_TRUE(purchase.is<Value::Reference>());
  const std::uint64_t article = purchase.get<Value::Reference>().id;
  EXPECT_EQ(shop.cell_of("secondhand_purchase", article, "product"), Value(Value::Reference{id_of(watch)}));
  EXPECT_EQ(shop.cell_of("secondhand_purchase", article, "serial"), Value(Value::Code{"SN-4471"}));
  EXPECT_EQ(shop.cell_of("secondhand_purchase", article, "seller_address"), shop.cell_of("address", id_of(address), "address"));
  EXPECT_EQ(shop.choice_of("secondhand_purchase", article, "seller_document"), "passport");
  EXPECT_EQ(shop.cell_of("secondhand_purchase", article, "price"), Value(Value::Amount{10000}));

  // The principal moved from the pawn loans account to the margin stock.
  const std::uint64_t stock = shop.shipped("ledger_account", "secondhand.stock");
  const std::uint64_t loans = shop.shipped("ledger_account", "pawnshop.pawn_loans_outstanding");
  const FoundTable lines = shop.table("ledger_line");
  std::vector<i128> on_stock, on_loans;
  for (const Row& line : shop.rows("ledger_line")) {
    const auto* amount = cell(lines.table, line, "amount").get_if<Value::Amount>();
    if (amount == nullptr) continue;
    if (cell(lines.table, line, "account") == Value(Value::Reference{stock})) on_stock.push_back(amount->units);
    if (cell(lines.table, line, "account") == Value(Value::Reference{loans})) on_loans.push_back(amount->units);
  }
  EXPECT_EQ(on_stock, std::vector<i128>{10000});
  // Paid out when the loan was made, taken back at the forfeit.
  EXPECT_EQ(on_loans, (std::vector<i128>{10000, -10000}));

  // Sold for 150.00: the surplus is what is left after the principal and three months'
  // interest to the due date.
  auto sold = shop.run("staff", "sell_pledge", id_of(loan), {{"price", "150.00"}});
  ASSERT_TRUE(sold) << answer_text(sold);
  EXPECT_EQ(shop.choice_of("pawn_loan", id_of(loan), "state"), "sold");
  EXPECT_EQ(words(shop, "pawn_loan", id_of(loan), "sale_price"), "150.00");
  EXPECT_EQ(words(shop, "pawn_loan", id_of(loan), "surplus"), "41.00");
}

// A forfeited pledge of a 300.00 loan at 3 % a month, sold as a margin article for
// 500.00: of the proceeds the principal and three months' interest (27.00) are the
// shop's, the surplus of 173.00 the borrower's. The interest moves from second-hand
// revenue to interest income and the surplus to a debt to the borrower, so that revenue
// keeps the principal less the margin VAT. Sold again for less than principal and
// interest, the sale owes the borrower nothing and pays only part of the interest.
TEST(PawnshopInTheShippedRelease, ThePledgeSoldOwesTheBorrowerItsSurplus) {
  ShippedAdministration shop;
  const std::uint64_t borrower =
      id_of(shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Bakker"}, {"is_person", true}}));
  ASSERT_TRUE(shop.insert("staff", "address", {{"relation", borrower}, {"address", boost::json::parse(
      R"({"street": "Kerkstraat", "number": "12", "postcode": "1017 GC", "city": "Amsterdam", "country": "NL"})")}}));
  const std::uint64_t buyer = id_of(shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Pietersen"}}));
  auto loan = shop.insert("staff", "pawn_loan",
                          {{"date", today_text(shop)}, {"customer", borrower}, {"id_document", "passport"},
                           {"id_document_number", "NX9876543"}, {"description", "Gouden ring"},
                           {"principal", "300.00"}, {"interest", "0.03"},
                           {"term", boost::json::object{{"every", 3}, {"unit", "month"}}}});
  ASSERT_TRUE(loan) << answer_text(loan);
  ASSERT_TRUE(shop.run("staff", "forfeit_loan", id_of(loan)));
  const std::uint64_t article = shop.cell_of("pawn_loan", id_of(loan), "secondhand").get<Value::Reference>().id;
  auto sold = shop.run("staff", "sell_article", article, {{"buyer", buyer}, {"price", "500.00"}});
  ASSERT_TRUE(sold) << answer_text(sold);
  const std::uint64_t invoice = shop.cell_of("secondhand_purchase", article, "invoice").get<Value::Reference>().id;
  auto sent = shop.change("bookkeeper", "sales_document", invoice, {{"state", "sent"}});
  ASSERT_TRUE(sent) << answer_text(sent);

  const std::uint64_t sales = shop.shipped("ledger_account", "secondhand.sales");
  const std::uint64_t interest = shop.shipped("ledger_account", "pawnshop.pawn_loan_interest");
  const std::uint64_t owed = shop.shipped("ledger_account", "pawnshop.surplus_owed");
  const std::uint64_t vat = shop.shipped("ledger_account", "vat_payable");
  EXPECT_EQ(booked_on(shop, sales), (std::vector<std::string>{"-165.29", "-300.00"}));
  EXPECT_EQ(booked_on(shop, vat), std::vector<std::string>{"-34.71"});

  auto settled = shop.run("staff", "sell_pledge", id_of(loan));
  ASSERT_TRUE(settled) << answer_text(settled);
  EXPECT_EQ(words(shop, "pawn_loan", id_of(loan), "surplus"), "173.00");
  EXPECT_EQ(booked_on(shop, sales), (std::vector<std::string>{"-165.29", "-300.00", "200.00"}));
  EXPECT_EQ(booked_on(shop, interest), std::vector<std::string>{"-27.00"});
  EXPECT_EQ(booked_on(shop, owed), std::vector<std::string>{"-173.00"});
  const std::vector<std::uint64_t> debt = ids_where(shop, "ledger_line", "account", ref(owed));
  EXPECT_EQ(shop.cell_of("ledger_line", debt[0], "relation"), ref(borrower));
  // The margin VAT stays as the sale declared it.
  EXPECT_EQ(booked_on(shop, vat), std::vector<std::string>{"-34.71"});

  // Called again without a change, nothing more is booked.
  ASSERT_TRUE(shop.run("staff", "sell_pledge", id_of(loan)));
  EXPECT_EQ(booked_on(shop, owed), std::vector<std::string>{"-173.00"});
  // Corrected to 320.00: 20.00 of interest and no surplus; only the change is booked.
  auto lower = shop.run("staff", "sell_pledge", id_of(loan), {{"price", "320.00"}});
  ASSERT_TRUE(lower) << answer_text(lower);
  EXPECT_EQ(words(shop, "pawn_loan", id_of(loan), "surplus"), "0.00");
  EXPECT_EQ(booked_on(shop, sales), (std::vector<std::string>{"-165.29", "-300.00", "200.00", "-180.00"}));
  EXPECT_EQ(booked_on(shop, interest), (std::vector<std::string>{"-27.00", "7.00"}));
  EXPECT_EQ(booked_on(shop, owed), (std::vector<std::string>{"-173.00", "173.00"}));
}

// A pawn loan of 100.00 at 3 % a month begun over three months, paid out today.
std::uint64_t pawn_loan(ShippedAdministration& shop, std::uint64_t borrower) {
  auto loan = shop.insert("staff", "pawn_loan",
                          {{"date", today_text(shop)}, {"customer", borrower}, {"id_document", "passport"},
                           {"id_document_number", "NX9876543"}, {"description", "Gouden ring"},
                           {"principal", "100.00"}, {"interest", "0.03"},
                           {"term", boost::json::object{{"every", 3}, {"unit", "month"}}}});
  EXPECT_TRUE(loan) << answer_text(loan);
  return id_of(loan);
}

TEST(PawnshopInTheShippedRelease, ALoanIsExtendedAndRedeemedAtTheCashDesk) {
  ShippedAdministration shop;
  auto borrower = shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Bakker"}, {"is_person", true}});
  ASSERT_TRUE(borrower) << answer_text(borrower);
  const std::uint64_t loan = pawn_loan(shop, id_of(borrower));
  const std::string today = today_text(shop);
  EXPECT_EQ(words(shop, "pawn_loan", loan, "due"), shifted(today, 3, TimeUnit::Month));
  const std::uint64_t loans = shop.shipped("ledger_account", "pawnshop.pawn_loans_outstanding");
  const std::uint64_t interest = shop.shipped("ledger_account", "pawnshop.pawn_loan_interest");

  // The first month's interest is paid and the due date moves one term on.
  auto extended = shop.run("staff", "extend_pawn_loan", loan);
  ASSERT_TRUE(extended) << answer_text(extended);
  EXPECT_EQ(words(shop, "pawn_loan", loan, "due"), shifted(today, 6, TimeUnit::Month));
  EXPECT_EQ(words(shop, "pawn_loan", loan, "interest_paid"), "3.00");
  EXPECT_EQ(booked_on(shop, interest), std::vector<std::string>{"-3.00"});

  // Nothing more is owed within the month: the principal alone comes back.
  auto redeemed = shop.run("staff", "redeem_loan", loan);
  ASSERT_TRUE(redeemed) << answer_text(redeemed);
  EXPECT_EQ(shop.choice_of("pawn_loan", loan, "state"), "redeemed");
  EXPECT_EQ(words(shop, "pawn_loan", loan, "redeemed"), today_text(shop));
  EXPECT_EQ(booked_on(shop, loans), (std::vector<std::string>{"100.00", "-100.00"}));
  EXPECT_EQ(booked_on(shop, interest), std::vector<std::string>{"-3.00"});

  // The register lists the loan with its document and state in words.
  auto listed = shop.report("staff", "pawn_register", {{"from", today_text(shop)}, {"to", today_text(shop)}});
  ASSERT_TRUE(listed) << answer_text(listed);
  const boost::json::array& rows = listed->at("rows").as_array();
  ASSERT_EQ(rows.size(), 1u) << answer_text(listed);
  EXPECT_EQ(rows[0].at(0), boost::json::value(words(shop, "pawn_loan", loan, "number")));
  EXPECT_EQ(rows[0].at(3), "Paspoort");
  EXPECT_EQ(rows[0].at(6), "100.00");
  EXPECT_EQ(rows[0].at(9), "Gelost");
}

// The loan's entries on the pawn loans account, in the order booked: "date borrower
// amount state" of each line there.
std::vector<std::string> loan_entries(ShippedAdministration& shop, std::uint64_t loan) {
  const std::uint64_t loans = shop.shipped("ledger_account", "pawnshop.pawn_loans_outstanding");
  const Value source = Value::AnyReference{shop.table("pawn_loan").number, loan};
  std::vector<std::string> out;
  for (std::uint64_t entry : ids_where(shop, "entry", "source", source))
    for (std::uint64_t line : ids_where(shop, "ledger_line", "entry", ref(entry)))
      if (shop.cell_of("ledger_line", line, "account") == ref(loans))
        out.push_back(words(shop, "ledger_line", line, "date") + " " + words(shop, "ledger_line", line, "relation") +
                      " " + words(shop, "ledger_line", line, "amount") + " " + shop.choice_of("entry", entry, "state"));
  return out;
}

// A mistyped loan is corrected while it runs: its payout is booked back and booked again
// as corrected, in the same commit, so that the cash book and the loans account follow
// the register; a second correction books back the corrected payout. A loan that was
// redeemed keeps what it was paid out with.
TEST(PawnshopInTheShippedRelease, ARunningLoanIsCorrectedAndItsPayoutBookedAgain) {
  ShippedAdministration shop;
  const std::uint64_t borrower = id_of(shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Bakker"}}));
  const std::uint64_t other = id_of(shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Visser"}}));
  const std::string today = today_text(shop);
  const std::string tomorrow = shifted(today, 1, TimeUnit::Day);
  const std::string b = "#" + std::to_string(borrower), o = "#" + std::to_string(other);
  const std::string paid_out = today + " " + b + " 100.00 ";
  struct Case {
    const char* column;
    boost::json::value value;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"principal", "150.00", {paid_out + "reversed", today + " " + b + " -100.00 final", today + " " + b + " 150.00 final"}},
      {"date", boost::json::value(tomorrow), {paid_out + "reversed", today + " " + b + " -100.00 final", tomorrow + " " + b + " 100.00 final"}},
      {"customer", other, {paid_out + "reversed", today + " " + b + " -100.00 final", today + " " + o + " 100.00 final"}},
      {"description", "Zilveren ring", {paid_out + "final"}},
  };
  for (const Case& c : cases) {
    const std::uint64_t loan = pawn_loan(shop, borrower);
    auto corrected = shop.change("staff", "pawn_loan", loan, {{c.column, c.value}});
    ASSERT_TRUE(corrected) << c.column << ": " << answer_text(corrected);
    EXPECT_EQ(loan_entries(shop, loan), c.entries) << c.column;
  }

  // Extended first, corrected twice: each correction books back the payout standing.
  const std::uint64_t loan = pawn_loan(shop, borrower);
  ASSERT_TRUE(shop.run("staff", "extend_pawn_loan", loan));
  ASSERT_TRUE(shop.change("staff", "pawn_loan", loan, {{"principal", "150.00"}}));
  ASSERT_TRUE(shop.change("staff", "pawn_loan", loan, {{"principal", "120.00"}}));
  EXPECT_EQ(loan_entries(shop, loan),
            (std::vector<std::string>{paid_out + "reversed", today + " " + b + " -100.00 final",
                                      today + " " + b + " 150.00 reversed", today + " " + b + " -150.00 final",
                                      today + " " + b + " 120.00 final"}));
  // Redeemed, the loans account is clear of it; its payout stays as booked.
  ASSERT_TRUE(shop.run("staff", "redeem_loan", loan));
  auto refused = shop.change("staff", "pawn_loan", loan, {{"principal", "130.00"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(answer_text(refused), R"({"code":"state","params":{},"column":null,"state":"redeemed"})");
  EXPECT_EQ(loan_entries(shop, loan).back(), today + " " + b + " -120.00 final");
  EXPECT_EQ(words(shop, "pawn_loan", loan, "principal"), "120.00");
}

// A loan paid out in a month the bookkeeper has closed is corrected all the same: the
// payout is booked back, and booked again as corrected, on the first day after the
// closed month, since nothing may be booked in it any more. A correction that moves the
// loan into an open day books the new payout there.
TEST(PawnshopInTheShippedRelease, ALoanPaidOutInAClosedMonthIsCorrectedInTheFirstOpenOne) {
  ShippedAdministration shop;
  const std::uint64_t borrower = id_of(shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Bakker"}}));
  const std::string b = "#" + std::to_string(borrower);
  const std::string today = today_text(shop);
  const std::uint64_t principal_loan = pawn_loan(shop, borrower);
  const std::uint64_t dated_loan = pawn_loan(shop, borrower);
  const std::uint64_t locked_loan = pawn_loan(shop, borrower);

  const auto [month, next_open] = close_period_of(shop, today);
  ASSERT_NE(month, 0u);

  auto corrected = shop.change("staff", "pawn_loan", principal_loan, {{"principal", "150.00"}});
  ASSERT_TRUE(corrected) << answer_text(corrected);
  EXPECT_EQ(loan_entries(shop, principal_loan),
            (std::vector<std::string>{today + " " + b + " 100.00 reversed", next_open + " " + b + " -100.00 final",
                                      next_open + " " + b + " 150.00 final"}));
  const std::string later = shifted(next_open, 3, TimeUnit::Day);
  auto moved = shop.change("staff", "pawn_loan", dated_loan, {{"date", later}});
  ASSERT_TRUE(moved) << answer_text(moved);
  EXPECT_EQ(loan_entries(shop, dated_loan),
            (std::vector<std::string>{today + " " + b + " 100.00 reversed", next_open + " " + b + " -100.00 final",
                                      later + " " + b + " 100.00 final"}));
  // The closed month holds what it held: every new entry lies after it.
  EXPECT_EQ(shop.cell_of("period", month, "closed"), Value(Value::Boolean{true}));

  // A lock date beyond the closed month moves the correction on to the lock date.
  const std::string lock = shifted(next_open, 10, TimeUnit::Day);
  auto locked = shop.change("owner", "settings", 1, {{"lock_date", lock}});
  ASSERT_TRUE(locked) << answer_text(locked);
  auto relent = shop.change("staff", "pawn_loan", locked_loan, {{"customer", borrower}, {"principal", "90.00"}});
  ASSERT_TRUE(relent) << answer_text(relent);
  EXPECT_EQ(loan_entries(shop, locked_loan),
            (std::vector<std::string>{today + " " + b + " 100.00 reversed", lock + " " + b + " -100.00 final",
                                      lock + " " + b + " 90.00 final"}));
}

TEST(SecondhandInTheShippedRelease, ArticlesAreRegisteredSoldAndScrappedUnderTheMarginScheme) {
  ShippedAdministration shop;
  const std::string today = today_text(shop);
  const std::uint64_t stock = shop.shipped("ledger_account", "secondhand.stock");
  std::vector<std::uint64_t> articles;
  for (const char* description : {"Staande klok", "Kapotte stoel"}) {
    auto article = shop.insert("staff", "secondhand_purchase",
                               {{"date", today}, {"description", description}, {"seller_name", "De Vries"},
                                {"seller_document", "id_card"}, {"seller_document_number", "IX1234567"},
                                {"price", "80.00"}, {"asking_price", "250.00"}});
    ASSERT_TRUE(article) << answer_text(article);
    articles.push_back(id_of(article));
    // Registered: a receipt from the seller, made a supplier, on the margin stock.
    auto registered = shop.run("staff", "register_purchase", id_of(article));
    ASSERT_TRUE(registered) << answer_text(registered);
  }
  const std::vector<Row> receipts = shop.rows("purchase_document");
  ASSERT_EQ(receipts.size(), 2u);
  const Value seller = shop.cell_of("purchase_document", receipts[0].id, "supplier");
  ASSERT_TRUE(seller.is<Value::Reference>());
  EXPECT_EQ(shop.choice_of("relation", seller.get<Value::Reference>().id, "kind"), "supplier");
  EXPECT_EQ(booked_on(shop, stock), (std::vector<std::string>{"80.00", "80.00"}));

  auto buyer = shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Pietersen"}});
  ASSERT_TRUE(buyer) << answer_text(buyer);
  auto sold = shop.run("staff", "sell_article", articles[0], {{"buyer", id_of(buyer)}});
  ASSERT_TRUE(sold) << answer_text(sold);
  const std::uint64_t invoice = shop.cell_of("secondhand_purchase", articles[0], "invoice").get<Value::Reference>().id;
  auto sent = shop.change("bookkeeper", "sales_document", invoice, {{"state", "sent"}});
  ASSERT_TRUE(sent) << answer_text(sent);
  auto scrapped = shop.run("staff", "scrap_article", articles[1]);
  ASSERT_TRUE(scrapped) << answer_text(scrapped);
  EXPECT_EQ(shop.choice_of("secondhand_purchase", articles[1], "state"), "scrapped");
  // Both articles left the stock: one sold, one scrapped.
  EXPECT_EQ(booked_on(shop, stock), (std::vector<std::string>{"80.00", "80.00", "-80.00", "-80.00"}));

  auto register_rows = shop.report("staff", "purchase_register", {{"from", today}, {"to", today}});
  ASSERT_TRUE(register_rows) << answer_text(register_rows);
  const boost::json::array& listed = register_rows->at("rows").as_array();
  ASSERT_EQ(listed.size(), 2u) << answer_text(register_rows);
  EXPECT_EQ(listed[0].at(3), "Staande klok");
  EXPECT_EQ(listed[0].at(7), "Identiteitskaart");

  // The margin of 170.00 holds 29.50 VAT at 21 %.
  const std::string month = today.substr(0, 7);
  auto margin = shop.report("bookkeeper", "margin_vat", {{"from", month}, {"to", month}});
  ASSERT_TRUE(margin) << answer_text(margin);
  const std::vector<std::string> periods = report_rows(margin);
  ASSERT_EQ(periods.size(), 1u) << answer_text(margin);
  EXPECT_TRUE(periods[0].ends_with("250.00 | 80.00 | 170.00 | 140.50 | 29.50")) << periods[0];
}

// Margin-scheme articles sold to a client: each bought (registered onto the margin
// stock), sold with `sell_article` and its invoice sent by the bookkeeper.
class MarginSalesInTheShippedRelease : public ::testing::Test {
 protected:
  ShippedAdministration shop;
  std::string today = today_text(shop);
  std::uint64_t buyer = id_of(shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Pietersen"}}));
  std::uint64_t stock = shop.shipped("ledger_account", "secondhand.stock");
  std::uint64_t purchases = shop.shipped("ledger_account", "secondhand.purchases");
  std::uint64_t sales = shop.shipped("ledger_account", "secondhand.sales");
  std::uint64_t vat_payable = shop.shipped("ledger_account", "vat_payable");

  std::uint64_t article(const char* description, const char* price, const std::string& bought = "") {
    auto made = shop.insert("staff", "secondhand_purchase",
                            {{"date", bought.empty() ? today : bought}, {"description", description}, {"seller_name", "De Vries"},
                             {"seller_document", "id_card"}, {"seller_document_number", "IX1234567"},
                             {"price", price}});
    EXPECT_TRUE(made) << answer_text(made);
    auto registered = shop.run("staff", "register_purchase", id_of(made));
    EXPECT_TRUE(registered) << answer_text(registered);
    return id_of(made);
  }
  // Sold at the price, its invoice (dated on the day when given) sent: the invoice's id.
  std::uint64_t sell(std::uint64_t article, const char* price, const char* date = nullptr) {
    auto sold = shop.run("staff", "sell_article", article, {{"buyer", buyer}, {"price", price}});
    EXPECT_TRUE(sold) << answer_text(sold);
    const Value invoice = shop.cell_of("secondhand_purchase", article, "invoice");
    if (!invoice.is<Value::Reference>()) {
      ADD_FAILURE() << "no invoice";
      return 0;
    }
    if (date != nullptr) {
      auto dated = shop.change("bookkeeper", "sales_document", invoice.get<Value::Reference>().id, {{"date", date}});
      EXPECT_TRUE(dated) << answer_text(dated);
    }
    auto sent = shop.change("bookkeeper", "sales_document", invoice.get<Value::Reference>().id, {{"state", "sent"}});
    EXPECT_TRUE(sent) << answer_text(sent);
    return invoice.get<Value::Reference>().id;
  }
  // "amount vat-code" of the document entry's lines on the second-hand sales account.
  std::vector<std::string> on_sales(std::uint64_t document) {
    std::vector<std::string> out;
    const Value entry = shop.cell_of("sales_document", document, "entry");
    for (std::uint64_t line : ids_where(shop, "ledger_line", "entry", entry))
      if (shop.cell_of("ledger_line", line, "account") == ref(sales)) {
        const Value code = shop.cell_of("ledger_line", line, "vat_code");
        out.push_back(words(shop, "ledger_line", line, "amount") +
                      (code.is_null() ? "" : " " + words(shop, "vat_code", code.get<Value::Reference>().id, "code")));
      }
    return out;
  }
  // The invoice credited in full by a credit note dated on the day, sent: its id.
  std::uint64_t credit(std::uint64_t invoice, const char* date) {
    auto credited = shop.run("bookkeeper", "credit", invoice);
    EXPECT_TRUE(credited) << answer_text(credited);
    const std::vector<std::uint64_t> notes = ids_where(shop, "sales_document", "origin", ref(invoice));
    if (notes.empty()) return 0;
    auto dated = shop.change("bookkeeper", "sales_document", notes.back(), {{"date", date}});
    EXPECT_TRUE(dated) << answer_text(dated);
    auto sent = shop.change("bookkeeper", "sales_document", notes.back(), {{"state", "sent"}});
    EXPECT_TRUE(sent) << answer_text(sent);
    return notes.back();
  }
  void use_method(const char* method) {
    auto set = shop.change("owner", "settings", shop.rows("settings").front().id, {{"secondhand_margin_method", method}});
    ASSERT_TRUE(set) << answer_text(set);
  }
  // A March of both methods: a bicycle bought at 600.00 sold per article for 1,000.00,
  // then, after the switch to the global method, a clock bought at 200.00 sold for
  // 500.00. The bicycle and its sale per article.
  std::pair<std::uint64_t, std::uint64_t> march_of_both_methods() {
    const std::uint64_t bicycle = article("Fiets", "600.00", "2026-03-02");
    const std::uint64_t clock = article("Klok", "200.00", "2026-03-02");
    const std::uint64_t per_article = sell(bicycle, "1000.00", "2026-03-10");
    use_method("global");
    sell(clock, "500.00", "2026-03-11");
    return {bicycle, per_article};
  }
  // Box 1a of the VAT return of the month (this month by default): "turnover | VAT".
  std::string box_1a(std::string month = "") {
    if (month.empty()) month = today.substr(0, 7);
    auto answer = shop.report("bookkeeper", "vat_return", {{"from", month}, {"to", month}});
    EXPECT_TRUE(answer) << answer_text(answer);
    for (const std::string& row : report_rows(answer))
      if (row.starts_with("1a ")) return row.substr(row.find(" | ") + 3);
    return "no box 1a in " + answer_text(answer);
  }
  // The margin VAT report of the month (this month by default): "sales | purchases |
  // margin | turnover | VAT".
  std::string margin_report(std::string month = "") {
    if (month.empty()) month = today.substr(0, 7);
    const std::vector<std::string> rows = report_rows(shop.report("bookkeeper", "margin_vat", {{"from", month}, {"to", month}}));
    return rows.size() == 1 ? rows[0].substr(rows[0].find(" | ") + 3) : "not one row";
  }
};

// An article sold at a loss has no margin to tax: its whole price goes to the line
// without VAT code and its margin line is 0.00, so that box 1a of the return holds the
// margin of the other sale alone, as the margin VAT report counts it (a loss as nil).
TEST_F(MarginSalesInTheShippedRelease, ASaleAtALossAddsNothingToBox1a) {
  const std::uint64_t bicycle = article("Fiets", "600.00");
  const std::uint64_t clock = article("Klok", "350.00");
  const std::uint64_t profit = sell(bicycle, "1000.00");
  const std::uint64_t loss = sell(clock, "300.00");
  EXPECT_EQ(on_sales(profit), (std::vector<std::string>{"-330.58 VMA", "-600.00"}));
  EXPECT_EQ(on_sales(loss), (std::vector<std::string>{"0.00 VMA", "-300.00"}));
  EXPECT_EQ(margin_report(), "1300.00 | 950.00 | 400.00 | 330.58 | 69.42");
  EXPECT_EQ(box_1a(), "330.00 | 69.00");
  EXPECT_EQ(booked_on(shop, vat_payable), std::vector<std::string>{"-69.42"});
}

// The invoice of a margin sale credited in full: the credit note takes off the margin VAT
// of that sale against the same purchase price, the sale's lines turn round, and the
// article is back in the margin stock, from where it is sold again.
TEST_F(MarginSalesInTheShippedRelease, ACreditedMarginSaleGivesBackItsVatAndItsArticle) {
  const std::uint64_t bicycle = article("Fiets", "600.00");
  const std::uint64_t invoice = sell(bicycle, "1000.00");
  ASSERT_TRUE(shop.run("bookkeeper", "credit", invoice));
  const std::vector<std::uint64_t> credits = ids_where(shop, "sales_document", "origin", ref(invoice));
  ASSERT_EQ(credits.size(), 1u);
  auto sent = shop.change("bookkeeper", "sales_document", credits[0], {{"state", "sent"}});
  ASSERT_TRUE(sent) << answer_text(sent);

  EXPECT_EQ(words(shop, "sales_document", credits[0], "vat"), "-69.42");
  EXPECT_EQ(words(shop, "sales_document", credits[0], "gross"), "-1000.00");
  EXPECT_EQ(on_sales(credits[0]), (std::vector<std::string>{"330.58 VMA", "600.00"}));
  EXPECT_EQ(booked_on(shop, vat_payable), (std::vector<std::string>{"-69.42", "69.42"}));
  EXPECT_EQ(box_1a(), "0.00 | 0.00");
  EXPECT_EQ(margin_report(), "0.00 | 0.00 | 0.00 | 0.00 | 0.00");
  EXPECT_EQ(shop.choice_of("secondhand_purchase", bicycle, "state"), "in_stock");
  for (const char* column : {"sold", "sale_price", "buyer", "invoice"})
    EXPECT_TRUE(shop.cell_of("secondhand_purchase", bicycle, column).is_null()) << column;
  // Bought onto the stock, out with the sale, back with the credit.
  EXPECT_EQ(booked_on(shop, stock), (std::vector<std::string>{"600.00", "-600.00", "600.00"}));
  EXPECT_EQ(booked_on(shop, purchases), (std::vector<std::string>{"600.00", "-600.00"}));

  // Sold again for 900.00: out of the stock once more, VAT on a margin of 300.00.
  const std::uint64_t again = sell(bicycle, "900.00");
  EXPECT_EQ(words(shop, "sales_document", again, "vat"), "52.07");
  EXPECT_EQ(booked_on(shop, stock), (std::vector<std::string>{"600.00", "-600.00", "600.00", "-600.00"}));
  EXPECT_EQ(margin_report(), "900.00 | 600.00 | 300.00 | 247.93 | 52.07");
}

// A void undoes what the voided document did to its article. Voiding the full credit of
// a margin sale gives the sale back: the article is sold again as the invoice sold it,
// out of the margin stock once more, and the VAT the credit gave back is owed again.
// Voiding that invoice then puts the article back in the stock, unsold. A credit whose
// article was sold again since cannot be voided: the article cannot be sold twice.
TEST_F(MarginSalesInTheShippedRelease, AVoidGivesTheArticleBackWhatTheDocumentChanged) {
  const std::uint64_t bicycle = article("Fiets", "600.00", "2026-03-02");
  const std::uint64_t invoice = sell(bicycle, "1000.00", "2026-03-10");
  const std::uint64_t note = credit(invoice, "2026-03-20");
  ASSERT_EQ(shop.choice_of("secondhand_purchase", bicycle, "state"), "in_stock");

  auto voided = shop.change("bookkeeper", "sales_document", note, {{"state", "void"}});
  ASSERT_TRUE(voided) << answer_text(voided);
  EXPECT_EQ(shop.choice_of("secondhand_purchase", bicycle, "state"), "sold");
  EXPECT_EQ(words(shop, "secondhand_purchase", bicycle, "sold"), "2026-03-10");
  EXPECT_EQ(words(shop, "secondhand_purchase", bicycle, "sale_price"), "1000.00");
  EXPECT_EQ(shop.cell_of("secondhand_purchase", bicycle, "buyer"), ref(buyer));
  EXPECT_EQ(shop.cell_of("secondhand_purchase", bicycle, "invoice"), ref(invoice));
  EXPECT_EQ(booked_on(shop, stock), (std::vector<std::string>{"600.00", "-600.00", "600.00", "-600.00"}));
  EXPECT_EQ(booked_on(shop, vat_payable), (std::vector<std::string>{"-69.42", "69.42", "-69.42"}));
  EXPECT_EQ(margin_report("2026-03"), "1000.00 | 600.00 | 400.00 | 330.58 | 69.42");

  auto sale_voided = shop.change("bookkeeper", "sales_document", invoice, {{"state", "void"}});
  ASSERT_TRUE(sale_voided) << answer_text(sale_voided);
  EXPECT_EQ(shop.choice_of("secondhand_purchase", bicycle, "state"), "in_stock");
  for (const char* column : {"sold", "sale_price", "buyer", "invoice"})
    EXPECT_TRUE(shop.cell_of("secondhand_purchase", bicycle, column).is_null()) << column;
  EXPECT_EQ(booked_on(shop, stock), (std::vector<std::string>{"600.00", "-600.00", "600.00", "-600.00", "600.00"}));

  const std::uint64_t resold = sell(bicycle, "900.00", "2026-03-24");
  const std::uint64_t second_note = credit(resold, "2026-03-25");
  sell(bicycle, "950.00", "2026-03-26");
  auto refused = shop.change("bookkeeper", "sales_document", second_note, {{"state", "void"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(answer_text(refused).find("the article was sold again"), std::string::npos) << answer_text(refused);
  EXPECT_EQ(shop.choice_of("sales_document", second_note, "state"), "sent");
}

// Under the global method no line carries VAT: the month's margin over all its sales and
// purchases is declared in box 1a from the same figures as the margin VAT report, and
// nothing reaches the VAT payable before the month is closed.
TEST_F(MarginSalesInTheShippedRelease, TheGlobalMethodDeclaresAndBooksTheMonthsMarginVatOnce) {
  use_method("global");
  const std::uint64_t first = sell(article("Fiets", "600.00", "2026-03-02"), "1000.00", "2026-03-10");
  const std::uint64_t second = sell(article("Fiets", "300.00", "2026-03-02"), "250.00", "2026-03-20");
  EXPECT_EQ(words(shop, "sales_document", first, "vat"), "0.00");
  EXPECT_EQ(on_sales(first), (std::vector<std::string>{"0.00 VMA", "-1000.00"}));
  EXPECT_EQ(on_sales(second), (std::vector<std::string>{"0.00 VMA", "-250.00"}));
  EXPECT_EQ(margin_report("2026-03"), "1250.00 | 900.00 | 350.00 | 289.26 | 60.74");
  EXPECT_EQ(box_1a("2026-03"), "289.00 | 60.00");
  EXPECT_TRUE(booked_on(shop, vat_payable).empty());
}

// A month that holds a sale per article and, after the switch, one under the global
// method counts each article's purchase once: the bicycle's 600.00 is set against its
// own sale, so the global count of the month takes only the clock's 200.00 and taxes its
// margin of 300.00. The return declares both margins, and the close books the global
// VAT beside the 69.42 of the bicycle's invoice, after which the return reads the same.
TEST_F(MarginSalesInTheShippedRelease, AMonthOfBothMethodsCountsEachPurchaseOnce) {
  const auto [bicycle, per_article] = march_of_both_methods();
  EXPECT_EQ(words(shop, "sales_document", per_article, "vat"), "69.42");
  EXPECT_EQ(margin_report("2026-03"), "1500.00 | 800.00 | 700.00 | 578.51 | 121.49");
  EXPECT_EQ(box_1a("2026-03"), "578.00 | 121.00");
  EXPECT_EQ(booked_on(shop, vat_payable), std::vector<std::string>{"-69.42"});

  ASSERT_NE(close_period_of(shop, "2026-03-15").id, 0u);
  EXPECT_EQ(booked_on(shop, vat_payable), (std::vector<std::string>{"-69.42", "-52.07"}));
  EXPECT_EQ(margin_report("2026-03"), "1500.00 | 800.00 | 700.00 | 578.51 | 121.49");
  EXPECT_EQ(box_1a("2026-03"), "578.00 | 121.00");
}

// The bicycle's sale per article credited in full in the same month puts it back in the
// stock, bought in the month: its price then counts once, among the month's global
// purchases, which leave no margin to tax.
TEST_F(MarginSalesInTheShippedRelease, AnArticleCreditedBackInTheMonthIsOneOfItsGlobalPurchases) {
  const auto [bicycle, per_article] = march_of_both_methods();
  credit(per_article, "2026-03-20");
  EXPECT_EQ(shop.choice_of("secondhand_purchase", bicycle, "state"), "in_stock");
  EXPECT_EQ(margin_report("2026-03"), "500.00 | 800.00 | 0.00 | 0.00 | 0.00");
  EXPECT_EQ(box_1a("2026-03"), "0.00 | 0.00");
}

// A credit follows the sale it credits, not the method in force on its own date: a sale
// per article credited after the switch to the global method gives its 69.42 VAT back,
// and one made under the global method credited after the switch back gives none. Both
// articles were bought in February, so that March holds no purchases of its own.
TEST_F(MarginSalesInTheShippedRelease, ACreditFollowsTheMethodOfTheSaleItCredits) {
  const std::uint64_t per_article = sell(article("Fiets", "600.00", "2026-02-27"), "1000.00", "2026-03-10");
  use_method("global");
  const std::uint64_t global = sell(article("Klok", "200.00", "2026-02-27"), "500.00", "2026-03-11");
  const std::uint64_t back = credit(per_article, "2026-03-20");
  EXPECT_EQ(words(shop, "sales_document", back, "vat"), "-69.42");
  EXPECT_EQ(booked_on(shop, vat_payable), (std::vector<std::string>{"-69.42", "69.42"}));
  use_method("article");
  const std::uint64_t none = credit(global, "2026-03-21");
  EXPECT_EQ(words(shop, "sales_document", none, "vat"), "0.00");
  EXPECT_EQ(booked_on(shop, vat_payable), (std::vector<std::string>{"-69.42", "69.42"}));
  // Both sales undone: nothing is left to declare in the month.
  EXPECT_EQ(margin_report("2026-03"), "0.00 | 0.00 | 0.00 | 0.00 | 0.00");
  EXPECT_EQ(box_1a("2026-03"), "0.00 | 0.00");
}

// A March sale credited in April counts in April, as a negative sale against the same
// purchase price, as the returns of both months declared it: March reads as before, and
// neither month changes when the method is switched afterwards.
TEST_F(MarginSalesInTheShippedRelease, ACreditCountsInItsOwnMonthAndAMonthReadsTheSameLater) {
  const std::uint64_t invoice = sell(article("Fiets", "600.00", "2026-03-02"), "1000.00", "2026-03-10");
  EXPECT_EQ(margin_report("2026-03"), "1000.00 | 600.00 | 400.00 | 330.58 | 69.42");
  credit(invoice, "2026-04-10");
  for (const char* method : {"article", "global"}) {
    use_method(method);
    EXPECT_EQ(margin_report("2026-03"), "1000.00 | 600.00 | 400.00 | 330.58 | 69.42") << method;
    EXPECT_EQ(box_1a("2026-03"), "330.00 | 69.00") << method;
    EXPECT_EQ(margin_report("2026-04"), "-1000.00 | -600.00 | -400.00 | -330.58 | -69.42") << method;
    EXPECT_EQ(box_1a("2026-04"), "-331.00 | -70.00") << method;
  }
}

// A loan made on a 31st for three months falls due on the last day of a shorter month
// at the latest within the year; each extension moves it one term on from the loan's
// own day, not from the clamped due date, so that after four terms it falls due on a
// 31st again. The loan is made on the next 31st, which lies in the current year.
TEST(PawnshopInTheShippedRelease, AnExtendedLoanKeepsItsDay) {
  ShippedAdministration shop;
  const std::uint64_t borrower = id_of(shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Bakker"}}));
  std::string made = today_text(shop);
  while (!made.ends_with("-31")) made = shifted(made, 1, TimeUnit::Day);
  auto loan = shop.insert("staff", "pawn_loan",
                          {{"date", made}, {"customer", borrower}, {"id_document", "passport"},
                           {"id_document_number", "NX9876543"}, {"description", "Gouden ring"},
                           {"principal", "100.00"}, {"interest", "0.03"},
                           {"term", boost::json::object{{"every", 3}, {"unit", "month"}}}});
  ASSERT_TRUE(loan) << answer_text(loan);
  EXPECT_EQ(words(shop, "pawn_loan", id_of(loan), "due"), shifted(made, 3, TimeUnit::Month));
  for (int term = 2; term <= 4; ++term) {
    auto extended = shop.run("staff", "extend_pawn_loan", id_of(loan));
    ASSERT_TRUE(extended) << answer_text(extended);
    EXPECT_EQ(words(shop, "pawn_loan", id_of(loan), "due"), shifted(made, 3 * term, TimeUnit::Month)) << term;
  }
  EXPECT_TRUE(words(shop, "pawn_loan", id_of(loan), "due").ends_with("-31"));
}

}  // namespace
}  // namespace tarnivel::pawn_and_secondhand_product_release_test

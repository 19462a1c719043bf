// The pawnshop and the second-hand trade on the release the product ships, worked by
// staff: an article sold to a client gets a draft invoice that names its client (which
// the release requires), and a pawn loan that is not redeemed is forfeited into the
// second-hand stock with the borrower's address and the pledge's product and serial.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/shipped_administration.h"

namespace tarnivel::pawn_and_secondhand_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

std::string today_text(ShippedAdministration& shop) {
  auto today = today_request(shop.server(), &shop.caller("staff").authorization, shop.id);
  if (!today) throw std::runtime_error(render_error_body(today.error()));
  return std::string(boost::json::parse(today->body).at("date").as_string());
}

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
}

}  // namespace
}  // namespace tarnivel::pawn_and_secondhand_product_release_test

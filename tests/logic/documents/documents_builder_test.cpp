/*
 * Runs the builder of sales documents the way a trade's module would: an action handler describes
 * the lines, the builder writes them in the call's transaction, and the test reads the committed
 * rows back. The handler leaves the ids it made in a variable of this file, where the test finds
 * them after the run. A second test takes the sales lines out of the release and expects the
 * builder to make nothing.
 */
#include "logic/documents/documents_builder.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/documents/documents_fixture.h"

namespace tarnivel::documents_builder_test {
namespace {

using namespace documents_test;

// A module of a trade that invoices a visit: one free line, one line of a product, and
// an exempt line, for the relation in the argument "client".
std::optional<CreatedSalesDocument> last_created;
std::expected<void, ApiError> invoice_visit(ActionCall& call) {
  const std::uint64_t client = static_cast<std::uint64_t>(call.arguments.at("client").as_int64());
  const std::uint64_t product = static_cast<std::uint64_t>(call.arguments.at("product").as_int64());
  // Quantities and prices are whole numbers with ten decimals, so this is 1 and 25 * one is a
  // price of 25.00.
  const i128 one = 10'000'000'000;
  std::vector<SalesLineSpec> lines(3);
  lines[0].description = "Voorrijkosten";
  lines[0].quantity = one;
  lines[0].price = 25 * one;
  // Neither a description nor a VAT code is set here; the code is filled in from the product.
  lines[1].product = product;
  lines[1].quantity = 2 * one;
  lines[1].price = 40 * one;
  lines[2].description = "Leges";
  lines[2].quantity = one;
  lines[2].price = 10 * one;
  lines[2].vat_code = 1;  // overridden: the line is exempt
  lines[2].exempt = true;
  last_created = create_sales_document(call.transaction, "invoice", client, call.today, std::nullopt, std::move(lines));
  // The builder reports failure by an empty result, which the handler has to turn into an error
  // for the action to fail.
  if (!last_created) return std::unexpected(make_error(404, "missing"));
  return {};
}

TEST(CreateSalesDocument, AModuleInvoicesThroughTheBuilder) {
  auto modules = shop_modules(invoice_visit);
  Shop shop(modules);
  // The product has the code v9, unlike the v21 that a free line gets, so the test can tell where
  // the second line's code came from.
  const std::uint64_t repair = shop.insert("product", {{"name", text("Reparatie")}, {"vat_code", ref(shop.v9)}});
  auto answer = shop.run("invoice_visit", std::nullopt,
                         R"({"client": )" + std::to_string(shop.client) + R"(, "product": )" + std::to_string(repair) + "}");
  ASSERT_TRUE(answer) << body(answer.error());
  ASSERT_TRUE(last_created);
  const std::uint64_t id = last_created->document;
  ASSERT_EQ(last_created->lines.size(), 3u);

  EXPECT_EQ(shop.choice_of("sales_document", id, "state"), "draft");
  EXPECT_EQ(shop.choice_of("sales_document", id, "type"), "invoice");
  EXPECT_EQ(shop.cell_of("sales_document", id, "addressee"), ref(shop.client));
  EXPECT_EQ(shop.cell_of("sales_document", id, "draft_number"), Value(Value::Integer{1}));
  const auto& lines = last_created->lines;
  // Positions count from 1 in the order in which the lines were given.
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(shop.cell_of("sales_line", lines[i], "position"), Value(Value::Integer{static_cast<std::int64_t>(i + 1)}));
  EXPECT_EQ(shop.cell_of("sales_line", lines[0], "vat_code"), ref(shop.v21));
  EXPECT_EQ(shop.cell_of("sales_line", lines[1], "vat_code"), ref(shop.v9));  // from the product, at commit
  EXPECT_EQ(shop.cell_of("sales_line", lines[0], "description"), text("Voorrijkosten"));
  EXPECT_EQ(shop.cell_of("sales_line", lines[2], "vat_code"), ref(shop.vvr));
  // 25.00 + 2 × 40.00 + 10.00 = 115.00.
  EXPECT_EQ(money(shop.cell_of("sales_document", id, "net")), "115.00");
  // 21% of 25.00 is 5.25 and 9% of 80.00 is 7.20, together 12.45; the exempt line adds nothing.
  EXPECT_EQ(money(shop.cell_of("sales_document", id, "vat")), "12.45");
  // The action's answer lists what it made.
  EXPECT_GE(answer->at("rows").as_array().size(), 4u);
}

TEST(CreateSalesDocument, NothingWithoutTheSalesTables) {
  std::string tables = kShopTables;
  const auto at = tables.find(R"("sales_line": {)");
  const auto end = tables.find(R"("purchase_document": {)");
  // Cuts everything from sales_line up to purchase_document, so the order of the tables in the
  // fixture's text matters here.
  tables.erase(at, end - at);
  // The dossier entry's reference to sales_line goes with it.
  const auto link = tables.find(R"(,
      "invoice_line": {"type": "Reference", "table": "sales_line"})");
  // The text must match the fixture's to the letter, line break included: erase throws when the
  // search found nothing.
  tables.erase(link, std::string_view(R"(,
      "invoice_line": {"type": "Reference", "table": "sales_line"})").size());
  auto modules = shop_modules();
  Shop shop(modules, shop_release_text(tables));
  auto w = shop.write();
  EXPECT_FALSE(create_sales_document(w, "invoice", shop.client, day_number("2026-01-01"), std::nullopt, {}));
  // Nothing is left waiting in the transaction either, so a caller that goes on to commit it
  // writes no half-made document.
  EXPECT_TRUE(w.pending().empty());
}

}  // namespace
}  // namespace tarnivel

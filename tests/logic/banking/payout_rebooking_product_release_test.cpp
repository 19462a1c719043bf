// A payout booked on the release the product ships pays its clients' invoices once: an
// online payment that a booked payout has paid its invoice with, moved into another
// payout afterwards, does not pay that invoice a second time when the other is booked.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"

namespace tarnivel::payout_rebooking_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

TEST(PayoutsInTheShippedRelease, AnOnlinePaymentPaysItsInvoiceOnce) {
  ShippedAdministration shop;
  auto client = shop.insert("bookkeeper", "relation", {{"kind", "client"}, {"name", "Jansen"}});
  ASSERT_TRUE(client) << answer_text(client);
  auto invoice = logic_test::sent_invoice(shop, id_of(client), "2026-01-01", "200.00", "VVR",
                                          "Taart");
  ASSERT_TRUE(invoice) << answer_text(invoice);

  auto provider = shop.insert("bookkeeper", "payment_provider",
                              {{"name", "Betaaldienst"}, {"clearing_account", shop.shipped("ledger_account", "transit")},
                               {"fees_account", shop.shipped("ledger_account", "bank_costs")}});
  ASSERT_TRUE(provider) << answer_text(provider);
  auto payout = [&](const char* reference) {
    auto made = shop.insert("bookkeeper", "settlement",
                            {{"provider", id_of(provider)}, {"reference", reference}, {"date", "2026-01-02"}});
    EXPECT_TRUE(made) << answer_text(made);
    return id_of(made);
  };
  const std::uint64_t first = payout("ST-1");
  const std::uint64_t second = payout("ST-2");
  const boost::json::object pays{{"table", "sales_document"}, {"id", id_of(invoice)}};
  auto paid = shop.insert("bookkeeper", "online_payment",
                          {{"provider", id_of(provider)}, {"reference", "TR-1"}, {"method", "ideal"}, {"state", "paid"},
                           {"amount", "50.00"}, {"document", pays}, {"settlement", first}});
  ASSERT_TRUE(paid) << answer_text(paid);

  auto book = [&](std::uint64_t settlement) {
    auto out = shop.change("bookkeeper", "settlement", settlement, {{"state", "paid_out"}});
    EXPECT_TRUE(out) << answer_text(out);
    auto booked = shop.run("bookkeeper", "book_settlement", settlement);
    return booked ? std::string() : answer_text(booked);
  };
  ASSERT_EQ(book(first), "");
  EXPECT_EQ(logic_test::cell_words(shop.cell_of("sales_document", id_of(invoice), "open")), "150.00");
  const std::size_t payments = shop.rows("payment").size();
  const std::size_t ledger_lines = shop.rows("ledger_line").size();

  // Moved into the second payout after the first was booked: that payout is not booked.
  auto moved = shop.change("bookkeeper", "online_payment", id_of(paid), {{"settlement", second}});
  ASSERT_TRUE(moved) << answer_text(moved);
  EXPECT_EQ(book(second),
            R"({"code":"invalid","params":{"why":"the online payment TR-1 is booked with another payout"},)"
            R"("column":null})");
  EXPECT_EQ(shop.choice_of("settlement", second, "state"), "paid_out");
  EXPECT_EQ(logic_test::cell_words(shop.cell_of("sales_document", id_of(invoice), "open")), "150.00");
  EXPECT_EQ(shop.rows("payment").size(), payments);
  EXPECT_EQ(shop.rows("ledger_line").size(), ledger_lines);

  // A payment not booked before is booked with the second payout as usual.
  auto other = shop.insert("bookkeeper", "online_payment",
                           {{"provider", id_of(provider)}, {"reference", "TR-2"}, {"method", "ideal"}, {"state", "paid"},
                            {"amount", "30.00"}, {"document", pays}, {"settlement", second}});
  ASSERT_TRUE(other) << answer_text(other);
  auto back = shop.change("bookkeeper", "online_payment", id_of(paid), {{"settlement", first}});
  ASSERT_TRUE(back) << answer_text(back);
  auto booked = shop.run("bookkeeper", "book_settlement", second);
  ASSERT_TRUE(booked) << answer_text(booked);
  EXPECT_EQ(logic_test::cell_words(shop.cell_of("sales_document", id_of(invoice), "open")), "120.00");
}

}  // namespace
}  // namespace tarnivel::payout_rebooking_product_release_test

// A till order invoiced to a client, on the release the product ships: staff sells at the
// till to a relation of the release's client kind and invoices the order; the invoice
// names its client (which the release requires), and its commit is accepted.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>

#include "logic/core/shipped_administration.h"
#include "types/time.h"

namespace tarnivel::till_invoicing_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

std::string now_text() {
  return format_timestamp(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
}

TEST(TillInvoicingInTheShippedRelease, StaffInvoicesAPaidOrderToAClient) {
  ShippedAdministration shop;
  const std::uint64_t pin = shop.shipped("pos_payment_method", "PIN");
  const std::uint64_t cash_journal = shop.shipped("journal", "KAS");
  const std::uint64_t v21 = shop.shipped("vat_code", "V21");

  auto till = shop.insert("staff", "till", {{"code", "K1"}, {"name", "Toonbank"}, {"journal", cash_journal}});
  ASSERT_TRUE(till) << answer_text(till);
  auto coffee = shop.insert("staff", "product", {{"name", "Koffie"}, {"vat_code", v21}, {"sales_price", "2.50"}});
  ASSERT_TRUE(coffee) << answer_text(coffee);
  auto client = shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Jansen"}});
  ASSERT_TRUE(client) << answer_text(client);

  auto session = shop.insert("staff", "till_session", {{"till", id_of(till)}});
  ASSERT_TRUE(session) << answer_text(session);
  auto opened = shop.run("staff", "open_session", id_of(session));
  ASSERT_TRUE(opened) << answer_text(opened);

  auto order = shop.insert("staff", "till_order", {{"session", id_of(session)}, {"customer", id_of(client)}});
  ASSERT_TRUE(order) << answer_text(order);
  auto line = shop.insert("staff", "till_line", {{"order", id_of(order)}, {"product", id_of(coffee)}, {"quantity", "2"}});
  ASSERT_TRUE(line) << answer_text(line);
  auto payment = shop.insert("staff", "till_payment",
                             {{"order", id_of(order)}, {"method", pin}, {"amount", "5.00"}, {"time", now_text()}});
  ASSERT_TRUE(payment) << answer_text(payment);
  auto paid = shop.run("staff", "pay", id_of(order));
  ASSERT_TRUE(paid) << answer_text(paid);
  ASSERT_EQ(shop.choice_of("till_order", id_of(order), "state"), "paid");

  auto invoiced = shop.run("staff", "invoice_order", id_of(order));
  ASSERT_TRUE(invoiced) << answer_text(invoiced);
  EXPECT_EQ(shop.choice_of("till_order", id_of(order), "state"), "invoiced");
  const Value invoice = shop.cell_of("till_order", id_of(order), "invoice");
  ASSERT_TRUE(invoice.is<Value::Reference>());
  const std::uint64_t document = invoice.get<Value::Reference>().id;
  EXPECT_EQ(shop.cell_of("sales_document", document, "client"), Value(Value::Reference{id_of(client)}));
  EXPECT_EQ(shop.cell_of("sales_document", document, "addressee"), Value(Value::Reference{id_of(client)}));
  // The documents module numbered and posted it, and the till's payment settled it.
  EXPECT_TRUE(shop.cell_of("sales_document", document, "number").is<Value::SerialNumber>());
  EXPECT_TRUE(shop.cell_of("sales_document", document, "entry").is<Value::Reference>());
  EXPECT_EQ(shop.choice_of("sales_document", document, "state"), "paid");
  // The client sees the invoice as any document of its own.
  auto seen = shop.read("staff", "sales_document", document);
  ASSERT_TRUE(seen) << answer_text(seen);
  EXPECT_EQ(seen->at("client"), boost::json::value(id_of(client)));
}

}  // namespace
}  // namespace tarnivel::till_invoicing_product_release_test

// A shop that invoices first and ships afterwards, on the release the product ships and
// over the server's HTTPS routes: the staff write an invoice of two cakes and send it,
// then deliver it and validate the delivery, and the cakes leave the stock.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "logic/core/shipped_administration.h"
#include "server/http/https_test_support.h"

namespace tarnivel::sent_invoice_delivery_https_test {
namespace {

using namespace https_test;
using logic_test::ShippedShop;

// One caller's client over HTTPS: every answer is checked against the status expected.
class Client {
 public:
  // The token is what follows "Bearer ", cut off by length, so the authorization has to start with
  // that prefix.
  Client(std::uint16_t port, const std::string& authorization)
      : port_(port), token_(authorization.substr(std::string("Bearer ").size())) {}

  boost::json::value call(std::string method, std::string path, const boost::json::value& body, int status,
                          Protocol protocol) {
    Reply reply = https_test::call(port_, std::move(method), path, boost::json::serialize(body), token_, protocol);
    // EXPECT lets the test go on after a wrong status; ASSERT cannot be used in a function that
    // returns a value. The callers below therefore have to cope with an answer of another shape.
    EXPECT_EQ(reply.status, status) << path << ": " << reply.body;
    return reply.body.empty() ? boost::json::value(nullptr) : reply.json();
  }
  std::uint64_t insert(std::string_view table, boost::json::object row) {
    boost::json::value made = call("POST", "/a/1/rows/" + std::string(table), boost::json::object{{"row", std::move(row)}},
                                   201, Protocol::Http1);
    // An empty answer arrives as null and gives id 0 instead of an exception from at().
    return made.is_object() ? made.at("row").at("id").to_number<std::uint64_t>() : 0;
  }
  boost::json::value action(std::string_view name, std::uint64_t id, Protocol protocol) {
    return call("POST", "/a/1/actions/" + std::string(name), boost::json::object{{"id", id}, {"params", boost::json::object{}}},
                200, protocol);
  }
  boost::json::object row(std::string_view table, std::uint64_t id) {
    Reply reply = get(port_, "/a/1/rows/" + std::string(table) + "?id=" + std::to_string(id), token_, Protocol::Http2);
    EXPECT_EQ(reply.status, 200) << reply.body;
    const boost::json::value rows = reply.json();
    // The row is copied out, because the parsed answer ends with this call.
    return rows.at("rows").at(0).is_object() ? rows.at("rows").at(0).as_object() : boost::json::object();
  }

 private:
  std::uint16_t port_;
  std::string token_;
};

TEST(SentInvoiceDelivery, TheGoodsOfASentInvoiceLeaveTheStock) {
  ShippedShop shop;
  const std::uint64_t v9 = shop.shipped("vat_code", "V9");
  const std::uint64_t cake = shop.made("product", {{"name", "Taart"}, {"vat_code", v9}, {"stock", true},
                                                   {"costing", "fifo"}, {"sales_price", "15.00"}});
  // Five cakes in stock to begin with; the quantities at the end are counted from here.
  shop.opening(cake, "5", "6.00");
  // The stock level row exists once the opening stock is in. Its id is kept, so the same row can
  // be read after each step.
  const std::uint64_t level = shop.where("stock_level", "product", cake).at(0);
  const std::uint64_t client = shop.made("relation", {{"kind", "client"}, {"name", "Jansen Horeca"}});

  // The live server works on the shop's own state, so rows made directly through shop are visible
  // to the routes, and shop.where finds what the actions write.
  LiveServer live(shop.accounts.state);
  Client staff(live.port(), shop.caller("staff").authorization);
  const std::uint64_t invoice = staff.insert("sales_document", {{"type", "invoice"}, {"client", client},
                                                                {"date", "2026-03-05"}});
  const std::uint64_t line = staff.insert("sales_line", {{"document", invoice}, {"product", cake}, {"description", "Taarten"},
                                                         {"quantity", "2"}, {"price", "15.00"}, {"vat_code", v9}});
  staff.action("send", invoice, Protocol::Http2);
  // Delivering a sent invoice is the point of the test, so it stops here if the invoice is in
  // another state.
  ASSERT_EQ(staff.row("sales_document", invoice).at("state"), "sent");

  staff.action("deliver", invoice, Protocol::Http1);
  // The transfer is found by its source, the invoice. There must be exactly one before
  // deliveries[0] is used.
  const auto deliveries = shop.where("stock_transfer", "source", shop.source("sales_document", invoice));
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(staff.row("stock_transfer", deliveries[0]).at("state"), "ready");
  // Delivering only sets the two cakes aside; they leave the stock when the transfer is validated.
  EXPECT_EQ(staff.row("stock_level", level).at("reserved"), "2");

  staff.action("validate_transfer", deliveries[0], Protocol::Http2);
  EXPECT_EQ(staff.row("stock_transfer", deliveries[0]).at("state"), "done");
  const boost::json::object stock = staff.row("stock_level", level);
  // 5 in stock less the 2 delivered leaves 3, and the reservation of 2 is used up.
  EXPECT_EQ(stock.at("quantity"), "3");
  EXPECT_EQ(stock.at("reserved"), "0");
  EXPECT_EQ(staff.row("sales_line", line).at("delivered"), "2");
  const boost::json::object sent = staff.row("sales_document", invoice);
  EXPECT_EQ(sent.at("delivery_status"), "full");
  // Delivery is tracked in delivery_status, so the invoice itself stays "sent".
  EXPECT_EQ(sent.at("state"), "sent");
  // 2 x 15.00 is 30.00 before VAT; 9% of that is 2.70, together 32.70. The delivery leaves the
  // amount as it is.
  EXPECT_EQ(sent.at("gross"), "32.70");
}

}  // namespace
}  // namespace tarnivel::sent_invoice_delivery_https_test

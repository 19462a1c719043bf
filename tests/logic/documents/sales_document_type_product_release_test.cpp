// The type of a sales document on the release the product ships: a quote or an order out
// of its draft state holds a number of its own type's series, so it is converted into an
// invoice and never made one in place, where it would be booked under that number outside
// the invoices' unbroken series. A draft may still change its type.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/core/shipped_administration.h"

namespace tarnivel::sales_document_type_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::ShippedShop;

TEST(SalesDocumentsInTheShippedRelease, AQuoteOrOrderOutOfDraftKeepsItsType) {
  struct Case {
    const char* type;
    bool sent;           // sent before its type is changed
    const char* state;   // set after that, as the client accepts or rejects it
    std::string answer;  // to changing its type to invoice
  };
  auto frozen = [](const char* state) {
    return std::string(R"({"code":"state","params":{},"column":null,"state":")") + state + "\"}";
  };
  const Case cases[] = {
      {"quote", false, "draft", ""},
      {"order", false, "draft", ""},
      {"quote", true, "sent", frozen("sent")},
      {"order", true, "sent", frozen("sent")},
      {"quote", true, "accepted", frozen("accepted")},
      {"quote", true, "rejected", frozen("rejected")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.state);
    ShippedShop shop("bookkeeper");
    const std::uint64_t client = shop.made("relation", {{"kind", "client"}, {"name", "Bakker Bart"}});
    const std::uint64_t document = shop.made("sales_document", {{"type", c.type}, {"client", client}, {"date", "2026-03-02"}});
    shop.made("sales_line", {{"document", document}, {"description", "Taarten"}, {"quantity", "4"}, {"price", "12.50"},
                             {"vat_code", shop.shipped("vat_code", "V21")}});
    if (c.sent) {
      ASSERT_TRUE(shop.act("send", document));
    }
    if (shop.choice_of("sales_document", document, "state") != c.state) {
      ASSERT_TRUE(shop.changed("sales_document", document, {{"state", c.state}}));
    }
    ASSERT_EQ(shop.choice_of("sales_document", document, "state"), c.state);
    const Value number = shop.cell_of("sales_document", document, "number");
    auto changed = shop.change(shop.role(), "sales_document", document, {{"type", "invoice"}});
    EXPECT_EQ(changed ? "" : answer_text(changed), c.answer);
    if (!c.answer.empty()) {
      EXPECT_EQ(shop.choice_of("sales_document", document, "type"), c.type);
      EXPECT_EQ(shop.cell_of("sales_document", document, "number"), number);
      EXPECT_TRUE(shop.cell_of("sales_document", document, "entry").is_null());
    }
  }
}

}  // namespace
}  // namespace tarnivel::sales_document_type_product_release_test

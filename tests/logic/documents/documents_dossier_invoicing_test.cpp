/*
 * Checks the invoicing of a dossier's sessions: their durations are added up into hours of one
 * product and put on draft invoices for the client and, when there is one, a second party. Each
 * test sets up a dossier with sessions, runs invoice_parties and reads the sales lines back with
 * the name of the client they bill. Sessions are tied to the line that invoiced them, which is
 * what keeps them from being invoiced twice.
 */
#include "logic/documents/documents_dossier_invoicing.h"

#include <gtest/gtest.h>

#include "logic/documents/documents_fixture.h"

namespace tarnivel::documents_dossier_invoicing_test {
namespace {

using namespace documents_test;

class DossierInvoicing : public ::testing::Test {
 protected:
  std::vector<Module> modules = shop_modules();
  Shop shop{modules};
  // These two rows are inserted while the fixture is built, so they must stay below shop. The
  // product's VAT code has a rate of zero, which makes gross equal to net.
  std::uint64_t insurer = shop.insert("relation", {{"name", text("Verzekeraar")}});
  std::uint64_t consult = shop.insert("product", {{"name", text("Consult")}, {"sales_price", price("80")},
                                                  {"vat_code", ref(shop.vvr)}});

  // Adds one entry to the dossier. The duration is held in seconds: 45 minutes become 2700.
  std::uint64_t session(std::uint64_t dossier, std::int64_t minutes, const char* kind = "session") {
    return shop.insert("dossier_entry", {{"dossier", ref(dossier)},
                                         {"kind", shop.choice("dossier_entry", "kind", kind)},
                                         {"duration", Value::Duration{minutes * 60}}});
  }
  std::string params() { return R"({"product": )" + std::to_string(consult) + "}"; }
  // "client: quantity x price" of every sales line, in id order.
  std::vector<std::string> invoiced() {
    FoundTable lines = shop.table("sales_line");
    std::vector<std::string> out;
    for (const Row& row : shop.rows("sales_line")) {
      // A line does not name its client, so the way goes from line to document to relation to
      // name. The references must be filled, because get is called on them without a check.
      const std::uint64_t document = cell(lines.table, row, "document").get<Value::Reference>().id;
      out.push_back(std::string(cell_text(shop.cell_of("relation", shop.cell_of("sales_document", document, "client")
                                                                        .get<Value::Reference>().id, "name"))) +
                    ": " + format_hours(cell(lines.table, row, "quantity")) + " x " +
                    money(rescaled_price(cell(lines.table, row, "price"))));
    }
    return out;
  }
  // Prints a quantity with its ten decimals, where money() would show only two. The remainder
  // loses its leading zeros as a number and is padded again: 500000000 units become
  // "0.0500000000". Meant for quantities of zero or more.
  static std::string format_hours(const Value& quantity) {
    i128 units = cell_decimal(quantity);
    std::string whole = std::to_string(static_cast<std::int64_t>(units / 10'000'000'000));
    std::string fraction = std::to_string(static_cast<std::int64_t>(units % 10'000'000'000));
    fraction.insert(0, 10 - fraction.size(), '0');
    return whole + "." + fraction;
  }
};

TEST_F(DossierInvoicing, TheClientAlone) {
  const std::uint64_t dossier = shop.insert("dossier", {{"client", ref(shop.client)}});
  const std::uint64_t first = session(dossier, 45);
  const std::uint64_t second = session(dossier, 15);
  const std::uint64_t note = session(dossier, 30, "note");
  ASSERT_TRUE(shop.run("invoice_parties", dossier, params()));
  // The 45 and 15 minutes make one line of one hour; the note of 30 minutes is not counted.
  EXPECT_EQ(invoiced(), (std::vector<std::string>{"Bakkerij Jansen: 1.0000000000 x 80.00"}));
  const Value line = shop.cell_of("dossier_entry", first, "invoice_line");
  EXPECT_TRUE(line.is<Value::Reference>());
  // Both sessions point at the same line, since they were added up in it.
  EXPECT_EQ(shop.cell_of("dossier_entry", second, "invoice_line"), line);
  EXPECT_TRUE(shop.cell_of("dossier_entry", note, "invoice_line").is_null());
  const std::uint64_t document = shop.cell_of("sales_line", line.get<Value::Reference>().id, "document").get<Value::Reference>().id;
  EXPECT_EQ(shop.choice_of("sales_document", document, "state"), "draft");
  EXPECT_EQ(money(shop.cell_of("sales_document", document, "gross")), "80.00");

  // Invoiced once: nothing is left.
  auto again = shop.run("invoice_parties", dossier, params());
  // With each session holding its invoice line, a second run is refused instead of making an empty
  // invoice.
  ASSERT_FALSE(again);
  EXPECT_EQ(body(again.error()), state_body("nothing to invoice"));
}

// The price is split and the hours are not: of 80.00 the client pays a quarter, 20.00, and the
// second party the other 60.00.
TEST_F(DossierInvoicing, SharedWithASecondParty) {
  const std::uint64_t dossier = shop.insert("dossier", {{"client", ref(shop.client)}, {"second_party", ref(insurer)},
                                                        {"client_share", percentage("0.25")}});
  const std::uint64_t first = session(dossier, 45);
  session(dossier, 15);
  ASSERT_TRUE(shop.run("invoice_parties", dossier, params()));
  EXPECT_EQ(invoiced(), (std::vector<std::string>{"Bakkerij Jansen: 1.0000000000 x 20.00",
                                                  "Verzekeraar: 1.0000000000 x 60.00"}));
  // The client's line is written first. A session has room for one line only and refers to this
  // one, not to that of the second party.
  const std::uint64_t client_line = shop.rows("sales_line").front().id;
  EXPECT_EQ(shop.cell_of("dossier_entry", first, "invoice_line"), ref(client_line));
}

TEST_F(DossierInvoicing, HoursAreTruncatedAndAWholeShareInvoicesTheClientOnly) {
  const std::uint64_t dossier = shop.insert("dossier", {{"client", ref(shop.client)}, {"second_party", ref(insurer)},
                                                        {"client_share", percentage("1")}});
  // A third of an hour, which has no exact decimal form. With a share of 1 nothing remains for the
  // second party, so no line for it appears.
  session(dossier, 20);
  // Quantities kept at ten decimals: the documents module rounds them to the settings'.
  shop.settings({{"quantity_precision", Value::Integer{10}}});
  ASSERT_TRUE(shop.run("invoice_parties", dossier, params()));
  EXPECT_EQ(invoiced(), (std::vector<std::string>{"Bakkerij Jansen: 0.3333333333 x 80.00"}));
}

TEST_F(DossierInvoicing, Refusals) {
  // This dossier has a session that could be invoiced, so the first three refusals are about the
  // product parameter alone.
  const std::uint64_t dossier = shop.insert("dossier", {{"client", ref(shop.client)}});
  session(dossier, 30);
  auto without = shop.run("invoice_parties", dossier);
  ASSERT_FALSE(without);
  EXPECT_EQ(body(without.error()), R"({"code":"required","params":{},"column":"product"})");
  auto unknown = shop.run("invoice_parties", dossier, R"({"product": 999})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(body(unknown.error()), invalid_body("product", "no such product"));
  auto malformed = shop.run("invoice_parties", dossier, R"({"product": "x"})");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().status, 400);
  const std::uint64_t empty = shop.insert("dossier", {{"client", ref(shop.client)}});
  auto nothing = shop.run("invoice_parties", empty, params());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(body(nothing.error()), state_body("nothing to invoice"));
  // None of the refusals leaves a document behind.
  EXPECT_TRUE(shop.rows("sales_document").empty());
}

}  // namespace
}  // namespace tarnivel

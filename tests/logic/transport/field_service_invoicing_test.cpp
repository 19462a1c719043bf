// Invoicing a field-service job: to the principal or the customer, at a fixed price or
// from its billable lines, with labour and travel left out under a prepaid contract.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/field_service_invoicing.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::field_service_invoicing_test {
namespace {

using namespace transport_test;

class JobInvoicing : public ::testing::Test {
 protected:
  void SetUp() override {
    customer = depot.relation("Familie Bakker");
    principal = depot.relation("Woningcorporatie Oost");
    boiler = depot.insert("product", {{"name", text("Thermostaat")}});
  }
  std::uint64_t job(Cells cells) {
    const std::uint64_t id = depot.insert("job", {{"requested", day("2026-04-01")}, {"customer", ref(customer)},
                                                  {"description", text("Ketel")}});
    if (cells.size() > 0) {
      EXPECT_TRUE(depot.change("job", id, cells));
    }
    return id;
  }
  void line(std::uint64_t job_id, std::string_view kind, std::string_view description, bool billable,
            Value product = Value{}) {
    depot.insert("job_line", {{"job", ref(job_id)}, {"kind", depot.choice("job_line", "kind", kind)},
                              {"description", text(description)}, {"quantity", quantity("1.5")},
                              {"price", price("60")}, {"billable", Value::Boolean{billable}}, {"product", product}});
  }
  // Invoices the job; the invoice's id.
  std::uint64_t invoice(std::uint64_t id) {
    auto done = depot.call_on(invoice_job, "2026-04-10", id);
    if (!done) ADD_FAILURE() << body(done.error());
    return Depot::id_in(depot.cell_of("job", id, "invoice"));
  }
  std::string reference_of(std::uint64_t invoice_id) {
    return std::string(cell_text(depot.cell_of("sales_document", invoice_id, "reference")));
  }

  Depot depot;
  std::uint64_t customer = 0, principal = 0, boiler = 0;
};

TEST_F(JobInvoicing, BillableLinesGoToThePrincipalUnderItsReference) {
  const std::uint64_t id = job({{"principal", ref(principal)}, {"principal_reference", text("OPD-2026-17")}});
  line(id, "labour", "Arbeid", true);
  line(id, "travel", "Voorrijden", false);
  line(id, "material", "Thermostaat", true, ref(boiler));
  const std::uint64_t made = invoice(id);
  ASSERT_NE(made, 0u);
  EXPECT_EQ(depot.cell_of("sales_document", made, "client"), ref(principal));
  EXPECT_EQ(depot.cell_of("sales_document", made, "date"), day("2026-04-10"));
  EXPECT_EQ(depot.choice_of("sales_document", made, "type"), "invoice");
  EXPECT_EQ(reference_of(made), "OPD-2026-17");
  const std::vector<std::string> lines = depot.sales_lines(made);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("Arbeid | 1.5 | 60.00 | V21")) << lines[0];
  // A product line's VAT code is the documents module's, from the product.
  EXPECT_TRUE(lines[1].starts_with("Thermostaat | 1.5 | 60.00 | ")) << lines[1];
  EXPECT_EQ(depot.cell_of("sales_line", depot.only("sales_line", "description", text("Thermostaat")), "product"),
            ref(boiler));

  // A job is billed once: a second run is refused while the job points at its invoice;
  // once the link is cleared it is invoiced anew.
  auto refused = depot.call_on(invoice_job, "2026-04-10", id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), documents_test::state_body("invoiced"));
  EXPECT_EQ(depot.rows("sales_document").size(), 1u);
  ASSERT_TRUE(depot.change("job", id, {{"invoice", Value()}}));
  const std::uint64_t again = invoice(id);
  EXPECT_NE(again, made);
  EXPECT_EQ(depot.rows("sales_document").size(), 2u);
}

TEST_F(JobInvoicing, AFixedPriceIsOneLineWhateverTheLines) {
  const std::uint64_t id = job({{"fixed_price", amount("0")}});
  line(id, "labour", "Arbeid", true);
  const std::uint64_t made = invoice(id);
  EXPECT_EQ(depot.cell_of("sales_document", made, "client"), ref(customer));
  const std::vector<std::string> lines = depot.sales_lines(made);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WB2026-0001 Ketel | 1 | 0.00 | V21")) << lines[0];
  // Without a principal's reference the job number is the reference.
  EXPECT_EQ(reference_of(made), "WB2026-0001");

  const std::uint64_t priced = job({{"fixed_price", amount("249.95")}, {"description", Value{}}});
  EXPECT_TRUE(depot.sales_lines(invoice(priced))[0].starts_with("WB2026-0002  | 1 | 249.95 | V21"));
}

TEST_F(JobInvoicing, APrepaidContractLeavesOutLabourAndTravel) {
  const std::uint64_t prepaid = depot.insert("service_contract", {{"prepaid", yes()}});
  const std::uint64_t unpaid = depot.insert("service_contract", {{"prepaid", Value::Boolean{false}}});
  const auto lines_of = [&](Value contract) {
    const std::uint64_t id = job({{"contract", contract}});
    line(id, "labour", "Arbeid", true);
    line(id, "travel", "Voorrijden", true);
    line(id, "material", "Filter", true);
    return depot.sales_lines(invoice(id)).size();
  };
  EXPECT_EQ(lines_of(ref(prepaid)), 1u);
  EXPECT_EQ(lines_of(ref(unpaid)), 3u);
  EXPECT_EQ(lines_of(Value{}), 3u);

  // All lines unbillable: an invoice without lines.
  const std::uint64_t idle = job({});
  line(idle, "labour", "Arbeid", false);
  const std::uint64_t empty = invoice(idle);
  ASSERT_NE(empty, 0u);
  EXPECT_TRUE(depot.sales_lines(empty).empty());
}

TEST_F(JobInvoicing, WithoutAPartyToInvoiceNothingIsKept) {
  const std::uint64_t nobody = job({{"customer", Value{}}});
  EXPECT_EQ(refusal_words(depot.call_on(invoice_job, "2026-04-10", nobody)), "missing");
  EXPECT_EQ(refusal_words(depot.call_on(invoice_job, "2026-04-10", 999)), "missing");
  EXPECT_EQ(refusal_words(depot.call_on(invoice_job, "2026-04-10", std::nullopt)), "missing");
  EXPECT_TRUE(depot.rows("sales_document").empty());
}

}  // namespace
}  // namespace tarnivel

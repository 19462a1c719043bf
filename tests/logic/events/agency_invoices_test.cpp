// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/events/agency_invoices.h"

#include <gtest/gtest.h>

#include "logic/events/events_fixture.h"

namespace tarnivel::agency_invoices_test {
namespace {

using namespace events_test;

using Lines = std::vector<std::vector<std::string>>;

// A reference as the shop's word() and sales_lines() print it.
std::string id_word(std::uint64_t id) { return "#" + std::to_string(id); }

// A run on 15 March gathers what may be billed into a draft per project and marks each hour and
// purchase line with the sales line it went to. The rows below are chosen so that each one is
// billed, or left out, for one reason.
TEST(PrepareInvoices, ApprovedHoursAndRechargesBecomeOneDraftPerProject) {
  AgencyShop shop;
  // Quantities as handed over, not rounded by the documents' precision.
  shop.settings({{"quantity_precision", whole(10)}});
  const std::uint64_t recharged = shop.shipped_account("contracting.costs_recharged", "8400");
  const std::uint64_t design = shop.insert("product", {{"name", text("Ontwerp")}, {"sales_price", price("70.00")}});
  // This colleague has no assignment on the project, so an hour of theirs falls back to the
  // project's rate of 80.00.
  const std::uint64_t other = shop.insert("relation", {{"name", text("Collega")}});
  const std::uint64_t site = shop.insert("project", {{"name", text("Website")}, {"client", ref(shop.client)},
                                                     {"rate", price("80.00")}});
  // Open-ended and without a rate. The assignment after it overlaps in March and carries 95.00, so
  // the hour of 10 March is billed at that rate and the February ones at the project's.
  shop.insert("assignment", {{"project", ref(site)}, {"employee", ref(shop.employee)},
                             {"valid", Value::Validity{day_number("2026-01-01"), std::nullopt}}});
  shop.insert("assignment", {{"project", ref(site)}, {"employee", ref(shop.employee)},
                             {"valid", Value::Validity{day_number("2026-03-01"), day_number("2026-03-31")}},
                             {"rate", price("95.00")}});
  // Hours in a phase with a fixed price stay off the invoice. The phase below sets no billing, and
  // its hours are billed like those without a phase.
  const std::uint64_t fixed_phase = shop.insert("phase", {{"project", ref(site)}, {"billing", shop.choice("phase", "billing", "fixed")}});
  const std::uint64_t hours_phase = shop.insert("phase", {{"project", ref(site)}});
  const std::uint64_t bundle = shop.insert("bundle", {{"name", text("Bundel")}});

  // The order matters: expected_lines further down gives the sales line for each of these by
  // index.
  const std::vector<std::uint64_t> billed{
      shop.hour(site, day_number("2026-03-10"), 4800),
      shop.hour(site, day_number("2026-02-10"), 3600),
      shop.hour(site, day_number("2026-02-11"), 7200, {{"hours_type", ref(design)}}),
      shop.hour(site, day_number("2026-02-12"), 1800, {{"employee", ref(other)}}),
      shop.hour(site, day_number("2026-02-13"), 1800, {{"phase", ref(hours_phase)}}),
  };
  // In turn: dated after the day of the run, covered by a bundle, not approved yet, in the fixed
  // phase, and not billable.
  const std::vector<std::uint64_t> left{
      shop.hour(site, day_number("2026-03-16"), 3600),
      shop.hour(site, day_number("2026-02-10"), 3600, {{"bundle", ref(bundle)}}),
      shop.hour(site, day_number("2026-02-10"), 3600, {{"approval", shop.choice("hour", "approval", "submitted")}}),
      shop.hour(site, day_number("2026-02-10"), 3600, {{"phase", ref(fixed_phase)}}),
      shop.hour(site, day_number("2026-02-10"), 3600, {{"billing", shop.choice("hour", "billing", "not_billable")}}),
  };
  const Value billable = shop.choice("purchase_line", "billing", "billable");
  // Books a purchase bill first and then assigns its line to the project. The description is
  // changed along with it, because that text is the one that ends up on the sales line.
  auto purchase = [&](std::uint64_t project, std::string_view description, std::string_view net) {
    const Shop::Written bill =
        shop.bill("new", "2026-02-01", {{{"description", text("inkoop")}, {"quantity", quantity("1")}, {"price", price(net)}}});
    EXPECT_TRUE(bill.answer);
    const std::uint64_t line = bill.lines.front();
    EXPECT_TRUE(shop.change("purchase_line", line, {{"project", ref(project)}, {"billing", billable},
                                                   {"description", text(description)}}));
    return line;
  };
  const std::uint64_t print = purchase(site, "Drukwerk", "45.00");
  // A fixed price covers the hours but not the purchases: the hour stays unbilled, while the
  // material still gets a draft of its own.
  const std::uint64_t fixed = shop.insert("project", {{"name", text("Vaste prijs")}, {"client", ref(shop.client)},
                                                      {"billing", shop.choice("project", "billing", "fixed")}});
  const std::uint64_t fixed_hour = shop.hour(fixed, day_number("2026-02-10"), 3600);
  purchase(fixed, "Materiaal", "12.00");
  // Without a client there is nobody to invoice, so this hour is passed over without failing the
  // run.
  const std::uint64_t clientless = shop.insert("project", {{"name", text("Intern")}});
  const std::uint64_t clientless_hour = shop.hour(clientless, day_number("2026-02-10"), 3600);

  ASSERT_TRUE(shop.call_on(prepare_invoices, "2026-03-15"));
  const std::vector<std::uint64_t> documents = shop.ids_of("sales_document");
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(shop.word("sales_document", documents[0], "project"), id_word(site));
  EXPECT_EQ(shop.word("sales_document", documents[0], "date"), "2026-03-15");
  const std::string v21 = id_word(shop.v21);
  // The words are description, quantity, price, account and VAT. Hours with the same description
  // and rate are added up: 3600 + 1800 + 1800 seconds make 2 hours at 80.00, while 4800 seconds at
  // 95.00 stand apart as 1.3333333333. An hours type gives its name to the line, but its own price
  // of 70.00 yields to the project's rate. Purchases come last, on the account for recharged
  // costs.
  EXPECT_EQ(shop.sales_lines(documents[0]), (Lines{{"Website", "2", "80.00", "-", v21},
                                                   {"Website", "1.3333333333", "95.00", "-", v21},
                                                   {"Ontwerp", "2", "80.00", "-", "-"},
                                                   {"Drukwerk", "1", "45.00", id_word(recharged), v21}}));
  EXPECT_EQ(shop.sales_lines(documents[1]), (Lines{{"Materiaal", "1", "12.00", id_word(recharged), v21}}));

  const FoundTable lines = shop.table("sales_line");
  // Finds a sales line by its document and its position, counted from 1. The fallback "none" can
  // equal no id, so a missing line fails the comparison.
  auto line_at = [&](std::uint64_t document, std::int64_t position) {
    for (const Row& row : shop.rows("sales_line")) {
      if (cell(lines.table, row, "document") == ref(document) && cell(lines.table, row, "position") == whole(position))
        return id_word(row.id);
    }
    return std::string("none");
  };
  // The first billed hour is the March one, on the second line; the design hours are on the third,
  // and the other three share the first.
  const std::vector<std::string> expected_lines{line_at(documents[0], 2), line_at(documents[0], 1),
                                                line_at(documents[0], 3), line_at(documents[0], 1),
                                                line_at(documents[0], 1)};
  for (std::size_t i = 0; i < billed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shop.word("hour", billed[i], "billing"), "billed");
    EXPECT_EQ(shop.word("hour", billed[i], "invoice_line"), expected_lines[i]);
  }
  EXPECT_EQ(shop.word("purchase_line", print, "billing"), "billed");
  EXPECT_EQ(shop.word("purchase_line", print, "invoice_line"), line_at(documents[0], 4));
  // Their billing is not compared, since one of them is not billable to begin with.
  for (std::uint64_t id : left) EXPECT_EQ(shop.word("hour", id, "invoice_line"), "-");
  EXPECT_EQ(shop.word("hour", fixed_hour, "billing"), "billable");
  EXPECT_EQ(shop.word("hour", clientless_hour, "billing"), "billable");

  // Nothing new, no new invoice.
  ASSERT_TRUE(shop.call_on(prepare_invoices, "2026-03-15"));
  // What was billed is not picked up again, so a second run on the same day adds nothing.
  EXPECT_EQ(shop.ids_of("sales_document").size(), 2u);
}

// The assignment's rate goes before the project's, and that before the price of the hours type.
TEST(PrepareInvoices, TheRateOfAnHour) {
  // An empty value stands for a rate that is not filled in; price is what the invoice line should
  // show.
  struct Case {
    const char* name;
    Value project_rate;
    Value sales_price;
    Value assignment_rate;
    const char* price;
  };
  const Case cases[] = {
      {"the assignment's", price("80.00"), price("60.00"), price("95.00"), "95.00"},
      {"the project's", price("80.00"), price("60.00"), Value(), "80.00"},
      {"the hours type's", Value(), price("60.00"), Value(), "60.00"},
      {"none", Value(), Value(), Value(), "0.00"},
  };
  // One shop serves all cases. Every round bills its own new project, and the hours of earlier
  // rounds are billed by then, so the last document belongs to the current case.
  AgencyShop shop;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t kind = shop.insert("product", {{"name", text("Advies")}, {"sales_price", c.sales_price}});
    const std::uint64_t project = shop.insert("project", {{"name", text("P")}, {"client", ref(shop.client)},
                                                          {"rate", c.project_rate}});
    shop.insert("assignment", {{"project", ref(project)}, {"employee", ref(shop.employee)},
                               {"valid", Value::Validity{day_number("2026-01-01"), std::nullopt}},
                               {"rate", c.assignment_rate}});
    shop.hour(project, day_number("2026-02-10"), 3600, {{"hours_type", ref(kind)}});
    ASSERT_TRUE(shop.call_on(prepare_invoices, "2026-03-15"));
    // Stops here on an empty document, since the next line reads its first line.
    ASSERT_EQ(shop.last_document_lines().size(), 1u);
    EXPECT_EQ(shop.last_document_lines()[0][2], c.price);
  }
}

// The release has the action but none of the tables it works on.
TEST(PrepareInvoices, NeedsProjectsAndHours) {
  Bookings shop(modules_with({27}), bookings_release_text("{}", R"({"prepare_invoices": {}})"));
  EXPECT_EQ(shop.act("prepare_invoices", std::nullopt), kMissingBody);
}

}  // namespace
}  // namespace tarnivel

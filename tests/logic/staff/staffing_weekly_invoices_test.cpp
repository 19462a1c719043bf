/*
 * Exercises prepare_weekly_invoices on the sample agency that the test class holds. Placements and
 * worked hours go in through the helpers, run_on runs the action as of a chosen day, and
 * invoices() turns the resulting sales documents and lines into text that can be compared whole.
 * The invoice_line cell of an hour tells whether it was billed: null while it waits, a reference
 * once a line covers it.
 */
#include "logic/staff/staffing_weekly_invoices.h"

#include <gtest/gtest.h>

#include <map>

#include "logic/staff/staffing_fixture.h"

namespace tarnivel::staffing_weekly_invoices_test {
namespace {

using namespace staffing_test;

class StaffingWeeklyInvoices : public ::testing::Test {
 protected:
  // Must stay the first member: the ids below are initialised in declaration order by inserting
  // rows into it.
  Agency agency;
  std::uint64_t other_client = agency.insert("relation", {{"name", text("Bouwbedrijf Noord")}});
  std::uint64_t welder = placement(agency.client, "Lasser", "42.50");
  std::uint64_t driver = placement(agency.client, "Chauffeur", "30.00");
  std::uint64_t elsewhere = placement(other_client, "Monteur", "50.00");

  // The placement runs from 1 January 2026 without an end, so it covers the dates used here. The
  // placements made here share the agency's one candidate, which is why the expected descriptions
  // differ in function but not in person.
  std::uint64_t placement(std::uint64_t client, std::string_view function, std::string_view rate) {
    return agency.insert("placement", {{"client", ref(client)}, {"candidate", ref(agency.candidate)},
                                       {"function", text(function)}, {"rate", price(rate)},
                                       {"valid", Value::Validity{day_number("2026-01-01"), std::nullopt}}});
  }
  // Durations are stored in seconds, so 450 minutes become 27000. An empty kind is stored as null,
  // and such hours are expected on the invoice as "normal".
  std::uint64_t hours(std::uint64_t placement_id, std::string_view date, std::int64_t minutes,
                      std::string_view kind = "", std::string_view approval = "approved") {
    return agency.insert("placement_hour", {{"placement", ref(placement_id)}, {"date", day(date)},
                                            {"duration", Value::Duration{minutes * 60}},
                                            {"kind", kind.empty() ? Value() : agency.choice("placement_hour", "kind", kind)},
                                            {"approval", agency.choice("placement_hour", "approval", approval)}});
  }
  std::expected<void, ApiError> run_on(std::string_view today) {
    return agency.call_on(prepare_weekly_invoices, today);
  }
  // Per invoice in id order: its client's name, then "description: quantity x price" per line.
  std::vector<std::vector<std::string>> invoices() {
    FoundTable documents = agency.table("sales_document");
    FoundTable lines = agency.table("sales_line");
    // Keyed by document id, which gives the promised order. The loop over documents runs first so
    // that the client's name is the first text of each entry, before any line is appended.
    std::map<std::uint64_t, std::vector<std::string>> out;
    for (const Row& document : agency.rows("sales_document")) {
      const std::uint64_t client = cell(documents.table, document, "client").get<Value::Reference>().id;
      out[document.id].push_back(std::string(cell_text(agency.cell_of("relation", client, "name"))));
    }
    for (const Row& line : agency.rows("sales_line")) {
      // Quantities carry ten decimals; dividing by 10^8 leaves hundredths and cuts off the rest.
      // Twenty minutes are stored as 3333333333, which gives 33 and prints as 0.33.
      const i128 hundredths = cell_decimal(cell(lines.table, line, "quantity")) / 100'000'000;
      out[cell(lines.table, line, "document").get<Value::Reference>().id].push_back(
          std::string(cell_text(cell(lines.table, line, "description"))) + ": " + hundredths_text(hundredths) + " x " +
          money(rescaled_price(cell(lines.table, line, "price"))));
    }
    std::vector<std::vector<std::string>> list;
    for (auto& [id, texts] : out) list.push_back(texts);
    return list;
  }
};

// Five approved hours from ended weeks must give three invoices: one client has two weeks, the
// other has one. The date in a description is the Monday of the billed week, so hours of 24
// February appear under 2026-02-23.
TEST_F(StaffingWeeklyInvoices, OneInvoicePerClientAndEndedWeek) {
  agency.settings({{"quantity_precision", Value::Integer{10}}});  // the invoices keep the hours unrounded
  hours(welder, "2026-03-02", 450);           // Monday
  hours(welder, "2026-03-08", 60, "night");   // Sunday of the same week
  hours(driver, "2026-03-04", 20);
  hours(welder, "2026-02-24", 120);           // the week before
  hours(elsewhere, "2026-03-03", 240);
  const std::uint64_t this_week = hours(welder, "2026-03-09", 480);
  const std::uint64_t pending = hours(welder, "2026-03-03", 60, "", "pending");

  // Wednesday 11 March: the week of Monday 9 March has not ended.
  ASSERT_TRUE(run_on("2026-03-11"));
  EXPECT_EQ(invoices(), (std::vector<std::vector<std::string>>{
                            {"Bakkerij Jansen", "Lasser \u2014 Jan Smit (normal), 2026-02-23: 2.00 x 42.50"},
                            {"Bakkerij Jansen", "Lasser \u2014 Jan Smit (night), 2026-03-02: 1.00 x 42.50",
                             "Lasser \u2014 Jan Smit (normal), 2026-03-02: 7.50 x 42.50",
                             "Chauffeur \u2014 Jan Smit (normal), 2026-03-02: 0.33 x 30.00"},
                            {"Bouwbedrijf Noord", "Monteur \u2014 Jan Smit (normal), 2026-03-02: 4.00 x 50.00"}}));
  EXPECT_TRUE(agency.cell_of("placement_hour", this_week, "invoice_line").is_null());
  EXPECT_TRUE(agency.cell_of("placement_hour", pending, "invoice_line").is_null());
  FoundTable lines = agency.table("sales_line");
  // The fourth line stored: the first invoice has one line, and the second has night, normal and
  // then the driver's.
  const Row twenty_minutes = agency.rows("sales_line")[3];
  // 20 / 60 hour kept to ten decimals; the 0.33 in the text above comes from the test's own
  // formatting.
  EXPECT_EQ(cell(lines.table, twenty_minutes, "quantity"), Value::Quantity{3'333'333'333});
  EXPECT_EQ(cell(lines.table, twenty_minutes, "account"), ref(agency.staffing_account));

  // A second run finds nothing; on the next Monday the ended week is billed.
  ASSERT_TRUE(run_on("2026-03-11"));
  EXPECT_EQ(invoices().size(), 3u);
  // The week of 9 March ended on Sunday the 15th, so its 480 minutes now make the fourth invoice.
  ASSERT_TRUE(run_on("2026-03-16"));
  EXPECT_EQ(invoices().size(), 4u);
  EXPECT_TRUE(agency.cell_of("placement_hour", this_week, "invoice_line").is<Value::Reference>());
}

// The placement has no client to send an invoice to. The run must still succeed and leave the hour
// unbilled, instead of failing.
TEST_F(StaffingWeeklyInvoices, HoursOfAPlacementWithoutClientWait) {
  const std::uint64_t orphan = agency.insert("placement", {{"function", text("Schilder")},
                                                             {"valid", Value::Validity{day_number("2026-01-01"), std::nullopt}}});
  const std::uint64_t waiting = hours(orphan, "2026-03-02", 60);
  ASSERT_TRUE(run_on("2026-03-11"));
  EXPECT_TRUE(invoices().empty());
  EXPECT_TRUE(agency.cell_of("placement_hour", waiting, "invoice_line").is_null());
}

}  // namespace
}  // namespace tarnivel

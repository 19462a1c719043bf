// A client's current medication: the active lines of the client's prescriptions, newest
// prescription first.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/general_practice_medication.h"

namespace tarnivel::general_practice_medication_test {
namespace {

using namespace care_test;

// Writes prescriptions and lines out of report order, so the expected rows can only come from the
// report's own sorting: prescription date descending, the undated prescription last, and line id
// within one prescription. Lines drop out by their state or by the client of their prescription.
TEST(MedicationOverview, ActiveLinesNewestPrescriptionFirst) {
  Practice books;
  const std::uint64_t january = books.prescription("2026-01-15");
  const std::uint64_t march = books.prescription("2026-03-01");
  // With no date this prescription cannot be called newest, so its Paracetamol line is expected
  // after the January one.
  const std::uint64_t undated = books.prescription(std::nullopt);
  books.prescription("2026-04-01", books.doctor);  // another client's
  const std::uint64_t later_line = books.medication(march, "Omeprazol", {{"quantity", quantity_of("30")}});
  // The period ends on 2026-04-14, before the report day of 2026-05-01, yet the line is expected
  // in the result: the state decides whether a line is current, not its end date.
  books.medication(january, "Metformine", {{"start", day("2026-01-15")}, {"end", day("2026-04-14")}});
  const std::uint64_t earlier_line = books.medication(march, "Simvastatine");
  books.medication(undated, "Paracetamol");
  books.medication(march, "Amoxicilline", {{"state", books.choice("prescription_line", "state", "completed")}});
  // A line with an empty state is not active either, so Diclofenac stays out just as the completed
  // Amoxicilline does.
  books.medication(march, "Diclofenac", {{"state", Value()}});
  ASSERT_LT(later_line, earlier_line);
  // The March lines in id order: Omeprazol was written before Simvastatine.

  const std::string client = R"({"client": )" + std::to_string(books.client) + "}";
  auto report = books.report_on(medication_overview, "2026-05-01", client);
  ASSERT_TRUE(report) << body(report.error());
  // Each text pairs a column's name with the key of its label; the order matters because the row
  // texts below and the index 6 for the prescriber follow it.
  EXPECT_EQ(column_texts(*report),
            (std::vector<std::string>{"medication:tables.prescription_line.medication",
                                      "code:tables.prescription_line.code", "dosage:tables.prescription_line.dosage",
                                      "quantity:tables.prescription_line.quantity",
                                      "start:tables.prescription_line.start", "end:tables.prescription_line.end",
                                      "prescriber:tables.prescription.prescriber", "date:tables.prescription.date"}));
  const std::string doctor = ref_text(books.doctor);
  EXPECT_EQ(row_texts(*report),
            (std::vector<std::string>{"Omeprazol | - | 2 dd 1 | 30 | - | - | " + doctor + " | 2026-03-01",
                                      "Simvastatine | - | 2 dd 1 | - | - | - | " + doctor + " | 2026-03-01",
                                      "Metformine | - | 2 dd 1 | - | 2026-01-15 | 2026-04-14 | " + doctor + " | 2026-01-15",
                                      "Paracetamol | - | 2 dd 1 | - | - | - | " + doctor + " | -"}));

  // A caller who may not read the prescriber sees it empty.
  auto staff = books.report_on(medication_overview, "2026-05-01", client, {"staff"});
  ASSERT_TRUE(staff);
  // The row count is checked first, as the loop below would pass without testing anything on an
  // empty report.
  ASSERT_EQ(staff->rows.size(), 4u);
  for (const auto& row : staff->rows) EXPECT_TRUE(row[6].is_null());
}

TEST(MedicationOverview, TheClientIsRequired) {
  Practice books;
  // An absent client is refused as required, while a value that is no id, such as a name, is
  // refused as invalid.
  auto absent = books.report_on(medication_overview, "2026-05-01", "{}");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, "required");
  EXPECT_EQ(absent.error().column().value_or(""), "client");
  auto bad = books.report_on(medication_overview, "2026-05-01", R"({"client": "Anna"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "invalid");
  // A well-formed id that matches no client is no error: the report comes back with its eight
  // columns and no rows.
  auto nobody = books.report_on(medication_overview, "2026-05-01", R"({"client": 999})");
  ASSERT_TRUE(nobody);
  EXPECT_TRUE(nobody->rows.empty());
  EXPECT_EQ(nobody->columns.size(), 8u);
}

}  // namespace
}  // namespace tarnivel

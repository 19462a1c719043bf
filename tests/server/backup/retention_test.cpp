/*
 * Checks how long a relation must be kept, and which references make a row part of another. The
 * first two tests build a Shop, write rows at chosen UTC times and read the outcome through
 * retention_of as a date text. The expected dates rest on the times the log holds for those
 * transactions, so each row's time argument is as much test input as its cells. The last test
 * calls refers_as_parent directly on rows that are never stored.
 */
#include "server/backup/retention.h"

#include <gtest/gtest.h>

#include "server/backup/retention_test_support.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::retention_test {
namespace {

using retention_test::at;
using retention_test::day;
using retention_test::Shop;

// Opens a new read transaction on each call, so a test can change rows or settings between calls
// and see the effect. An id without an end date gives nullopt rather than a text.
std::optional<std::string> retention_of(Shop& shop, std::uint64_t relation) {
  ReadTransaction reader = begin_read(*shop.engine, TransactionContext{});
  std::optional<std::int32_t> end = retention_end(reader, shop.table("relation").number, relation);
  if (!end) return std::nullopt;
  return format_date(*end);
}

TEST(RetentionEnd, SevenYearsAfterTheFiscalYearOfTheGroupsNewestTransaction) {
  Shop shop;
  // Alone: its own last change decides; the day is the administration's (Amsterdam).
  const std::uint64_t alone = shop.relation("Alone", "2024-05-10T10:00:00Z");
  const std::uint64_t last_day = shop.relation("Last day", "2024-12-31T22:30:00Z");   // 23:30 local
  // One hour after the row above, yet already 1 January 2025 in Amsterdam: the fiscal year becomes
  // 2025 and the end moves from 2031-12-31 to 2032-12-31.
  const std::uint64_t first_day = shop.relation("First day", "2024-12-31T23:30:00Z");  // 00:30 local

  // An invoice refers to the relation in an ordinary way: its own change counts, the
  // lines that belong to the invoice do not.
  const std::uint64_t client = shop.relation("Client", "2020-02-01T12:00:00Z");
  const std::uint64_t invoice =
      shop.add("invoice", {{"relation", Value::Reference{client}}, {"number", Value::Text{"F1"}}}, "2022-02-01T12:00:00Z");
  shop.add("invoice_line", {{"invoice", Value::Reference{invoice}}, {"text", Value::Text{"x"}}}, "2025-02-01T12:00:00Z");

  // An address belongs to the relation: it counts, and so do the rows that refer to it.
  const std::uint64_t resident = shop.relation("Resident", "2020-02-01T12:00:00Z");
  const std::uint64_t address = shop.add(
      "address", {{"relation", Value::Reference{resident}}, {"street", Value::Text{"Dorpsstraat 1"}}}, "2021-02-01T12:00:00Z");
  shop.add("address_note", {{"address", Value::Reference{address}}, {"text", Value::Text{"bell"}}},
           "2023-02-01T12:00:00Z");

  // A dossier that must be kept longer.
  const std::uint64_t patient = shop.relation("Patient", "2020-02-01T12:00:00Z");
  shop.add("dossier", {{"relation", Value::Reference{patient}}, {"retention_until", Value::Date{day("2046-01-01")}}},
           "2020-03-01T12:00:00Z");

  EXPECT_EQ(retention_of(shop, alone), "2031-12-31");
  EXPECT_EQ(retention_of(shop, last_day), "2031-12-31");
  EXPECT_EQ(retention_of(shop, first_day), "2032-12-31");
  // Counted from the invoice of 2022: 2022 + 7 = 2029. Had the invoice line of 2025 counted, this
  // would be 2032-12-31.
  EXPECT_EQ(retention_of(shop, client), "2029-12-31");
  // The note of 2023 decides, reached in two steps: the address belongs to the relation, and the
  // note refers to the address.
  EXPECT_EQ(retention_of(shop, resident), "2030-12-31");
  // The transactions alone would give 2027-12-31; the dossier's later date wins.
  EXPECT_EQ(retention_of(shop, patient), "2046-01-01");
  EXPECT_EQ(retention_of(shop, 9999), std::nullopt);
}

TEST(RetentionEnd, FiscalYearRowsThenTheSettingsStartMonth) {
  Shop shop;
  shop.add("fiscal_year",
           {{"year", Value::Integer{2023}}, {"start", Value::Date{day("2023-03-01")}}, {"end", Value::Date{day("2024-02-29")}}},
           "2023-03-01T12:00:00Z");
  const std::uint64_t in_row = shop.relation("In the row", "2023-06-01T12:00:00Z");
  const std::uint64_t outside = shop.relation("Outside the rows", "2022-06-01T12:00:00Z");
  EXPECT_EQ(retention_of(shop, in_row), "2031-02-28");  // 29 February has no seventh anniversary
  // No fiscal_year row covers June 2022, so the calendar year applies: 2022-12-31 plus seven
  // years.
  EXPECT_EQ(retention_of(shop, outside), "2029-12-31");

  const std::uint64_t march = shop.relation("March", "2021-03-10T12:00:00Z");
  const std::uint64_t august = shop.relation("August", "2021-08-01T12:00:00Z");
  const std::uint64_t july = shop.relation("July", "2021-07-01T12:00:00Z");
  startup_test::change_cells(*shop.engine, "settings", 1, {{"fiscal_year_start", Value::Integer{7}}});
  // With years starting in July, 10 March 2021 falls in the year ending 2021-06-30, while 1 July
  // 2021 already opens the one ending 2022-06-30.
  EXPECT_EQ(retention_of(shop, march), "2028-06-30");
  EXPECT_EQ(retention_of(shop, august), "2029-06-30");
  EXPECT_EQ(retention_of(shop, july), "2029-06-30");
  // A start that is no month counts as January.
  startup_test::change_cells(*shop.engine, "settings", 1, {{"fiscal_year_start", Value::Integer{13}}});
  EXPECT_EQ(retention_of(shop, august), "2028-12-31");
}

TEST(RefersAsParent, OnlyParentReferencesToTheNamedTableAndId) {
  Shop shop;
  ReadTransaction reader = begin_read(*shop.engine, TransactionContext{});
  const std::vector<Table>& tables = reader.catalogue().tables;
  FoundTable address = shop.table("address");
  FoundTable invoice = shop.table("invoice");
  auto row = [](const FoundTable& t, std::uint64_t id) { return make_row(t.table, {{"relation", Value::Reference{id}}}); };
  EXPECT_TRUE(refers_as_parent(tables, address.number, row(address, 5), "relation", 5));
  EXPECT_FALSE(refers_as_parent(tables, address.number, row(address, 5), "relation", 6));
  EXPECT_FALSE(refers_as_parent(tables, address.number, row(address, 5), "invoice", 5));
  // Same column name and id as the address row, but the invoice's reference is not declared as
  // parent.
  EXPECT_FALSE(refers_as_parent(tables, invoice.number, row(invoice, 5), "relation", 5));
  EXPECT_FALSE(refers_as_parent(tables, address.number, {}, "relation", 5));  // cells shorter than the columns
}

}  // namespace
}  // namespace tarnivel

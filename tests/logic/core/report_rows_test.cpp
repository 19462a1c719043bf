/*
 * Feeds hand-made totals, advices and stored rows to the functions that shape report lines, and
 * compares the lines cell by cell, nulls included. Tests that need stored data insert it through a
 * SmallAdministration built from one JSON table set, then pass the rows of a read and the found
 * table to the function under test. The ids that insert returns come back as references in the
 * expected lines. Rows inserted later are looked up through a new read.
 */
#include "logic/core/report_rows.h"

#include <gtest/gtest.h>

#include "logic/core/small_administration.h"
#include "types/time.h"

namespace tarnivel::report_rows_test {
namespace {

using logic_test::SmallAdministration;

// Clients, respondents and instruments are all rows of relation, since each Reference column here
// points at that table.
constexpr std::string_view kTables = R"({
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "relation": {"columns": {"name": {"type": "Text"}, "vat_number": {"type": "Text"}}},
  "dossier": {"columns": {"client": {"type": "Reference", "table": "relation"}, "closed": {"type": "Date"},
                          "retention_until": {"type": "Date"}}},
  "response": {"columns": {"respondent": {"type": "Reference", "table": "relation"},
                           "questionnaire": {"type": "Text"}, "done": {"type": "Timestamp"},
                           "score": {"type": "Integer"}}},
  "dossier_entry": {"columns": {"kind": {"type": "Enum", "values": ["note", "measurement"]},
                                "instrument": {"type": "Reference", "table": "relation"}, "date": {"type": "Date"},
                                "value": {"type": "Quantity"}}}
})";

// The text must be a valid date, as the parsed result is dereferenced at once.
std::int32_t day(const char* text) { return *parse_date(text); }

TEST(ReportRows, IcpReturn) {
  SmallAdministration adm(kTables);
  std::uint64_t with = adm.insert("relation", {{"vat_number", Value::Text{"DE123456789"}}});
  std::uint64_t without = adm.insert("relation", {});
  // Five totals give four lines: the zero total for `with` is dropped, while the negative one
  // stays. A total without a relation keeps its amount beside two nulls, and 99, which was not
  // inserted here, keeps its reference with a null VAT number.
  const RelationTotal totals[] = {{std::nullopt, 500}, {with, 0}, {with, 1250}, {without, -300}, {99, 1}};
  auto lines = icp_return_rows(totals, adm.read());
  const std::vector<ReportLine> expected = {
      {Value{}, Value{}, Value::Amount{500}},
      {Value::Reference{with}, Value::Text{"DE123456789"}, Value::Amount{1250}},
      {Value::Reference{without}, Value{}, Value::Amount{-300}},
      {Value::Reference{99}, Value{}, Value::Amount{1}},
  };
  EXPECT_EQ(lines, expected);
}

TEST(ReportRows, ReorderAdvice) {
  // The plain numbers become quantities, so the zeros of the second advice must come out as
  // Quantity 0 and not as null. Only an empty Value or an absent last reference gives a null cell.
  const ReorderAdvice advice[] = {{3, 1, 10, 2, 4, Value::Quantity{5}, Value{}, 7, std::nullopt},
                                  {4, 1, 0, 0, 0, Value{}, Value::Quantity{9}, 9, 12}};
  const std::vector<ReportLine> expected = {
      {Value::Reference{3}, Value::Reference{1}, Value::Quantity{10}, Value::Quantity{2}, Value::Quantity{4},
       Value::Quantity{5}, Value{}, Value::Quantity{7}, Value{}},
      {Value::Reference{4}, Value::Reference{1}, Value::Quantity{0}, Value::Quantity{0}, Value::Quantity{0}, Value{},
       Value::Quantity{9}, Value::Quantity{9}, Value::Reference{12}},
  };
  EXPECT_EQ(reorder_advice_rows(advice), expected);
}

TEST(ReportRows, DossiersResponsesAndMeasurements) {
  SmallAdministration adm(kTables);
  adm.insert("settings", {{"time_zone", Value::TimeZone{"Europe/Amsterdam"}}});
  std::uint64_t client = adm.insert("relation", {});
  std::uint64_t scale = adm.insert("relation", {});
  // closed is left unset, so its cell in the line below is null.
  std::uint64_t dossier = adm.insert("dossier", {{"client", Value::Reference{client}},
                                                 {"retention_until", Value::Date{day("2041-01-01")}}});
  auto read = adm.read();
  FoundTable dossiers = adm.table("dossier");
  // The function gets no cut-off date, and a dossier kept until 2041 still gives a line: choosing
  // the rows that are due is up to the caller.
  EXPECT_EQ(retention_due_rows(read.rows_of_table(dossiers.number), dossiers),
            (std::vector<ReportLine>{{Value::Reference{dossier}, Value::Reference{client}, Value{},
                                      Value::Date{day("2041-01-01")}}}));

  // The UTC day and the local day differ on purpose. Amsterdam is two hours ahead in summer time,
  // so 22:30 becomes 00:30 the next day, and a conversion that skipped the time zone setting would
  // show 31 March.
  std::int64_t late = *parse_timestamp("2026-03-31T22:30:00Z");  // 1 April in Amsterdam
  adm.insert("response", {{"respondent", Value::Reference{client}}, {"questionnaire", Value::Text{"PHQ"}},
                          {"done", Value::Timestamp{late}}, {"score", Value::Integer{12}}});
  // A response without questionnaire or done is not skipped; it gives a line with nulls in those
  // places.
  adm.insert("response", {{"respondent", Value::Reference{client}}, {"score", Value::Integer{3}}});
  FoundTable responses = adm.table("response");
  EXPECT_EQ(scores_over_time_rows(adm.read().rows_of_table(responses.number), responses.table, adm.read()),
            (std::vector<ReportLine>{
                {Value::Reference{client}, Value::Text{"PHQ"}, Value::Date{day("2026-04-01")}, Value::Integer{12}},
                {Value::Reference{client}, Value{}, Value{}, Value::Integer{3}}}));

  Value measurement = adm.enum_of("dossier_entry", "kind", "measurement");
  adm.insert("dossier_entry", {{"kind", measurement}, {"instrument", Value::Reference{scale}},
                               {"date", Value::Date{1}}, {"value", Value::Quantity{7}}});
  // The note has the same instrument as the first measurement, so only its kind can keep it out of
  // both results below.
  adm.insert("dossier_entry", {{"kind", adm.enum_of("dossier_entry", "kind", "note")},
                               {"instrument", Value::Reference{scale}}, {"date", Value::Date{2}}});
  adm.insert("dossier_entry", {{"kind", measurement}, {"date", Value::Date{3}}, {"value", Value::Quantity{8}}});
  FoundTable entries = adm.table("dossier_entry");
  auto rows = adm.read().rows_of_table(entries.number);
  // Without an instrument every measurement counts, also the one that names none.
  EXPECT_EQ(measurement_rows(rows, entries.table, std::nullopt),
            (std::vector<ReportLine>{{Value::Date{1}, Value::Reference{scale}, Value::Quantity{7}},
                                     {Value::Date{3}, Value{}, Value::Quantity{8}}}));
  // With an instrument given, the measurement of date 3 drops out because its instrument is null.
  EXPECT_EQ(measurement_rows(rows, entries.table, scale),
            (std::vector<ReportLine>{{Value::Date{1}, Value::Reference{scale}, Value::Quantity{7}}}));
}

TEST(ReportRows, DentalChartCopiesTheCellsAndNullForAbsentColumns) {
  // The columns stand in another order than the chart's, so cells must be found by column name:
  // element goes first, caries sixth and notes last. The other five of the eight places have no
  // column here and stay null.
  Table table;
  for (const char* name : {"notes", "element", "caries"}) {
    Column column;
    column.name = name;
    table.columns.push_back(column);
  }
  const Row row{{Value::Text{"watch"}, Value::Text{"11"}, Value::Boolean{true}}, 4, 1};
  EXPECT_EQ(dental_chart_rows(std::span<const Row>(&row, 1), table),
            (std::vector<ReportLine>{{Value::Text{"11"}, Value{}, Value{}, Value{}, Value{}, Value::Boolean{true},
                                      Value{}, Value::Text{"watch"}}}));
}

}  // namespace
}  // namespace tarnivel

// The import of the on-board computer's ride export: header recognition, field formats,
// matching of vehicle and driver, rides already held, and the refusals that keep the
// whole file out.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/taxi_bct_import.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::taxi_bct_import_test {
namespace {

using namespace transport_test;

TEST(BctTimestamp, ReadsUtcAndLocalDatesInEitherOrder) {
  const Zone amsterdam = *parse_time_zone("Europe/Amsterdam");
  struct Case {
    const char* field;
    const char* instant;  // "" when it does not read
  };
  const Case cases[] = {
      {"05-03-2026 14:30", "2026-03-05T13:30:00Z"},
      {"2026/03/05 14:30", "2026-03-05T13:30:00Z"},
      {"5/3/2026 14:30:15", "2026-03-05T13:30:15Z"},
      {"05-03-2026", "2026-03-04T23:00:00Z"},       // no time: the local midnight
      {"2026-03-05T14:30:00Z", "2026-03-05T14:30:00Z"},
      {"2026-07-01 08", "2026-07-01T06:00:00Z"},    // summer time, hours only
      // The day the clocks go forward: ten hours after the local midnight, 11:00 on the wall.
      {"29-03-2026 10:00", "2026-03-29T09:00:00Z"},
      {"29-02-2028 12:00", "2028-02-29T11:00:00Z"},
      {"29-02-2026 12:00", ""},
      {"31-02-2026", ""},
      {"2026-13-01", ""},
      {"2026-03", ""},
      {"14:30", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto instant = parse_csv_timestamp(amsterdam, c.field);
    EXPECT_EQ(instant ? format_timestamp(*instant) : "", c.instant) << c.field;
  }
}

class BctImport : public ::testing::Test {
 protected:
  void SetUp() override {
    taxi = depot.insert("object", {{"name", text("Taxi 7")}, {"licence_plate", text("12abc3")}});
    serial_only = depot.insert("object", {{"name", text("Taxi 9")}, {"bct_serial", code("BCT-0042")}});
    ans = depot.relation("Ans de Wit");
    depot.insert("driver", {{"relation", ref(ans)}, {"taxi_card", code("TC 1234 56")}});
  }

  std::expected<boost::json::object, ApiError> import(std::string_view file, std::string_view extra = "") {
    const std::string hash = depot.upload(file);
    return depot.run("import_bct", std::nullopt, R"({"file":")" + hash + "\"" + std::string(extra) + "}");
  }
  std::uint64_t ride_of(std::string_view bct_ride) { return depot.only("ride", "bct_ride", code(bct_ride)); }
  Value at(std::uint64_t ride, std::string_view column) { return depot.cell_of("ride", ride, column); }

  Depot depot;
  std::uint64_t taxi = 0, serial_only = 0, ans = 0;
};

TEST_F(BctImport, ADutchExportWithByteOrderMarkAndCrLfBecomesDrivenRides) {
  const std::string file =
      "\xEF\xBB\xBF"
      "Rit nummer;Begin;Eind;Kenteken;Chauffeurskaart;Afstand;Ritprijs;Opmerking\r\n"
      "\r\n"
      "R-100;05-03-2026 14:30;05-03-2026 14:52:30;12-ABC-3;tc123456;12,5;\"23,40\";extra\r\n"
      "  \r\n"
      "R-101;2026/03/05 16:00;garbage;bct 0042;unknown;;;\r\n";
  ASSERT_TRUE(import(file)) << refusal_words(import(file));
  ASSERT_EQ(depot.rows("ride").size(), 2u);

  const std::uint64_t first = ride_of("R-100");
  ASSERT_NE(first, 0u);
  EXPECT_EQ(at(first, "bct_registered"), yes());
  EXPECT_EQ(depot.choice_of("ride", first, "state"), "driven");
  EXPECT_EQ(at(first, "start"), when("2026-03-05T13:30:00Z"));
  EXPECT_EQ(at(first, "end"), when("2026-03-05T13:52:30Z"));
  EXPECT_EQ(at(first, "duration"), seconds(1350));
  EXPECT_EQ(at(first, "distance"), Value::Distance{12'500'000});
  EXPECT_EQ(at(first, "fare"), amount("23.40"));
  EXPECT_EQ(at(first, "vehicle"), ref(taxi));
  EXPECT_EQ(at(first, "driver"), ref(ans));
  EXPECT_EQ(serial(at(first, "number")), "RIT2026-0001");
  EXPECT_TRUE(at(first, "payment").is_null());

  // An end that does not read gives no end and no duration; unknown cards match nothing.
  const std::uint64_t second = ride_of("R-101");
  ASSERT_NE(second, 0u);
  EXPECT_EQ(at(second, "start"), when("2026-03-05T15:00:00Z"));
  EXPECT_TRUE(at(second, "end").is_null());
  EXPECT_TRUE(at(second, "duration").is_null());
  EXPECT_TRUE(at(second, "distance").is_null());
  EXPECT_TRUE(at(second, "fare").is_null());
  EXPECT_EQ(at(second, "vehicle"), ref(serial_only));
  EXPECT_TRUE(at(second, "driver").is_null());

  // The file is kept once, on the first ride.
  const std::vector<Row> attachments = depot.attachments_of("ride", first);
  ASSERT_EQ(attachments.size(), 1u);
  const Table& t = depot.table("attachment").table;
  EXPECT_EQ(cell(t, attachments[0], "name"), text("bct.csv"));
  EXPECT_EQ(cell(t, attachments[0], "size"), Value::Integer{static_cast<std::int64_t>(file.size())});
  EXPECT_EQ(cell_text(cell(t, attachments[0], "media_type")), "text/csv");
  EXPECT_EQ(enum_choice_of(t, attachments[0].values, "role").value_or(""), "upload");
}

TEST_F(BctImport, RidesHeldAlreadyAreSkippedAndACommaHeaderSplitsAtCommas) {
  // A semicolon-free header splits at commas; quotes and blanks around fields go.
  const std::string file =
      "ride,start,end,plate,fare\n"
      "\"A1\" , 2026-03-05T10:00:00Z , 2026-03-05T09:59:00Z , , 7.5\n"
      "A1,2026-03-05T11:00:00Z,,,\n";
  ASSERT_TRUE(import(file, R"(,"name":"maart.csv")"));
  ASSERT_EQ(depot.rows("ride").size(), 1u);  // the repeated number within the file
  const std::uint64_t ride = ride_of("A1");
  EXPECT_EQ(at(ride, "start"), when("2026-03-05T10:00:00Z"));
  EXPECT_EQ(at(ride, "duration"), seconds(-60));  // an end before the start
  EXPECT_EQ(at(ride, "fare"), amount("7.50"));
  const Table& t = depot.table("attachment").table;
  ASSERT_EQ(depot.attachments_of("ride", ride).size(), 1u);
  EXPECT_EQ(cell(t, depot.attachments_of("ride", ride)[0], "name"), text("maart.csv"));

  // A second run of the same file adds no ride and so no attachment.
  ASSERT_TRUE(import(file));
  EXPECT_EQ(depot.rows("ride").size(), 1u);
  EXPECT_EQ(depot.rows("attachment").size(), 1u);
}

TEST_F(BctImport, OneSemicolonInTheHeaderMakesItTheSeparator) {
  // More commas than semicolons, and a quote that protects nothing.
  const std::string file = "Rit;Begin;Opmerking, vrij, tekst\nX1;05-03-2026 10:00;\"a; b\", c\n";
  ASSERT_TRUE(import(file)) << refusal_words(import(file));
  EXPECT_EQ(at(ride_of("X1"), "start"), when("2026-03-05T09:00:00Z"));
}

TEST_F(BctImport, RefusalsKeepTheWholeFileOut) {
  const std::string header = "rit;begin;afstand;prijs\n";
  const std::string good = "G1;05-03-2026 10:00;1;2\n";
  struct Case {
    std::string file;
    const char* refusal;
  };
  const Case cases[] = {
      {" \n\t\n", "invalid file: an empty file"},
      {"nummer;begin\nG1;05-03-2026\n", "invalid file: no column rit or ride"},
      {"rit;datum\nG1;05-03-2026\n", "invalid file: no column begin or start"},
      // Blank lines do not count: the faulty line is the third counted one.
      {header + good + "\n\n;05-03-2026 10:00;1;2\n", "invalid file: line 3: no ride number"},
      {header + good + "G2\n", "invalid file: line 3: no start it can read"},
      {header + good + "G2;31-02-2026;1;2\n", "invalid file: line 3: no start it can read"},
      {header + good + "G2;05-03-2026;12,3456789;2\n", "invalid file: line 3: at most 6 decimals"},
      {header + good + "G2;05-03-2026;1;10,005\n", "invalid file: line 3: at most 2 decimals"},
      {header + good + "G2;05-03-2026;1;twee\n",
       "invalid file: line 3: a decimal string, such as \"1234.50\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_words(import(c.file)), c.refusal) << c.file;
    EXPECT_TRUE(depot.rows("ride").empty()) << c.file;
    EXPECT_TRUE(depot.rows("attachment").empty()) << c.file;
  }
  EXPECT_EQ(refusal_words(depot.run("import_bct", std::nullopt, "{}")), "required file");
  EXPECT_EQ(refusal_words(depot.run("import_bct", std::nullopt, R"({"file": 7})")), "required file");
  EXPECT_EQ(refusal_words(depot.run("import_bct", std::nullopt, R"({"file": "../../secret.key"})")),
            "invalid file: no upload of this hash");
  EXPECT_EQ(refusal_words(depot.run("import_bct", std::nullopt, R"({"file": ")" + std::string(64, 'a') + "\"}")),
            "invalid file: no upload of this hash");
}

TEST_F(BctImport, MalformedBytesNeitherCrashNorMatter) {
  const std::string file = "rit;begin;kenteken\nX\xff\xfe;05-03-2026 10:00;\xc3\n";
  ASSERT_TRUE(import(file));
  ASSERT_EQ(depot.rows("ride").size(), 1u);
  EXPECT_EQ(cell_text(at(depot.rows("ride")[0].id, "bct_ride")), "X\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(BctImportBare, NeedsRidesThatCarryTheComputersNumber) {
  EXPECT_EQ(bare_action(R"({"ride": {"columns": {"start": {"type": "Timestamp"}, "bct_ride": {"type": "Code"}}}})",
                        import_bct, std::nullopt, R"({"file": "x"})"),
            "missing");
}

}  // namespace
}  // namespace tarnivel

// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/events/rental_reports.h"

#include <gtest/gtest.h>

#include <string>

#include "logic/events/events_fixture.h"

namespace tarnivel::rental_reports_test {
namespace {

using namespace events_test;

// Builds the expected row as JSON text. The product's id is a bare number and `rest` is pasted in
// unchanged, so the caller writes the quotes and commas of the other cells.
std::string row_of(std::uint64_t product, const char* rest) {
  return "[" + std::to_string(product) + "," + rest + "]";
}

// Each row holds the product, the day, its units, the most that are out at one moment of that day,
// and what is left. Days are those of Amsterdam, not of UTC, and draft orders do not count.
TEST(RentalReports, AvailabilityPerDayAtTheBusiestMoment) {
  RentalShop shop;
  const std::uint64_t kayak = shop.product("Kano", "hour");
  const std::uint64_t unit = shop.unit_of(kayak);
  shop.unit_of(kayak);
  // An inactive unit, which must not raise the 2 units expected below.
  shop.insert("object", {{"product", ref(kayak)}, {"rental", yes()}, {"active", Value::Boolean{false}}});
  auto rent = [&](std::uint64_t product, std::string_view from, std::string_view to, Cells more,
                  std::string_view state = "reserved") {
    const std::uint64_t order = shop.order(from, to, state);
    FoundTable t = shop.table("rental_line");
    auto w = shop.write();
    std::vector<Value> values = make_row(t.table, {{"order", ref(order)}, {"product", ref(product)}, {"quantity", quantity("1")}});
    for (const auto& [column, value] : more) set_cell(t.table, values, column, value);
    add_row(w, t.number, std::move(values));
    auto done = shop.commit_answer(std::move(w));
    // A refused line would make the report's figures wrong further on, so the refusal is reported
    // here with its reason.
    if (!done) ADD_FAILURE() << body(done.error());
  };
  // Amsterdam is two hours ahead of UTC in May.
  rent(kayak, "2026-05-01T08:00:00Z", "2026-05-01T10:00:00Z", {});
  rent(kayak, "2026-05-01T10:00:00Z", "2026-05-01T12:00:00Z", {});
  rent(kayak, "2026-05-01T09:00:00Z", "2026-05-01T11:00:00Z", {{"quantity", quantity("2")}}, "draft");
  // In Amsterdam this runs from 22:00 on 2 May to 02:00 on 3 May, so both days show one out. By
  // UTC days it would end at midnight and leave 3 May empty. A line of a particular unit counts
  // one, whatever its quantity of 3.
  rent(kayak, "2026-05-02T20:00:00Z", "2026-05-03T00:00:00Z", {{"object", ref(unit)}, {"quantity", quantity("3")}});
  const std::uint64_t unlimited = shop.product("Zwemvest", "hour");
  rent(unlimited, "2026-05-01T08:00:00Z", "2026-05-01T10:00:00Z", {{"quantity", quantity("2")}});
  // A product with no rental unit, no units of stock and no lines. It stays out of the report over
  // all products, but asking for it by id gives a row of zeros.
  const std::uint64_t sold = shop.insert("product", {{"name", text("Verkocht")}});

  EXPECT_EQ(shop.report_rows("availability", R"({"from": "2026-05-01", "to": "2026-05-03", "product": )" +
                                                 std::to_string(kayak) + "}"),
            "[" + row_of(kayak, R"("2026-05-01","2","1","1")") + "," + row_of(kayak, R"("2026-05-02","2","1","1")") +
                "," + row_of(kayak, R"("2026-05-03","2","1","1")") + "]");
  // The product without units is listed too, with 0 units and 2 out, so what is left goes below
  // zero.
  EXPECT_EQ(shop.report_rows("availability", R"({"from": "2026-05-01", "to": "2026-05-01"})"),
            "[" + row_of(kayak, R"("2026-05-01","2","1","1")") + "," + row_of(unlimited, R"("2026-05-01","0","2","-2")") +
                "]");
  EXPECT_EQ(shop.report_rows("availability", R"({"from": "2026-05-01", "to": "2026-05-01", "product": )" +
                                                 std::to_string(sold) + "}"),
            "[" + row_of(sold, R"("2026-05-01","0","0","0")") + "]");
  // A range that ends before it starts and an id that no product has both give an empty list, not
  // an error.
  EXPECT_EQ(shop.report_rows("availability", R"({"from": "2026-05-02", "to": "2026-05-01"})"), "[]");
  EXPECT_EQ(shop.report_rows("availability", R"({"product": 999})"), "[]");

  // Two weeks from today by default.
  auto fortnight = shop.report("availability");
  ASSERT_TRUE(fortnight);
  const boost::json::array& rows = fortnight->at("rows").as_array();
  // Two products times fourteen days. Rows go by product first and by day within it, so row 13 is
  // the last day of the first product, today plus 13.
  ASSERT_EQ(rows.size(), 28u);
  EXPECT_EQ(rows[0].as_array()[1], boost::json::value(format_date(shop.today())));
  EXPECT_EQ(rows[13].as_array()[1], boost::json::value(format_date(shop.today() + 13)));

  EXPECT_EQ(shop.report_rows("availability", R"({"product": "kano"})"), invalid_body("product", "an id"));
}

// One row per product per day: a range of ten years is answered, a longer one is refused
// on `to` before any work is done, up to the widest range a date allows.
TEST(RentalReports, AvailabilityOverALongRange) {
  RentalShop shop;
  const std::uint64_t kayak = shop.product("Kano", "day");
  shop.unit_of(kayak);
  // One rental over nearly the whole range, so the long report has an occupation to account for on
  // its days and not just empty ones.
  const std::uint64_t order = shop.order("2026-01-01T08:00:00Z", "2035-12-28T08:00:00Z", "reserved");
  shop.insert("rental_line", {{"order", ref(order)}, {"product", ref(kayak)}, {"quantity", quantity("1")}});
  struct Case {
    const char* from;
    const char* to;
    std::string answer;  // the number of rows, or the refusal
  };
  const std::string beyond = invalid_body("to", "more than 3660 days");
  // Both ends count and there is one product, so the number of rows is the number of days. The ten
  // years from 2026 have 3652 days with two leap days; 28 December is three less, 3649, and 8
  // January 2036 is eight more, exactly the limit of 3660. One day later is refused.
  const Case cases[] = {
      {"2026-01-01", "2035-12-28", "3649"},
      {"2026-01-01", "2036-01-08", "3660"},
      {"2026-01-01", "2036-01-09", beyond},
      {"2000-01-01", "2029-12-31", beyond},
      {"0001-01-01", "9999-12-31", beyond},
  };
  for (const Case& c : cases) {
    auto report = shop.report("availability", std::string(R"({"from": ")") + c.from + R"(", "to": ")" + c.to + R"("})");
    EXPECT_EQ(report ? std::to_string(report->at("rows").as_array().size()) : body(report.error()), c.answer)
        << c.from << ".." << c.to;
  }
}

// A line's whole amount falls on the Amsterdam day on which it begins and is not spread over its
// days. Draft and cancelled orders bring in nothing; reserved, started and returned ones do.
TEST(RentalReports, RevenueByTheDayLinesBegin) {
  RentalShop shop;
  const std::uint64_t bike = shop.product("Fiets", "day", {{"rental_price", price("10.00")}});
  const std::uint64_t boat = shop.product("Boot", "day", {{"rental_price", price("100.00")}});
  // All orders end at the same moment, so the start alone sets the number of days and with it the
  // amount.
  auto rent = [&](std::uint64_t product, std::string_view from, std::string_view state) {
    const std::uint64_t order = shop.order(from, "2026-04-03T10:00:00Z", state);
    shop.lined(order, {{"product", ref(product)}, {"quantity", quantity("1")}});
  };
  rent(bike, "2026-03-31T23:30:00Z", "reserved");  // 1 April in Amsterdam
  rent(bike, "2026-04-01T10:00:00Z", "returned");
  rent(boat, "2026-04-02T10:00:00Z", "started");
  rent(boat, "2026-04-02T10:00:00Z", "cancelled");
  rent(boat, "2026-04-02T10:00:00Z", "draft");
  rent(boat, "2026-03-31T10:00:00Z", "reserved");

  // The first bike line lasts two days and ten and a half hours, so 3 days or 30.00, and the
  // second 2 days or 20.00: 50.00 together. For the boat one day counts; the line that began on 31
  // March is outside the range.
  EXPECT_EQ(shop.report_rows("rental_revenue", R"({"from": "2026-04-01", "to": "2026-04-30"})"),
            "[" + row_of(bike, R"(2,"50.00")") + "," + row_of(boat, R"(1,"100.00")") + "]");
  // Without a range the boat line of 31 March counts as well: 3 days at 100.00 on top of the
  // 100.00.
  EXPECT_EQ(shop.report_rows("rental_revenue"),
            "[" + row_of(bike, R"(2,"50.00")") + "," + row_of(boat, R"(2,"400.00")") + "]");
  EXPECT_EQ(shop.report_rows("rental_revenue", R"({"from": "2026-05-01"})"), "[]");
  auto answer = shop.report("rental_revenue");
  ASSERT_TRUE(answer);
  // Compared as one text, so the order of the columns is fixed along with their types. The count
  // of lines is an Integer, which is why it stands without quotes in the rows above, unlike the
  // amount.
  EXPECT_EQ(boost::json::serialize(answer->at("columns")),
            R"([{"key":"product","type":"Reference","label":"tables.rental_line.product","table":"product"},)"
            R"({"key":"lines","type":"Integer","label":"lines"},)"
            R"({"key":"amount","type":"Amount","label":"tables.rental_line.amount"}])");
}

// Lines whose quantities or amounts each fit but together leave the range: the report
// that sums them is refused on the column that shows the sum, never a wrapped figure.
TEST(RentalReports, SumsBeyondTheRangeAreTooLarge) {
  struct Case {
    const char* report;
    const char* quantity;
    const char* price;
    const char* column;
  };
  // The price of 0.00 keeps the amounts at zero, so in the first case the quantities alone
  // overflow. In the second each line is 9 * 10^35, or 9 * 10^37 in cents, which fits in 128 bits;
  // twice that does not.
  for (const Case& c : {Case{"availability", "9000000000000000000000000000", "0.00", "rented"},
                        Case{"rental_revenue", "100000000000000000000", "9000000000000000", "amount"}}) {
    // A shop for each case, so that one case's lines do not enter the other's sums.
    RentalShop shop;
    // The product gets no units: with them the second line would already be refused at commit, and
    // the report would never have to add the two.
    const std::uint64_t raft = shop.product("Vlot", "day", {{"rental_price", price(c.price)}});
    for (int i = 0; i < 2; ++i)
      shop.lined(shop.order("2026-04-01T10:00:00Z", "2026-04-02T10:00:00Z"),
                 {{"product", ref(raft)}, {"quantity", quantity(c.quantity)}});
    auto refused = shop.report(c.report, R"({"from": "2026-04-01", "to": "2026-04-01"})");
    ASSERT_FALSE(refused) << c.report;
    EXPECT_EQ(body(refused.error()), R"({"code":"invalid","params":{"why":"too large"},"column":")" +
                                         std::string(c.column) + R"("})")
        << c.report;
  }
}

}  // namespace
}  // namespace tarnivel

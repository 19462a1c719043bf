/*
 * Checks that typed cells turn into the JSON that clients receive, and that such JSON reads back
 * to an equal cell. One table pairs a column type and a cell with the expected text; a second
 * holds JSON text alone and sends it through parse_value, render_value_json and parse_value again.
 * Enum cells and table numbers are positions resolved through kPeriods and FakeContext, so
 * expected texts depend on the order of those lists. Passwords and secrets stay out of the
 * round-trip table and have their own test, because their rendering drops the content.
 */
#include "types/client_json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "types/client_json_test_support.h"
#include "types/json_writer.h"
#include "types/stored_json.h"

namespace tarnivel::client_json_write_test {
namespace {

using namespace client_json_test;

// Goes through text rather than comparing JSON values, since the text also fixes member order,
// which Boost.JSON ignores when it compares objects. kPeriods is passed for all column types, so a
// row needs no name list of its own.
std::string rendered(const ColumnType& type, const Value& cell, const ValueContext& context) {
  return boost::json::serialize(render_value_json(type, kPeriods, cell, context));
}

struct Rendering {
  // May disagree with the kind of the cell on purpose: a Text column holding a Password cell must
  // still render as null.
  ColumnType type;
  Value cell;
  // Compared character by character, so a row may hold no spaces between tokens and must list
  // members in the rendered order.
  std::string json;  // compact
};

// Recurrence days are a bit mask in which bit 0 is day 1: 0b0010001 has bits 0 and 4 set and gives
// [1,5], while 0b1000000 has bit 6 set and gives [7]. Enum and Role cells are zero-based positions
// in kPeriods, so 1 is "quarter" and 3, one past the last, gives null. AnyReference{1, 7} shows
// "old" although FakeContext marks that table hidden, because its lookup by number ignores the
// flag. Number 99 is past the table list, so the table becomes null while the id stays.
std::vector<Rendering> renderings() {
  const Address with_addition{"Dorpsstraat", "1", std::string("a"), "1234AB", "Utrecht", "NL"};
  // Empty strings and an absent addition are different things: the empty members render as "", the
  // nullopt as null.
  const Address without_addition{"", "", std::nullopt, "", "Gent", "BE"};
  // Decimal cells are whole numbers at a fixed scale: Amount 1250 counts hundredths and gives
  // 12.50, Price 15000000000 is divided by 10^10 and gives 1.50. Trailing zeros go, down to a
  // minimum per kind: Quantity 20000000000 shows 2, whereas Price and Percentage keep two
  // decimals. Timestamps count microseconds, so the day number times 86400'000000 plus
  // 34200'000000, nine and a half hours, gives 09:30:00Z. Timestamp -1 must borrow from the
  // previous day and show 23:59:59.999999 of 1969-12-31.
  return {
      {type_of(K::Text), Value::Null{}, "null"},
      {type_of(K::Text), Value::Text{"a \"b\""}, R"("a \"b\"")"},
      {type_of(K::Code), Value::Code{"AB-1"}, R"("AB-1")"},
      {ColumnType::checked("Iban"), Value::Checked{"NL91ABNA0417164300"}, R"("NL91ABNA0417164300")"},
      {type_of(K::TimeZone), Value::TimeZone{"Europe/Amsterdam"}, R"("Europe/Amsterdam")"},
      {type_of(K::Integer), Value::Integer{INT64_MIN}, "-9223372036854775808"},
      {type_of(K::Duration), Value::Duration{3600}, "3600"},
      {type_of(K::Distance), Value::Distance{-5}, "-5"},
      {type_of(K::Boolean), Value::Boolean{false}, "false"},
      // Decimals as text with their fewest decimals.
      {type_of(K::Amount), Value::Amount{1250}, R"("12.50")"},
      {type_of(K::Amount), Value::Amount{-5}, R"("-0.05")"},
      {type_of(K::Amount), Value::Amount{100}, R"("1.00")"},
      {type_of(K::Price), Value::Price{15000000000}, R"("1.50")"},
      {type_of(K::Price), Value::Price{1}, R"("0.0000000001")"},
      {type_of(K::Quantity), Value::Quantity{20000000000}, R"("2")"},
      {type_of(K::Quantity), Value::Quantity{15000000000}, R"("1.5")"},
      {type_of(K::Percentage), Value::Percentage{500000}, R"("0.50")"},
      {type_of(K::Percentage), Value::Percentage{210000}, R"("0.21")"},
      {type_of(K::Percentage), Value::Percentage{1}, R"("0.000001")"},
      {type_of(K::Temperature), Value::Temperature{-27315}, R"("-273.15")"},
      {type_of(K::Money), Value::Money{1250, "EUR"}, R"({"amount":"12.50","currency":"EUR"})"},
      // Dates and times.
      {type_of(K::Date), Value::Date{k20260315}, R"("2026-03-15")"},
      {type_of(K::Date), Value::Date{-1}, R"("1969-12-31")"},
      {type_of(K::Timestamp), Value::Timestamp{0}, R"("1970-01-01T00:00:00Z")"},
      {type_of(K::Timestamp), Value::Timestamp{k20260315 * 86400'000000LL + 34200'000000LL},
       R"("2026-03-15T09:30:00Z")"},
      {type_of(K::Timestamp), Value::Timestamp{1}, R"("1970-01-01T00:00:00.000001Z")"},
      {type_of(K::Timestamp), Value::Timestamp{-1}, R"("1969-12-31T23:59:59.999999Z")"},
      {type_of(K::Period), Value::Period{2026, 3}, R"("2026-03")"},
      {type_of(K::Time), Value::Time{34200}, R"("09:30")"},
      {type_of(K::Time), Value::Time{34215}, R"("09:30:15")"},
      {type_of(K::Time), Value::Time{0}, R"("00:00")"},
      {type_of(K::Span), Value::Span{{2, TimeUnit::Month}}, R"({"every":2,"unit":"month"})"},
      {type_of(K::Span), Value::Span{{65535, TimeUnit::Week}}, R"({"every":65535,"unit":"week"})"},
      // Serial numbers: zero-padded to the width, never cut.
      {type_of(K::SerialNumber), Value::SerialNumber{"F2026-", 1, 4}, R"("F2026-0001")"},
      {type_of(K::SerialNumber), Value::SerialNumber{"F2026-", 12345, 4}, R"("F2026-12345")"},
      {type_of(K::SerialNumber), Value::SerialNumber{"", 7, 0}, R"("7")"},
      {type_of(K::SerialNumber), Value::SerialNumber{"", 0, 3}, R"("000")"},
      // Composites with every member in order.
      {type_of(K::Address), Value::AddressCell{with_addition},
       R"({"street":"Dorpsstraat","number":"1","addition":"a","postcode":"1234AB","city":"Utrecht","country":"NL"})"},
      {type_of(K::Address), Value::AddressCell{without_addition},
       R"({"street":"","number":"","addition":null,"postcode":"","city":"Gent","country":"BE"})"},
      {type_of(K::SepaMandate), Value::SepaMandate{{"M-1", k20260315, MandateSequence::Recurring}},
       R"({"reference":"M-1","signed":"2026-03-15","sequence":"recurrent"})"},
      {type_of(K::SepaMandate), Value::SepaMandate{{"M-2", 0, MandateSequence::OneOff}},
       R"({"reference":"M-2","signed":"1970-01-01","sequence":"one_off"})"},
      {type_of(K::Validity), Value::Validity{k20260315, std::nullopt}, R"({"from":"2026-03-15","to":null})"},
      {type_of(K::Validity), Value::Validity{k20260315, k20260315 + 1}, R"({"from":"2026-03-15","to":"2026-03-16"})"},
      {type_of(K::Channel), Value::Channel{ChannelPlatform::LinkedIn, "jan"}, R"({"platform":"linkedin","handle":"jan"})"},
      {type_of(K::Channel), Value::Channel{ChannelPlatform::TikTok, "jan"}, R"({"platform":"tiktok","handle":"jan"})"},
      {type_of(K::Channel), Value::Channel{ChannelPlatform::WhatsApp, "316"}, R"({"platform":"whatsapp","handle":"316"})"},
      {type_of(K::Recurrence), Value::Recurrence{{1, TimeUnit::Week, 0b0010001, std::nullopt}},
       R"({"every":1,"unit":"week","days":[1,5],"until":null})"},
      {type_of(K::Recurrence), Value::Recurrence{{1, TimeUnit::Week, 0b1000000, k20260315}},
       R"({"every":1,"unit":"week","days":[7],"until":"2026-03-15"})"},
      {type_of(K::Recurrence), Value::Recurrence{{3, TimeUnit::Year, 0, std::nullopt}},
       R"({"every":3,"unit":"year","days":[],"until":null})"},
      // Protected columns: never the hash, only whether a secret is set.
      {type_of(K::Password), Value::Password{"$argon2id$v=19$..."}, "null"},
      {type_of(K::Password), Value::Null{}, "null"},
      {type_of(K::Password), Value::Text{"clear"}, "null"},
      {type_of(K::Secret), Value::Secret{"sealed"}, "true"},
      {type_of(K::Secret), Value::Null{}, "false"},
      {type_of(K::Secret), Value::Text{"clear"}, "true"},
      // Protected cells standing in other columns are still not shown.
      {type_of(K::Text), Value::Password{"$argon2id$v=19$..."}, "null"},
      {type_of(K::Text), Value::Secret{"sealed"}, "true"},
      // Names and references.
      {type_of(K::Enum), Value::Enum{1}, R"("quarter")"},
      {type_of(K::Role), Value::Enum{2}, R"("year")"},
      {type_of(K::Enum), Value::Enum{3}, "null"},
      {ColumnType::reference("relation"), Value::Reference{7}, "7"},
      {ColumnType::reference("relation"), Value::Reference{UINT64_MAX}, "18446744073709551615"},
      {type_of(K::AnyReference), Value::AnyReference{2, 7}, R"({"table":"invoice","id":7})"},
      {type_of(K::AnyReference), Value::AnyReference{1, 7}, R"({"table":"old","id":7})"},
      {type_of(K::AnyReference), Value::AnyReference{99, 7}, R"({"table":null,"id":7})"},
  };
}

TEST(ClientJsonWrite, RendersEachVariant) {
  FakeContext context;
  for (const Rendering& r : renderings()) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The message adds the
    // column type and the stored JSON, since the rendered text alone may be just "null".
    EXPECT_EQ(rendered(r.type, r.cell, context), r.json) << column_type_word(r.type) << " " << stored(r.cell);
  }
}

// The name list is an argument of the call, not part of the cell, so a cell can hold a position
// that the current list no longer has.
TEST(ClientJsonWrite, EnumPastAShrunkListIsNull) {
  FakeContext context;
  const std::vector<std::string> shrunk = {"month"};
  // Position 1 gives "quarter" with kPeriods, but here the list has one entry and 0 is its last
  // valid position. The result must be null, not a read past the end.
  EXPECT_TRUE(render_value_json(type_of(K::Enum), shrunk, Value::Enum{1}, context).is_null());
  // The position that is still inside the shortened list keeps its name, so the null above comes
  // from the bound and not from the list being short.
  EXPECT_EQ(render_value_json(type_of(K::Enum), shrunk, Value::Enum{0}, context), boost::json::value("month"));
}

// Calls the composite writers directly, without a column type, name list or context, using values
// that the big table does not have.
TEST(ClientJsonWrite, CompositeWritersStandAlone) {
  EXPECT_EQ(boost::json::serialize(render_channel_json(ChannelPlatform::Other, "x y")),
            R"({"platform":"other","handle":"x y"})");
  // The signing date is a day count from 1970-01-01, so 1 is the second of January.
  EXPECT_EQ(boost::json::serialize(render_mandate_json({"R", 1, MandateSequence::Final})),
            R"({"reference":"R","signed":"1970-01-02","sequence":"final"})");
  // The last 0 is a set end date, day zero, and must not be taken for a missing one, which would
  // give null. The 0 before it is the empty day mask and gives an empty array.
  EXPECT_EQ(boost::json::serialize(render_recurrence_json({2, TimeUnit::Day, 0, 0})),
            R"({"every":2,"unit":"day","days":[],"until":"1970-01-01"})");
  // An addition that is present but empty stays "", in contrast to the nullopt that renders as
  // null.
  EXPECT_EQ(boost::json::serialize(render_address_json({"s", "n", std::string(), "p", "c", "NL"})),
            R"({"street":"s","number":"n","addition":"","postcode":"p","city":"c","country":"NL"})");
}

// Client JSON in its written form reads to a cell that renders to the same JSON, kind for
// kind. Passwords and secrets do not come back: they are hashed and sealed on the way in.
TEST(ClientJsonWrite, WrittenFormRoundTrips) {
  struct Case {
    ColumnType type;
    // Serves as both the input and the expected output, so it must already be in the exact form
    // the renderer writes: compact, members in order, decimals at their shortest allowed length.
    std::string json;
  };
  // Several rows sit on a limit: both ends of the signed 64-bit range for Integer, and ids above
  // it for references. 9223372036854775808 is one more than the signed maximum, so it survives
  // only if the id is handled as unsigned. The spaces in " a " must come back untouched, and a
  // Validity may end on the day it starts.
  const std::vector<Case> cases = {
      {type_of(K::Text), R"(" a ")"},
      {type_of(K::Code), R"("AB-1")"},
      {ColumnType::checked("Iban"), R"("NL91ABNA0417164300")"},
      {ColumnType::checked("Email"), R"("jan@example.nl")"},
      {type_of(K::TimeZone), R"("America/New_York")"},
      {type_of(K::Integer), "-9223372036854775808"},
      {type_of(K::Integer), "9223372036854775807"},
      {type_of(K::Duration), "0"},
      {type_of(K::Distance), "42"},
      {type_of(K::Boolean), "true"},
      {type_of(K::Amount), R"("-12.50")"},
      {type_of(K::Price), R"("1.2345678901")"},
      {type_of(K::Quantity), R"("2")"},
      {type_of(K::Quantity), R"("0.0000000001")"},
      {type_of(K::Percentage), R"("0.21")"},
      {type_of(K::Percentage), R"("1.000001")"},
      {type_of(K::Temperature), R"("-273.15")"},
      {type_of(K::Money), R"({"amount":"0.00","currency":"EUR"})"},
      {type_of(K::Date), R"("2026-03-15")"},
      {type_of(K::Date), R"("0001-01-01")"},
      {type_of(K::Timestamp), R"("2026-03-15T09:30:00Z")"},
      {type_of(K::Timestamp), R"("2026-03-15T09:30:00.000001Z")"},
      {type_of(K::Timestamp), R"("1969-12-31T23:59:59.999999Z")"},
      {type_of(K::Period), R"("2026-12")"},
      {type_of(K::Time), R"("23:59:59")"},
      {type_of(K::Time), R"("09:30")"},
      {type_of(K::Span), R"({"every":1,"unit":"day"})"},
      {type_of(K::SerialNumber), R"("F2026-0001")"},
      {type_of(K::SerialNumber), R"("2026")"},
      {type_of(K::Address),
       R"({"street":"Dorpsstraat","number":"1","addition":"a","postcode":"1234AB","city":"Utrecht","country":"NL"})"},
      {type_of(K::Address), R"({"street":"","number":"","addition":null,"postcode":"9000","city":"Gent","country":"BE"})"},
      {type_of(K::SepaMandate), R"({"reference":"M-1","signed":"2026-03-15","sequence":"one_off"})"},
      {type_of(K::SepaMandate), R"({"reference":"M-1","signed":"2026-03-15","sequence":"first"})"},
      {type_of(K::SepaMandate), R"({"reference":"M-1","signed":"2026-03-15","sequence":"recurrent"})"},
      {type_of(K::SepaMandate), R"({"reference":"M-1","signed":"2026-03-15","sequence":"final"})"},
      {type_of(K::Validity), R"({"from":"2026-03-15","to":null})"},
      {type_of(K::Validity), R"({"from":"2026-03-15","to":"2026-03-15"})"},
      {type_of(K::Channel), R"({"platform":"website","handle":"https://example.nl/"})"},
      {type_of(K::Channel), R"({"platform":"linkedin","handle":"jan"})"},
      {type_of(K::Channel), R"({"platform":"instagram","handle":"jan"})"},
      {type_of(K::Channel), R"({"platform":"facebook","handle":"jan"})"},
      {type_of(K::Channel), R"({"platform":"x","handle":"jan"})"},
      {type_of(K::Channel), R"({"platform":"tiktok","handle":"jan"})"},
      {type_of(K::Channel), R"({"platform":"youtube","handle":"jan"})"},
      {type_of(K::Channel), R"({"platform":"whatsapp","handle":"31612345678"})"},
      {type_of(K::Channel), R"({"platform":"other","handle":"Some Thing"})"},
      {type_of(K::Recurrence), R"({"every":2,"unit":"week","days":[1,3,5,7],"until":"2026-12-31"})"},
      {type_of(K::Recurrence), R"({"every":1,"unit":"month","days":[],"until":null})"},
      {type_of(K::Enum), R"("quarter")"},
      {type_of(K::Domain), R"("month")"},
      {ColumnType::reference("relation"), "1"},
      {ColumnType::reference("relation"), "18446744073709551615"},
      {type_of(K::AnyReference), R"({"table":"relation","id":12})"},
      {type_of(K::AnyReference), R"({"table":"invoice","id":9223372036854775808})"},
  };
  FakeContext context;
  for (const Case& c : cases) {
    // Throws on malformed text, so a typing error in a row fails the test here, before parse_value
    // is reached.
    const boost::json::value json = boost::json::parse(c.json);
    auto cell = parse_value(c.type, kPeriods, json, context);
    // ASSERT is needed because the cell is dereferenced below, which is undefined when parsing
    // failed. It also ends the test, leaving later rows unchecked, so the message names the row
    // and the reason.
    ASSERT_TRUE(cell.has_value()) << c.json << ": " << cell.error().why;
    const boost::json::value back = render_value_json(c.type, kPeriods, *cell, context);
    // Catches a changed member order or number format, which the value comparison after it would
    // let pass for objects.
    EXPECT_EQ(boost::json::serialize(back), c.json) << column_type_word(c.type);
    // Boost.JSON compares signed and unsigned integers by their numeric value, so an id parsed as
    // signed still equals one rendered as unsigned.
    EXPECT_EQ(back, json) << c.json;
    // The written form reads again to the same cell.
    auto again = parse_value(c.type, kPeriods, back, context);
    ASSERT_TRUE(again.has_value()) << c.json;
    // Compares the cells themselves, since different cells can share one text: a SerialNumber with
    // prefix "", number 2026 and width 4 prints "2026", and so does prefix "2", number 26 and
    // width 3.
    EXPECT_EQ(*again, *cell) << c.json << " " << stored(*cell);
  }
}

// Reading succeeds for both kinds, but what comes out differs from what went in: null for a
// password, a plain true for a secret.
TEST(ClientJsonWrite, ProtectedCellsDoNotRoundTrip) {
  FakeContext context;
  // The phrase must differ from "break the hasher", the one text for which FakeContext reports a
  // hashing error.
  auto password = parse_value(type_of(K::Password), kPeriods, boost::json::value("pass phrase"), context);
  ASSERT_TRUE(password.has_value());
  EXPECT_TRUE(render_value_json(type_of(K::Password), kPeriods, *password, context).is_null());
  auto secret = parse_value(type_of(K::Secret), kPeriods, boost::json::value("s"), context);
  ASSERT_TRUE(secret.has_value());
  // Expects the boolean true, not the string "s" or its sealed form: the client learns that a
  // secret is set and nothing about its content.
  EXPECT_EQ(render_value_json(type_of(K::Secret), kPeriods, *secret, context), boost::json::value(true));
}

}  // namespace
}  // namespace tarnivel

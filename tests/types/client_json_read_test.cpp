/*
 * Pins how a JSON value sent by a client becomes a typed cell, or a refusal with an exact reason
 * and code. Two tables list a column type, a JSON text and the expected outcome; parse() turns the
 * text into a JSON value and hands it to parse_value with the names of the column and a context.
 * The context supplies what the value alone cannot: password hashing, sealing of secrets and
 * lookup of tables. Smaller tests after the tables cover null, the calls made to the context, and
 * the readers of single fields.
 */
#include "types/client_json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "types/client_json_test_support.h"
#include "types/json_writer.h"
#include "types/stop.h"
#include "types/stored_json.h"

namespace tarnivel::client_json_read_test {
namespace {

using namespace client_json_test;

// Days since 1970-01-01, the same count that the Date cells hold.
constexpr std::int32_t k20261231 = 20818;

std::expected<Value, ValueError> parse(const ColumnType& type, std::string_view json,
                                       const ValueContext& context,
                                       const std::vector<std::string>& names = kPeriods) {
  // The JSON text must be well formed, since boost::json::parse throws on a syntax error and the
  // test would then end without a ValueError. The names matter for the Enum, Role and Domain
  // columns, where a cell holds the position of a name in this list.
  return parse_value(type, names, boost::json::parse(json), context);
}

// One JSON text that must be taken, and the cell it must become. The comparison is on the whole
// Value, so the kind of the cell counts as well as its content.
struct Accepted {
  ColumnType type;
  std::string json;
  Value want;
};

// One JSON text that must be refused. The code is "invalid" unless a row says otherwise; the rows
// for Enum, Role and Domain set "enum".
struct Refused {
  ColumnType type;
  std::string json;
  std::string why;
  std::string_view code = "invalid";
};

// Builds the expected cell of an address. A missing addition is nullopt, whereas a missing street,
// number or postcode is an empty string.
Value address(std::string street, std::string number, std::optional<std::string> addition,
              std::string postcode, std::string city, std::string country) {
  return Value::AddressCell{Address{std::move(street), std::move(number), std::move(addition),
                                    std::move(postcode), std::move(city), std::move(country)}};
}

// Decimals become integers at the scale of their type: "12.50" is 1250 as an Amount with two
// decimals, "1.5" is 15000000000 as a Price with ten, and "0.21" is 210000 as a Percentage with
// six. "-273.1500" is still a Temperature of -27315, as the zeros beyond its scale carry no value.
// Times are seconds of the day, so 09:30 is 9 x 3600 + 30 x 60 = 34200, and timestamps are
// microseconds, so half a second adds 500000.
std::vector<Accepted> accepted_cases() {
  // A checked type names its kind, and the cell holds the text as the check leaves it: spaces
  // dropped and letters raised for an Iban, letters lowered for an Email.
  const auto iban = ColumnType::checked("Iban");
  const auto email = ColumnType::checked("Email");
  // Trimming differs by type. A Code loses white space at both ends, including U+0085 and U+3000,
  // but keeps a U+00A0 in the middle; Text, Password and Secret stay as sent. Weekdays become bits
  // with Monday lowest, so [1,1,5] sets bits 0 and 4. Social handles lose their leading @ signs
  // and go to lower case, where İ turns into i and a combining dot, while a website or "other"
  // handle keeps its case.
  return {
      // Texts: only the empty string is Null; white space is text as sent.
      {type_of(K::Text), R"("")", Value::Null{}},
      {type_of(K::Text), R"("   ")", Value::Text{"   "}},
      {type_of(K::Text), R"(" a\tb ")", Value::Text{" a\tb "}},
      {type_of(K::Code), R"("")", Value::Null{}},
      {type_of(K::Code), R"("   ")", Value::Null{}},
      {type_of(K::Code), R"(" AB-1 ")", Value::Code{"AB-1"}},
      {type_of(K::Code), "\"\\u0085A\\u00a0B\\u3000\"", Value::Code{"A\u00a0B"}},
      // Integers within i64.
      {type_of(K::Integer), "12", Value::Integer{12}},
      {type_of(K::Integer), "-3", Value::Integer{-3}},
      {type_of(K::Integer), "9223372036854775807", Value::Integer{INT64_MAX}},
      {type_of(K::Integer), "-9223372036854775808", Value::Integer{INT64_MIN}},
      {type_of(K::Duration), "3600", Value::Duration{3600}},
      {type_of(K::Distance), "-5", Value::Distance{-5}},
      {type_of(K::Boolean), "true", Value::Boolean{true}},
      {type_of(K::Boolean), "false", Value::Boolean{false}},
      // Decimals as strings at their scales.
      {type_of(K::Amount), R"("12.50")", Value::Amount{1250}},
      {type_of(K::Amount), R"("-0.05")", Value::Amount{-5}},
      {type_of(K::Amount), R"("7")", Value::Amount{700}},
      {type_of(K::Price), R"("1.5")", Value::Price{15000000000}},
      {type_of(K::Price), R"("0.0000000001")", Value::Price{1}},
      {type_of(K::Quantity), R"("2")", Value::Quantity{20000000000}},
      {type_of(K::Percentage), R"("0.21")", Value::Percentage{210000}},
      {type_of(K::Temperature), R"("-273.15")", Value::Temperature{-27315}},
      {type_of(K::Temperature), R"("-273.1500")", Value::Temperature{-27315}},
      {type_of(K::Temperature), R"("21.5")", Value::Temperature{2150}},
      {type_of(K::Money), R"({"amount":"12.50","currency":"eur","note":1})", Value::Money{1250, "EUR"}},
      {type_of(K::Money), R"({"currency":" usd ","amount":"-1"})", Value::Money{-100, "USD"}},
      // Dates and times.
      {type_of(K::Date), R"("2026-03-15")", Value::Date{k20260315}},
      {type_of(K::Time), R"("09:30")", Value::Time{34200}},
      {type_of(K::Time), R"("09:30:15")", Value::Time{34215}},
      {type_of(K::Timestamp), R"("2026-03-15T09:30:00Z")",
       Value::Timestamp{k20260315 * 86400'000000LL + 34200'000000LL}},
      {type_of(K::Timestamp), R"("2026-03-15T09:30:00.5Z")",
       Value::Timestamp{k20260315 * 86400'000000LL + 34200'500000LL}},
      {type_of(K::Period), R"("2026-03")", Value::Period{2026, 3}},
      {type_of(K::TimeZone), R"("Europe/Amsterdam")", Value::TimeZone{"Europe/Amsterdam"}},
      {type_of(K::Span), R"({"every":2,"unit":"month"})", Value::Span{{2, TimeUnit::Month}}},
      {type_of(K::Span), R"({"unit":"day","every":65535})", Value::Span{{65535, TimeUnit::Day}}},
      // Checked texts hold what the kind's check returns; blank is Null.
      {iban, R"(" nl91 abna 0417 1643 00 ")", Value::Checked{"NL91ABNA0417164300"}},
      {iban, R"("")", Value::Null{}},
      {iban, R"("   ")", Value::Null{}},
      {email, R"(" Jan@Example.NL ")", Value::Checked{"jan@example.nl"}},
      // Serial numbers keep the width of their number.
      {type_of(K::SerialNumber), R"("F2026-0001")", Value::SerialNumber{"F2026-", 1, 4}},
      {type_of(K::SerialNumber), R"("2026")", Value::SerialNumber{"", 2026, 4}},
      {type_of(K::SerialNumber), R"("  F-12  ")", Value::SerialNumber{"F-", 12, 2}},
      {type_of(K::SerialNumber), R"("9999999999999999999")",
       Value::SerialNumber{"", 9999999999999999999ULL, 19}},
      {type_of(K::SerialNumber), R"("")", Value::Null{}},
      {type_of(K::SerialNumber), R"("   ")", Value::Null{}},
      // Addresses: the country is folded, a Dutch postcode checked, others kept.
      {type_of(K::Address),
       R"({"street":" Dorpsstraat ","number":"1","addition":"","postcode":"1234 ab","city":"Utrecht","country":"nl"})",
       address("Dorpsstraat", "1", std::nullopt, "1234AB", "Utrecht", "NL")},
      {type_of(K::Address), R"({"city":"Gent","postcode":"9000","country":"BE","addition":"b","street":null})",
       address("", "", "b", "9000", "Gent", "BE")},
      {type_of(K::Address), R"({"city":"Utrecht","country":"NL","postcode":"  "})",
       address("", "", std::nullopt, "", "Utrecht", "NL")},
      // Mandates: 35 characters (not bytes) at most.
      {type_of(K::SepaMandate), R"({"reference":" M-1 ","signed":"2026-03-15","sequence":"first"})",
       Value::SepaMandate{{"M-1", k20260315, MandateSequence::First}}},
      {type_of(K::SepaMandate),
       R"({"reference":")" + std::string(35, 'R') + R"(","signed":"2026-03-15","sequence":"one_off"})",
       Value::SepaMandate{{std::string(35, 'R'), k20260315, MandateSequence::OneOff}}},
      {type_of(K::SepaMandate),
       "{\"reference\":\"" + [] { std::string s; for (int i = 0; i < 35; ++i) s += "\u00e9"; return s; }() +
           "\",\"signed\":\"2026-03-15\",\"sequence\":\"recurrent\"}",
       Value::SepaMandate{{[] { std::string s; for (int i = 0; i < 35; ++i) s += "\u00e9"; return s; }(),
                           k20260315, MandateSequence::Recurring}}},
      {type_of(K::SepaMandate), R"({"reference":"M","signed":"2026-03-15","sequence":"final"})",
       Value::SepaMandate{{"M", k20260315, MandateSequence::Final}}},
      // Validity: an open end, and an end on the first day.
      {type_of(K::Validity), R"({"from":"2026-03-15"})", Value::Validity{k20260315, std::nullopt}},
      {type_of(K::Validity), R"({"from":"2026-03-15","to":null})", Value::Validity{k20260315, std::nullopt}},
      {type_of(K::Validity), R"({"from":"2026-03-15","to":"2026-03-15"})", Value::Validity{k20260315, k20260315}},
      {type_of(K::Validity), R"({"from":"2026-03-15","to":"2026-12-31"})", Value::Validity{k20260315, k20261231}},
      // Channels by platform.
      {type_of(K::Channel), R"({"platform":"instagram","handle":"  @@JanDeVries "})",
       Value::Channel{ChannelPlatform::Instagram, "jandevries"}},
      {type_of(K::Channel), R"({"platform":"x","handle":"@\u00dcNI\u0130"})",
       Value::Channel{ChannelPlatform::X, "\u00fcni" "i\u0307"}},
      {type_of(K::Channel), R"({"platform":"website","handle":" https://example.nl/Shop "})",
       Value::Channel{ChannelPlatform::Website, "https://example.nl/Shop"}},
      {type_of(K::Channel), R"({"platform":"whatsapp","handle":"+31 6 1234 5678"})",
       Value::Channel{ChannelPlatform::WhatsApp, "31612345678"}},
      {type_of(K::Channel), R"({"platform":"other","handle":" @Some Thing "})",
       Value::Channel{ChannelPlatform::Other, "@Some Thing"}},
      {type_of(K::Channel), R"({"platform":"linkedin","handle":"Jan"})",
       Value::Channel{ChannelPlatform::LinkedIn, "jan"}},
      // Recurrences: days only for weeks, a day given twice counts once.
      {type_of(K::Recurrence), R"({"every":1,"unit":"week","days":[1,1,5]})",
       Value::Recurrence{{1, TimeUnit::Week, 0b0010001, std::nullopt}}},
      {type_of(K::Recurrence), R"({"every":1,"unit":"week","days":[7],"until":"2026-12-31"})",
       Value::Recurrence{{1, TimeUnit::Week, 0b1000000, k20261231}}},
      {type_of(K::Recurrence), R"({"every":2,"unit":"month","days":[]})",
       Value::Recurrence{{2, TimeUnit::Month, 0, std::nullopt}}},
      {type_of(K::Recurrence), R"({"every":3,"unit":"year","days":null,"until":null})",
       Value::Recurrence{{3, TimeUnit::Year, 0, std::nullopt}}},
      // Protected cells go through the context.
      {type_of(K::Password), R"("")", Value::Null{}},
      {type_of(K::Password), R"("correct horse")", Value::Password{"$argon2id$fake$correct horse"}},
      // Eight characters at least, counted as characters, not bytes; spaces count.
      {type_of(K::Password), R"("        ")", Value::Password{"$argon2id$fake$        "}},
      {type_of(K::Password), R"("éééééééé")", Value::Password{"$argon2id$fake$éééééééé"}},
      {type_of(K::Secret), R"("")", Value::Null{}},
      {type_of(K::Secret), R"(" token ")", Value::Secret{"sealed( token )"}},
      // Names: exact, first of equal names.
      {type_of(K::Enum), R"("quarter")", Value::Enum{1}},
      {type_of(K::Role), R"("month")", Value::Enum{0}},
      {type_of(K::Domain), R"("year")", Value::Enum{2}},
      // References.
      {ColumnType::reference("relation"), "1", Value::Reference{1}},
      {ColumnType::reference("relation"), "18446744073709551615", Value::Reference{UINT64_MAX}},
      {type_of(K::AnyReference), R"({"table":"invoice","id":7})", Value::AnyReference{2, 7}},
      {type_of(K::AnyReference), R"({"id":9223372036854775808,"table":"old"})",
       Value::AnyReference{3, 9223372036854775808ULL}},
  };
}

TEST(ClientJsonRead, AcceptsEachTypesShapes) {
  // One context serves all rows of the table, so a row must not depend on what an earlier one left
  // in it.
  FakeContext context;
  for (const Accepted& c : accepted_cases()) {
    auto got = parse(c.type, c.json, context);
    // Ends the test at the first refusal, because the next line dereferences the result. The
    // message names the type and the JSON, as the rows have no names.
    ASSERT_TRUE(got.has_value()) << column_type_word(c.type) << " " << c.json << ": " << got.error().why;
    // A wrong value does not stop the loop, so one run lists every row that differs. The stored
    // form of the cell shows what came out.
    EXPECT_EQ(*got, c.want) << column_type_word(c.type) << " " << c.json << " gave " << stored(*got);
  }
}

// Several rows break more than one rule and so fix the order of the checks. An address without
// anything reports its country first, then its city; a faulty addition is reported before the
// street, and the street before the number. A span with every 0 and no unit reports every. A day 9
// with a unit of months reports the weekday range, not the rule that days belong to weeks.
std::vector<Refused> refused_cases() {
  // Two reasons are kept apart for decimals: this one answers JSON that is not a string, such as
  // 12.5 or {}, or a missing amount.
  const std::string decimal = "a decimal string, such as \"1234.50\"; never a number";
  // This one answers a string that does not read as a decimal, such as "1,50", "-" or a blank one.
  // Too many decimals is a third reason, which names the scale.
  const std::string malformed = "a decimal string, such as \"1234.50\"";
  // The number is the run of digits at the end, so "F-" and "F12-" have none. The limit is on the
  // number of digits: the twenty in 12345678901234567890 are refused although that value would fit
  // in 64 bits, and the nineteen nines of the accepted table pass.
  const std::string serial = "a series and a number, such as \"F2026-0001\"";
  // Shared by the rows with a day outside 1 to 7 and by those with a day that is no JSON integer:
  // 1.0 and "1" are refused like 0 and 8.
  const std::string weekdays = "days: the weekdays, Monday 1 to Sunday 7";
  // The same sentence answers an unknown platform, a missing one and one in the wrong case, so
  // "Instagram" is refused.
  const std::string platforms =
      "platform: one of website, linkedin, instagram, facebook, x, tiktok, youtube, whatsapp, other";
  const auto iban = ColumnType::checked("Iban");
  // References take a JSON integer from 1. A string is refused even when it is blank, unlike in a
  // Text or Code column, where a blank or empty string becomes Null.
  const auto ref = ColumnType::reference("relation");
  // An empty string is no way to clear a cell in each type: Amount, Date, TimeZone, Enum and
  // Reference refuse it. Integers are judged by how they are written, so 12.0 and 1e3 fail, and so
  // does 9223372036854775808, one above the signed range. Names are compared exactly, with their
  // spaces and case. A mandate says "recurrent" in JSON, and "recurring" is refused. The message
  // of a failing password hasher is passed on as the reason.
  return {
      {type_of(K::Text), "5", "a string"},
      {type_of(K::Text), "[]", "a string"},
      {type_of(K::Code), "true", "a string"},
      {type_of(K::Code), R"("a\tb")", "a code without control characters"},
      {type_of(K::Code), R"("a\u007fb")", "a code without control characters"},
      {type_of(K::Code), R"("a\u0085b")", "a code without control characters"},
      {type_of(K::Code), R"("a\u009fb")", "a code without control characters"},
      {type_of(K::Code), R"("\u0000")", "a code without control characters"},
      {type_of(K::Integer), "12.0", "an integer"},
      {type_of(K::Integer), "1e3", "an integer"},
      {type_of(K::Integer), R"("12")", "an integer"},
      {type_of(K::Integer), "9223372036854775808", "an integer"},
      {type_of(K::Integer), "18446744073709551616", "an integer"},
      {type_of(K::Integer), "true", "an integer"},
      {type_of(K::Duration), R"("")", "an integer"},
      {type_of(K::Distance), "1.5", "an integer"},
      {type_of(K::Boolean), "0", "true or false"},
      {type_of(K::Boolean), R"("true")", "true or false"},
      {type_of(K::Amount), "12.5", decimal},
      {type_of(K::Amount), "12", decimal},
      {type_of(K::Amount), R"("")", malformed},
      {type_of(K::Amount), R"("   ")", malformed},
      {type_of(K::Amount), R"("1.234")", "at most 2 decimals"},
      {type_of(K::Amount), R"("1,50")", malformed},
      {type_of(K::Price), R"("0.00000000001")", "at most 10 decimals"},
      {type_of(K::Percentage), "{}", decimal},
      {type_of(K::Quantity), R"("-")", malformed},
      {type_of(K::Percentage), R"("0.0000001")", "at most 6 decimals"},
      {type_of(K::Temperature), R"("-273.16")", "below absolute zero, -273.15"},
      {type_of(K::Temperature), R"("-1000")", "below absolute zero, -273.15"},
      {type_of(K::Temperature), "20", decimal},
      {type_of(K::Money), R"("12.50")", "an object"},
      {type_of(K::Money), R"({"amount":12.5,"currency":"EUR"})", decimal},
      {type_of(K::Money), R"({"currency":"EUR"})", decimal},
      {type_of(K::Money), R"({"amount":"1.005","currency":"EUR"})", "at most 2 decimals"},
      {type_of(K::Money), R"({"amount":"12.50"})", "not a Currency"},
      {type_of(K::Money), R"({"amount":"12.50","currency":978})", "not a Currency"},
      {type_of(K::Date), "20527", "a string"},
      {type_of(K::Date), R"("")", "\"\" is not a date, YYYY-MM-DD"},
      {type_of(K::Date), R"("   ")", "\"   \" is not a date, YYYY-MM-DD"},
      {type_of(K::Date), R"("2026-02-30")", "\"2026-02-30\" is not a date, YYYY-MM-DD"},
      {type_of(K::Time), R"("9:30")", "\"9:30\" is not a time of day, HH:MM"},
      {type_of(K::Time), "34200", "a string"},
      {type_of(K::Timestamp), R"("2026-03-15T09:30:00")",
       "\"2026-03-15T09:30:00\" is not a timestamp, YYYY-MM-DDTHH:MM:SSZ"},
      {type_of(K::Period), R"("2026-00")", "\"2026-00\" is not a period, YYYY-NN"},
      {type_of(K::Period), "[2026,3]", "a string"},
      {type_of(K::TimeZone), R"("europe/amsterdam")",
       "\"europe/amsterdam\" is not a time zone of the IANA database"},
      {type_of(K::TimeZone), R"("")", "\"\" is not a time zone of the IANA database"},
      {type_of(K::TimeZone), "1", "a string"},
      {type_of(K::Span), R"("1 month")", "an object"},
      {type_of(K::Span), R"({"every":0,"unit":"day"})", "every: a whole number from 1"},
      {type_of(K::Span), R"({"every":65536,"unit":"day"})", "every: a whole number from 1"},
      {type_of(K::Span), R"({"every":2.0,"unit":"day"})", "every: a whole number from 1"},
      {type_of(K::Span), R"({"every":"2","unit":"day"})", "every: a whole number from 1"},
      {type_of(K::Span), R"({"unit":"day"})", "every: a whole number from 1"},
      {type_of(K::Span), R"({"every":1,"unit":"Month"})", "unit: day, week, month or year"},
      {type_of(K::Span), R"({"every":1,"unit":"months"})", "unit: day, week, month or year"},
      {type_of(K::Span), R"({"every":1})", "unit: day, week, month or year"},
      {type_of(K::Span), R"({"every":0})", "every: a whole number from 1"},
      {iban, "5", "a string"},
      {iban, R"("NL")", "not a Iban"},
      {ColumnType::checked("Email"), R"("nobody")", "not a Email"},
      {type_of(K::SerialNumber), "1", "a string"},
      {type_of(K::SerialNumber), R"("F-")", serial},
      {type_of(K::SerialNumber), R"("F12-")", serial},
      {type_of(K::SerialNumber), R"("X12345678901234567890")", serial},
      {type_of(K::Address), "[]", "an object"},
      {type_of(K::Address), R"({"city":"Utrecht"})", "country: not a Country"},
      {type_of(K::Address), R"({})", "country: not a Country"},
      {type_of(K::Address), R"({"city":"Utrecht","country":5})", "country: a string"},
      {type_of(K::Address), R"({"city":"Utrecht","country":"XX"})", "country: not a country code of ISO 3166-1"},
      {type_of(K::Address), R"({"country":"NL"})", "city: required"},
      {type_of(K::Address), R"({"country":"NL","city":"  "})", "city: required"},
      {type_of(K::Address), R"({"country":"NL","city":5})", "city: a string"},
      {type_of(K::Address), R"({"country":"NL","city":"Utrecht","postcode":"0123AB"})", "postcode: not a Postcode"},
      {type_of(K::Address), R"({"country":"NL","city":"Utrecht","postcode":false})", "postcode: a string"},
      {type_of(K::Address), R"({"country":"NL","city":"Utrecht","addition":1,"street":2})", "addition: a string"},
      {type_of(K::Address), R"({"country":"NL","city":"Utrecht","street":2,"number":3})", "street: a string"},
      {type_of(K::Address), R"({"country":"NL","city":"Utrecht","number":3})", "number: a string"},
      {type_of(K::SepaMandate), R"("M-1")", "an object"},
      {type_of(K::SepaMandate), R"({"reference":")" + std::string(36, 'R') + R"(","signed":"2026-03-15","sequence":"first"})",
       "reference: one to 35 characters"},
      {type_of(K::SepaMandate), R"({"reference":"  ","signed":"2026-03-15","sequence":"first"})",
       "reference: one to 35 characters"},
      {type_of(K::SepaMandate), R"({"reference":7,"signed":"2026-03-15","sequence":"first"})", "reference: a string"},
      {type_of(K::SepaMandate), R"({"reference":"M","sequence":"first"})", "signed: a date"},
      {type_of(K::SepaMandate), R"({"reference":"M","signed":null,"sequence":"first"})", "signed: a date"},
      {type_of(K::SepaMandate), R"({"reference":"M","signed":20527,"sequence":"first"})", "signed: a date"},
      {type_of(K::SepaMandate), R"({"reference":"M","signed":"2026-02-30","sequence":"first"})",
       "signed: \"2026-02-30\" is not a date, YYYY-MM-DD"},
      {type_of(K::SepaMandate), R"({"reference":"M","signed":"2026-03-15","sequence":"recurring"})",
       "sequence: first, recurrent, final or one_off"},
      {type_of(K::SepaMandate), R"({"reference":"M","signed":"2026-03-15","sequence":"First"})",
       "sequence: first, recurrent, final or one_off"},
      {type_of(K::SepaMandate), R"({"reference":"M","signed":"2026-03-15"})",
       "sequence: first, recurrent, final or one_off"},
      {type_of(K::Validity), R"("2026-03-15")", "{ from, to }"},
      {type_of(K::Validity), R"({"from":"2026-03-15","to":"2026-03-14"})", "to before from"},
      {type_of(K::Validity), R"({"to":"2026-03-15"})", "from: required"},
      {type_of(K::Validity), R"({"from":null})", "from: required"},
      {type_of(K::Validity), R"({"from":20527})", "from: a date"},
      {type_of(K::Validity), R"({"from":"2026-3-15"})", "from: \"2026-3-15\" is not a date, YYYY-MM-DD"},
      {type_of(K::Validity), R"({"from":"2026-03-15","to":true})", "to: a date"},
      {type_of(K::Channel), R"("@jan")", "an object"},
      {type_of(K::Channel), R"({"platform":"Instagram","handle":"jan"})", platforms},
      {type_of(K::Channel), R"({"platform":"mastodon","handle":"jan"})", platforms},
      {type_of(K::Channel), R"({"handle":"jan"})", platforms},
      {type_of(K::Channel), R"({"platform":"x"})", "handle: required"},
      {type_of(K::Channel), R"({"platform":"x","handle":"   "})", "handle: required"},
      {type_of(K::Channel), R"({"platform":"x","handle":5})", "handle: a string"},
      {type_of(K::Channel), R"({"platform":"instagram","handle":"jan de vries"})", "handle: a handle without spaces"},
      {type_of(K::Channel), R"({"platform":"tiktok","handle":"@ jan"})", "handle: a handle without spaces"},
      {type_of(K::Channel), R"({"platform":"youtube","handle":"jan\u00a0v"})", "handle: a handle without spaces"},
      {type_of(K::Channel), R"({"platform":"website","handle":"example.nl"})", "handle: not a Url"},
      {type_of(K::Channel), R"({"platform":"whatsapp","handle":"phone me"})", "handle: not a Phone"},
      {type_of(K::Recurrence), "[]", "an object"},
      {type_of(K::Recurrence), R"({"every":0,"unit":"week"})", "every: a whole number from 1"},
      {type_of(K::Recurrence), R"({"every":2,"unit":"month","days":[1]})", "days: only for a unit of weeks"},
      {type_of(K::Recurrence), R"({"every":1,"unit":"week","days":[0]})", weekdays},
      {type_of(K::Recurrence), R"({"every":1,"unit":"week","days":[8]})", weekdays},
      {type_of(K::Recurrence), R"({"every":1,"unit":"week","days":[1.0]})", weekdays},
      {type_of(K::Recurrence), R"({"every":1,"unit":"week","days":["1"]})", weekdays},
      {type_of(K::Recurrence), R"({"every":1,"unit":"month","days":[1,9]})", weekdays},
      {type_of(K::Recurrence), R"({"every":1,"unit":"week","days":"1"})", "days: a list"},
      {type_of(K::Recurrence), R"({"every":1,"unit":"week","until":20818})", "until: a date or null"},
      {type_of(K::Recurrence), R"({"every":1,"unit":"week","until":"soon"})",
       "until: \"soon\" is not a date, YYYY-MM-DD"},
      {type_of(K::Password), "12345", "a string"},
      {type_of(K::Password), R"("x")", "at least 8 characters"},
      {type_of(K::Password), R"("1234567")", "at least 8 characters"},
      {type_of(K::Password), R"("ééééééé")", "at least 8 characters"},
      {type_of(K::Password), R"("break the hasher")", "memory allocation error"},
      {type_of(K::Secret), "{}", "a string"},
      {type_of(K::Enum), R"("Quarter")", "Quarter is not one of the values", "enum"},
      {type_of(K::Enum), R"(" quarter")", " quarter is not one of the values", "enum"},
      {type_of(K::Enum), R"("")", " is not one of the values", "enum"},
      {type_of(K::Enum), "1", "a name", "enum"},
      {type_of(K::Role), R"("week")", "week is not one of the values", "enum"},
      {type_of(K::Domain), "true", "a name", "enum"},
      {ref, "0", "an id"},
      {ref, "-1", "an id"},
      {ref, "1.0", "an id"},
      {ref, R"("1")", "an id"},
      {ref, R"("")", "an id"},
      {ref, R"("   ")", "an id"},
      {ref, "{}", "an id"},
      {type_of(K::AnyReference), "7", "{ table, id }"},
      {type_of(K::AnyReference), R"({"table":"nope","id":1})", "no table nope"},
      {type_of(K::AnyReference), R"({"table":"Invoice","id":1})", "no table Invoice"},
      {type_of(K::AnyReference), R"({"id":1})", "no table "},
      {type_of(K::AnyReference), R"({"table":2,"id":1})", "no table "},
      {type_of(K::AnyReference), R"({"table":"invoice","id":0})", "id: an id"},
      {type_of(K::AnyReference), R"({"table":"invoice","id":"7"})", "id: an id"},
      {type_of(K::AnyReference), R"({"table":"invoice"})", "id: an id"},
  };
}

TEST(ClientJsonRead, RefusesWithTheExactReason) {
  // Supplies the failing case too: the password "break the hasher" makes the hashing return an
  // error, which must arrive as an ordinary refusal.
  FakeContext context;
  for (const Refused& c : refused_cases()) {
    auto got = parse(c.type, c.json, context);
    // The error may be read only when there is no value, so a row that is accepted by mistake ends
    // the test and prints the cell it produced.
    ASSERT_FALSE(got.has_value()) << column_type_word(c.type) << " " << c.json << " gave " << stored(*got);
    // Clients see this text, so the whole sentence is compared, including the name of the field in
    // front of it, as in "city: required".
    EXPECT_EQ(got.error().why, c.why) << column_type_word(c.type) << " " << c.json;
    // Tells an unknown name, with code "enum", from other bad input, with code "invalid".
    EXPECT_EQ(got.error().code, c.code) << column_type_word(c.type) << " " << c.json;
  }
}

TEST(ClientJsonRead, NullIsNullInEveryColumn) {
  FakeContext context;
  // Walks the kinds by number, so a new kind is covered as soon as kKindCount includes it. This
  // needs the enumerators to run from 0 without gaps.
  for (std::size_t k = 0; k < ColumnType::kKindCount; ++k) {
    ColumnType type{static_cast<K>(k), ""};
    // Checked and Reference are the two kinds given a parameter here, the name of the check and
    // the name of the table; the other kinds keep an empty one.
    if (type.kind == K::Checked) type.param = "Iban";
    if (type.kind == K::Reference) type.param = "relation";
    auto got = parse(type, "null", context);
    ASSERT_TRUE(got.has_value()) << column_type_word(type);
    // Having a value is not enough: the cell must be Null itself, not an empty text or a zero.
    EXPECT_TRUE(got->is_null()) << column_type_word(type);
  }
  // The loop passed a Password column as well, so null must be recognised before the context is
  // asked for a hash.
  EXPECT_EQ(context.hashes.load(), 0);
}

TEST(ClientJsonRead, HashesEachNonEmptyPasswordOnce) {
  FakeContext context;
  ASSERT_TRUE(parse(type_of(K::Password), R"("")", context).has_value());
  // An empty password is Null and must not reach the hasher. Otherwise the column would hold the
  // hash of an empty text, which looks like a password that was set.
  EXPECT_EQ(context.hashes.load(), 0);
  ASSERT_TRUE(parse(type_of(K::Password), R"("pass phrase")", context).has_value());
  // Exactly one call, since a second hash of the same input would be work whose result is thrown
  // away.
  EXPECT_EQ(context.hashes.load(), 1);
}

TEST(ClientJsonRead, ResolvesTablesThroughTheContext) {
  // A hidden table is not found by name; the first visible one of the name is.
  FakeContext context;
  auto got = parse(type_of(K::AnyReference), R"({"table":"old","id":4})", context);
  ASSERT_TRUE(got.has_value());
  // The cell holds the number of the table, here its position 3 in the context, and not its name.
  EXPECT_EQ(*got, Value(Value::AnyReference{3, 4}));
  // The second member marks the table as hidden. Nothing else changes, so the different outcome of
  // the same JSON comes from this flag.
  context.tables[3].second = true;
  got = parse(type_of(K::AnyReference), R"({"table":"old","id":4})", context);
  ASSERT_FALSE(got.has_value());
  // A hidden table gets the same words as one that does not exist.
  EXPECT_EQ(got.error().why, "no table old");
}

TEST(ClientJsonRead, TablelessContextFindsNoTableAndSealsToEmpty) {
  // Captured by reference below, so it has to outlive the context that holds the lambda.
  int hashed = 0;
  // The hasher is handed in from outside, and its visible prefix shows in the cell that the result
  // really came from it.
  TablelessValueContext context([&hashed](std::string_view pw) -> std::expected<std::string, std::string> {
    ++hashed;
    return "phc:" + std::string(pw);
  });
  // "relation" is used as a table name elsewhere in these tests, yet this context finds no table
  // under any name tried here, and the refusal reads like that of an unknown table.
  auto any = parse(type_of(K::AnyReference), R"({"table":"relation","id":1})", context);
  ASSERT_FALSE(any.has_value());
  EXPECT_EQ(any.error().why, "no table relation");
  EXPECT_EQ(*parse(type_of(K::Secret), R"("s")", context), Value(Value::Secret{""}));
  EXPECT_EQ(*parse(type_of(K::Password), R"("pass phrase")", context), Value(Value::Password{"phc:pass phrase"}));
  // The secret and the password were both read by now, and the count is one, so sealing a secret
  // does not go through the password hasher.
  EXPECT_EQ(hashed, 1);
  EXPECT_FALSE(context.table_by_number(0).has_value());
  // A lower bound shows the unit of the clock: 1.6 x 10^15 microseconds after 1970 lies in
  // September 2020, while a clock in milliseconds would give about a thousandth of that and fail.
  EXPECT_GT(context.now_micros(), 1'600'000'000'000'000);
}

TEST(ClientJsonRead, EnumTakesTheFirstEqualName) {
  FakeContext context;
  // The name "a" stands at positions 0 and 2, and the lower one must win, so the same JSON gives
  // the same cell each time.
  const std::vector<std::string> names = {"a", "b", "a"};
  EXPECT_EQ(*parse(type_of(K::Enum), R"("a")", context, names), Value(Value::Enum{0}));
  // A column without names refuses a name in the usual way; the empty list is not a special case
  // with its own message.
  const std::vector<std::string> none;
  auto got = parse(type_of(K::Enum), R"("a")", context, none);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), (ValueError{"enum", "a is not one of the values"}));
}

TEST(ClientJsonRead, CheckedColumnOfAnUnknownKindStops) {
  FakeContext context;
  // An unknown kind is thrown as Stop and not returned as a ValueError, so a caller that handles
  // refused input does not catch it by looking at the result.
  EXPECT_THROW((void)parse(ColumnType::checked("NoSuchKind"), R"("x")", context), Stop);
  // A blank cell needs no check, and so no kind.
  EXPECT_TRUE(parse(ColumnType::checked("NoSuchKind"), R"(" ")", context)->is_null());
}

TEST(ClientJsonRead, SerialNumberParts) {
  struct Case {
    std::string text;
    std::string series;
    std::uint64_t number;
    std::uint8_t width;
  };
  // The width is the count of digits as written, so "A 007" keeps 7 with width 3 and can be
  // written back with its zeros. The series is whatever comes before the last run of digits,
  // spaces and non-ASCII letters included, and may be empty. "0" is a number of width 1.
  const std::vector<Case> cases = {
      {"F2026-0001", "F2026-", 1, 4}, {"2026", "", 2026, 4}, {"0", "", 0, 1},
      {"A 007", "A ", 7, 3},          {"x\u00e91", "x\u00e9", 1, 1},
  };
  for (const Case& c : cases) {
    auto got = parse_serial_number(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, (Value::SerialNumber{c.series, c.number, c.width})) << c.text;
  }
  // Called directly, the parser refuses an empty text; parse_value turns a blank cell into Null
  // instead, as the accepted table shows. "12a" does not end in a digit, and the last text has
  // twenty digits where nineteen is the most.
  for (std::string_view bad : {"", "F-", "12a", "12345678901234567890"}) {
    auto got = parse_serial_number(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error(), "a series and a number, such as \"F2026-0001\"");
  }
}

TEST(ClientJsonRead, FieldReaders) {
  // The object has a member for each case: padded text, null, a number, a good date and a date
  // with month 13. The name "missing" is left out on purpose of the test.
  const auto object = boost::json::parse(R"({"a":" x ","n":null,"b":5,"d":"2026-03-15","e":"2026-13-01"})").as_object();
  EXPECT_EQ(*read_text_field(object, "a"), "x");
  // Null and an absent member read alike as an empty text, so a caller that requires the field has
  // to test for emptiness itself.
  EXPECT_EQ(*read_text_field(object, "n"), "");
  EXPECT_EQ(*read_text_field(object, "missing"), "");
  EXPECT_EQ(read_text_field(object, "b").error(), "b: a string");
  // Two layers are at work: the outer result tells whether the field could be read, and the
  // optional inside it whether there was a date.
  EXPECT_EQ(*read_date_field(object, "d"), std::optional<std::int32_t>(k20260315));
  EXPECT_EQ(*read_date_field(object, "n"), std::nullopt);
  EXPECT_EQ(*read_date_field(object, "missing"), std::nullopt);
  // A value of the wrong JSON type gives this short reason, while a string that is no date, as on
  // the next line, gives the reason of the date parser. Both carry the name of the field in front.
  EXPECT_EQ(read_date_field(object, "b").error(), "b: a date");
  EXPECT_EQ(read_date_field(object, "e").error(), "e: \"2026-13-01\" is not a date, YYYY-MM-DD");
  // The reader takes a pointer, so that an absent member can be passed on as nullptr. "3.10" has
  // two decimals and becomes 310.
  const boost::json::value amount = "3.10";
  EXPECT_EQ(*parse_money_amount(&amount), 310);
  // A missing amount gets the same reason as one sent as a number, which is what a Money object
  // without "amount" reports in the refused table.
  EXPECT_EQ(parse_money_amount(nullptr).error(), "a decimal string, such as \"1234.50\"; never a number");
}

}  // namespace
}  // namespace tarnivel

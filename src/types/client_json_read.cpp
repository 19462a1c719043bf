// parse_value and the field readers it shares. The first failing check of a type decides
// the reason, so the checks below run in a fixed order and stop at the first refusal.
#include "types/client_json.h"

#include <boost/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

#include "types/client_json_words.h"
#include "types/decimal.h"
#include "types/identifiers.h"
#include "types/time.h"
#include "types/json_text.h"

namespace tarnivel {

namespace {

constexpr std::string_view kInvalid = "invalid";
// Compared with count_characters, so it is a number of characters and not of bytes.
constexpr std::size_t kMinimumPasswordLength = 8;
constexpr std::string_view kEnum = "enum";
// Shared by read_decimal and parse_money_amount, so a missing amount and an amount of the wrong
// JSON type are answered alike.
constexpr std::string_view kDecimalReason = "a decimal string, such as \"1234.50\"; never a number";
// -273.15 in hundredths: the least temperature.
constexpr i128 kAbsoluteZero = -27315;

using Reason = std::unexpected<std::string>;


// Puts the member's name before a reason, as in "postcode: " and the postcode check's own words,
// so that a refusal inside an object tells which member it is about.
std::string prefixed(std::string_view name, std::string_view reason) {
  std::string out(name);
  out += ": ";
  out += reason;
  return out;
}

// A JSON integer within i64. A non-negative literal above the i64 range is held as u64
// (or as a double when beyond u64) and so is refused.
std::optional<std::int64_t> as_int64(const boost::json::value& json) {
  if (const auto* i = json.if_int64()) return *i;
  if (const auto* u = json.if_uint64()) {
    // A value built in code may hold a small number as u64, which is accepted here just like the
    // i64 form. A double matches neither branch, so 1.0 is refused even though it is whole.
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
  }
  return std::nullopt;
}

// A JSON integer of at least 1, as a row id.
std::optional<std::uint64_t> as_id(const boost::json::value& json) {
  if (const auto* i = json.if_int64()) {
    if (*i >= 1) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
  }
  // Unlike as_int64, this keeps the upper half of the u64 range, because a row id is unsigned.
  // Zero and negative numbers are refused in both branches.
  if (const auto* u = json.if_uint64()) {
    if (*u >= 1) return *u;
  }
  return std::nullopt;
}

// nullptr means the member is absent. A member that is JSON null gives a pointer to a null value,
// so callers that treat the two alike have to test for both.
const boost::json::value* member(const boost::json::object& object, std::string_view name) {
  return object.if_contains(name);
}

// Any code point U+0000..U+001F or U+007F..U+009F. U+0080..U+009F are the two bytes
// C2 80..C2 9F in UTF-8.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // The second byte is judged only after C2, because the same bytes also end ordinary
    // characters: "É" is C3 89, and its 89 is no control character.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Characters, not bytes; a byte that is not UTF-8 counts as one.
std::size_t count_characters(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::size_t count = 0;
  for (std::int32_t i = 0; i < length; ++count) {
    UChar32 c;
    // Moves i past a whole sequence, so the loop header has just the count to raise. "é" is two
    // bytes and counts once; the decoded value itself is not used.
    U8_NEXT(s, i, length, c);
  }
  return count;
}

bool has_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT gives a negative value for bytes that are not UTF-8, so those are passed over before
    // the Unicode property is looked up.
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

std::expected<i128, std::string> read_decimal(const boost::json::value& json, std::uint32_t scale) {
  const auto* s = json.if_string();
  if (s == nullptr) return Reason(std::string(kDecimalReason));
  return parse_decimal(text_of(*s), scale, scale);
}

// Money: the amount, then the currency; the check's reason passes unprefixed.
std::expected<Value, std::string> read_money(const boost::json::object& object) {
  auto amount = parse_money_amount(member(object, "amount"));
  if (!amount) return Reason(std::move(amount.error()));
  // Stays empty when the currency is absent or not a string. The empty text then goes to the
  // currency check, which words the reason for those cases too.
  std::string_view currency;
  if (const auto* c = member(object, "currency"); c != nullptr && c->is_string()) {
    currency = text_of(c->get_string());
  }
  auto checked = check_identifier_named("Currency", currency);
  if (!checked) return Reason(std::move(checked.error()));
  return Value{Value::Money{*amount, std::move(*checked)}};
}

std::expected<Value, std::string> read_address(const boost::json::object& object) {
  // The country is read first because the postcode rule below depends on its checked form. With
  // several bad members the client therefore hears about the country before the city, and about
  // the city before the postcode.
  auto country = read_text_field(object, "country");
  if (!country) return Reason(std::move(country.error()));
  auto checked_country = check_identifier_named("Country", *country);
  if (!checked_country) return Reason(prefixed("country", checked_country.error()));

  auto city = read_text_field(object, "city");
  if (!city) return Reason(std::move(city.error()));
  // City is the one free text that must be filled. Street, number, addition and postcode may be
  // empty and refuse only when they are present as something other than a string, apart from the
  // Dutch postcode check.
  if (city->empty()) return Reason(std::string("city: required"));

  auto postcode = read_text_field(object, "postcode");
  if (!postcode) return Reason(std::move(postcode.error()));
  // Only a Dutch postcode has a rule, and what the check returns replaces the text sent. Postcodes
  // of other countries are kept as sent, but trimmed; an empty one is accepted for the Netherlands
  // too.
  if (*checked_country == "NL" && !postcode->empty()) {
    auto checked = check_identifier_named("Postcode", *postcode);
    if (!checked) return Reason(prefixed("postcode", checked.error()));
    *postcode = std::move(*checked);
  }

  auto addition = read_text_field(object, "addition");
  if (!addition) return Reason(std::move(addition.error()));
  auto street = read_text_field(object, "street");
  if (!street) return Reason(std::move(street.error()));
  auto number = read_text_field(object, "number");
  if (!number) return Reason(std::move(number.error()));

  Address address;
  address.street = std::move(*street);
  address.number = std::move(*number);
  // An empty addition leaves the field at its default, so absent, null and blank input all end up
  // as no addition.
  if (!addition->empty()) address.addition = std::move(*addition);
  address.postcode = std::move(*postcode);
  address.city = std::move(*city);
  address.country = std::move(*checked_country);
  return Value{Value::AddressCell{std::move(address)}};
}

std::expected<Value, std::string> read_mandate(const boost::json::object& object) {
  auto reference = read_text_field(object, "reference");
  if (!reference) return Reason(std::move(reference.error()));
  // Counts after trimming and in characters, so 35 accented letters fit although they take more
  // bytes. An absent reference reads as "" and is refused here with a count of 0.
  const std::size_t characters = count_characters(*reference);
  if (characters < 1 || characters > 35) {
    return Reason(std::string("reference: one to 35 characters"));
  }

  const auto* signed_json = member(object, "signed");
  // The date is required, so it is not read through read_date_field, which would accept an absent
  // or null member as no date.
  if (signed_json == nullptr || !signed_json->is_string()) {
    return Reason(std::string("signed: a date"));
  }
  auto signed_on = parse_date(text_of(signed_json->get_string()));
  if (!signed_on) return Reason(prefixed("signed", signed_on.error()));

  const auto* sequence_json = member(object, "sequence");
  // Stays unset when the member is absent, is not a string or holds an unknown word, so one reason
  // covers the three cases.
  std::optional<MandateSequence> sequence;
  if (sequence_json != nullptr && sequence_json->is_string()) {
    sequence = client_words::sequence_of(text_of(sequence_json->get_string()));
  }
  if (!sequence) return Reason(std::string("sequence: first, recurrent, final or one_off"));

  return Value{Value::SepaMandate{SepaMandateData{std::move(*reference), *signed_on, *sequence}}};
}

std::expected<Value, std::string> read_validity(const boost::json::object& object) {
  auto from = read_date_field(object, "from");
  if (!from) return Reason(std::move(from.error()));
  // read_date_field reports an absent date as success without a value, so the duty to give one is
  // enforced here.
  if (!from->has_value()) return Reason(std::string("from: required"));
  auto to = read_date_field(object, "to");
  if (!to) return Reason(std::move(to.error()));
  // The outer star opens the expected and the inner one the optional. Equal dates pass, so a
  // validity of a single day is allowed, and without an end there is nothing to compare.
  if (to->has_value() && **to < **from) return Reason(std::string("to before from"));
  return Value{Value::Validity{**from, *to}};
}

// Lists the words from the kPlatform table itself, so the message follows when a platform is added
// there.
std::string platform_reason() {
  std::string out = "platform: one of ";
  for (std::size_t i = 0; i < client_words::kPlatform.size(); ++i) {
    if (i > 0) out += ", ";
    out += client_words::kPlatform[i];
  }
  return out;
}

std::expected<Value, std::string> read_channel(const boost::json::object& object) {
  const auto* platform_json = member(object, "platform");
  std::optional<ChannelPlatform> platform;
  if (platform_json != nullptr && platform_json->is_string()) {
    platform = client_words::platform_of(text_of(platform_json->get_string()));
  }
  if (!platform) return Reason(platform_reason());

  auto handle = read_text_field(object, "handle");
  if (!handle) return Reason(std::move(handle.error()));
  if (handle->empty()) return Reason(std::string("handle: required"));

  // The platform decides how the handle is read: a website as a Url, WhatsApp as a phone number,
  // "other" as the trimmed text, and the remaining platforms as an account name.
  switch (*platform) {
    case ChannelPlatform::Website:
    case ChannelPlatform::WhatsApp: {
      auto checked = check_identifier_named(
          *platform == ChannelPlatform::Website ? "Url" : "Phone", *handle);
      if (!checked) return Reason(prefixed("handle", checked.error()));
      *handle = std::move(*checked);
      break;
    }
    case ChannelPlatform::Other:
      break;
    default: {
      // Leading @ signs are dropped and the rest is folded to lower case, so "@Garden_Shop" and
      // "garden_shop" are stored alike. An @ further on is kept.
      std::string_view rest = *handle;
      while (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
      // Lower-casing neither makes nor removes white space, so testing before it is the
      // same as testing after; with none left, the lower fold's trim changes nothing.
      if (has_white_space(rest)) return Reason(std::string("handle: a handle without spaces"));
      *handle = fold_identifier(Fold::Lower, rest);
      break;
    }
  }
  return Value{Value::Channel{*platform, std::move(*handle)}};
}

std::expected<Value, std::string> read_recurrence(const boost::json::object& object) {
  // "every" and "unit" are members of the recurrence object itself, so the same object goes to
  // parse_span and a refusal comes back already named.
  auto span = parse_span(object);
  if (!span) return Reason(std::move(span.error()));

  // One bit per weekday, Monday the lowest. [1, 3] sets bits 0 and 2, which makes 5, and all seven
  // days make 127. A repeated day sets the same bit again, and the order of the list is lost.
  std::uint8_t weekdays = 0;
  if (const auto* days = member(object, "days"); days != nullptr && !days->is_null()) {
    const auto* list = days->if_array();
    if (list == nullptr) return Reason(std::string("days: a list"));
    for (const auto& day : *list) {
      const auto number = as_int64(day);
      if (!number || *number < 1 || *number > 7) {
        return Reason(std::string("days: the weekdays, Monday 1 to Sunday 7"));
      }
      weekdays = static_cast<std::uint8_t>(weekdays | (1u << (*number - 1)));
    }
    // Tested after the loop, so a day out of range is reported before a wrong unit. An empty list
    // leaves 0 and is accepted with any unit, the same as no list.
    if (weekdays != 0 && span->unit != TimeUnit::Week) {
      return Reason(std::string("days: only for a unit of weeks"));
    }
  }

  std::optional<std::int32_t> until;
  if (const auto* until_json = member(object, "until");
      until_json != nullptr && !until_json->is_null()) {
    const auto* text = until_json->if_string();
    // An absent or null "until" has already been skipped, leaving the recurrence without an end.
    // The member is read here and not by read_date_field because its reason also mentions null.
    if (text == nullptr) return Reason(std::string("until: a date or null"));
    auto day = parse_date(text_of(*text));
    if (!day) return Reason(prefixed("until", day.error()));
    until = *day;
  }

  return Value{Value::Recurrence{RecurrenceData{span->every, span->unit, weekdays, until}}};
}

std::expected<Value, std::string> read_any_reference(const boost::json::object& object,
                                                     const ValueContext& context) {
  // An absent table, or one that is not a string, is looked up under the empty name, and the
  // lookup decides. The table is settled before the id, so an unknown table is reported first.
  std::string_view table;
  if (const auto* t = member(object, "table"); t != nullptr && t->is_string()) {
    table = text_of(t->get_string());
  }
  const auto number = context.table_number_by_name(table);
  if (!number) return Reason("no table " + std::string(table));
  const auto* id_json = member(object, "id");
  // An absent id and one that as_id refuses, such as 0, null or "5", both end as no value and
  // share one reason.
  const auto id = id_json != nullptr ? as_id(*id_json) : std::nullopt;
  if (!id) return Reason(std::string("id: an id"));
  return Value{Value::AnyReference{*number, *id}};
}

// The types whose JSON is an object: not an object gives `shape`.
template <class Read>
std::expected<Value, std::string> read_object(const boost::json::value& json, std::string_view shape,
                                              Read read) {
  // `shape` is the reason the client sees when the JSON is no object. It differs by type because
  // some spell out the members they expect.
  const auto* object = json.if_object();
  if (object == nullptr) return Reason(std::string(shape));
  return read(*object);
}

// The types whose JSON is a string: not a string gives "a string".
template <class Read>
std::expected<Value, std::string> read_string(const boost::json::value& json, Read read) {
  const auto* s = json.if_string();
  if (s == nullptr) return Reason(std::string("a string"));
  // The view handed to `read` points into the JSON value, so a reader that keeps the text has to
  // copy it into the cell.
  return read(text_of(*s));
}

// Turns a parser's result into a cell: a refusal passes on with its reason untouched, and a value
// is moved through `make`, which gives it its cell type. It spares the cases below from repeating
// the error test.
template <class Make, class T>
std::expected<Value, std::string> made(std::expected<T, std::string> parsed, Make make) {
  if (!parsed) return Reason(std::move(parsed.error()));
  return Value{make(std::move(*parsed))};
}

// Every type but Enum, Role and Domain; the refusal is the reason alone.
std::expected<Value, std::string> read_cell(const ColumnType& type, const boost::json::value& json,
                                            const ValueContext& context) {
  using K = ColumnType::Kind;
  // Each case settles its own JSON type first and then the content. The case list has no default,
  // so a compiler that checks switches over enums can point out a kind that is missing.
  switch (type.kind) {
    case K::Text:
      // The text is kept exactly as sent, with the spaces around it, and just the empty string
      // becomes Null. Code below differs: it trims first, so blanks alone become Null there.
      return read_string(json, [](std::string_view text) -> std::expected<Value, std::string> {
        if (text.empty()) return Value{};
        return Value{Value::Text{std::string(text)}};
      });
    case K::Code:
      return read_string(json, [](std::string_view sent) -> std::expected<Value, std::string> {
        const std::string_view text = trim_white_space(sent);
        if (text.empty()) return Value{};
        // Looks at the trimmed text, so what the trim took off the ends cannot cause a refusal.
        if (has_control_character(text)) {
          return Reason(std::string("a code without control characters"));
        }
        return Value{Value::Code{std::string(text)}};
      });
    case K::Integer:
    case K::Duration:
    case K::Distance: {
      const auto number = as_int64(json);
      if (!number) return Reason(std::string("an integer"));
      if (type.kind == K::Integer) return Value{Value::Integer{*number}};
      if (type.kind == K::Duration) return Value{Value::Duration{*number}};
      return Value{Value::Distance{*number}};
    }
    case K::Boolean:
      // if_bool gives a pointer, so the test asks whether the JSON is a boolean at all; false is
      // found as well as true.
      if (const auto* b = json.if_bool()) return Value{Value::Boolean{*b}};
      return Reason(std::string("true or false"));
    // The second argument fixes the unit in which the cell counts. "12.5" is stored as 1250 in an
    // Amount, 12500000 in a Percentage and 125000000000 in a Price or Quantity, so changing a
    // scale would change the meaning of stored cells.
    case K::Amount:
      return made(read_decimal(json, 2), [](i128 units) { return Value::Amount{units}; });
    case K::Price:
      return made(read_decimal(json, 10), [](i128 units) { return Value::Price{units}; });
    case K::Quantity:
      return made(read_decimal(json, 10), [](i128 units) { return Value::Quantity{units}; });
    case K::Percentage:
      return made(read_decimal(json, 6), [](i128 units) { return Value::Percentage{units}; });
    case K::Temperature: {
      auto units = read_decimal(json, 2);
      if (!units) return Reason(std::move(units.error()));
      // The limit itself is allowed: "-273.15" gives -27315, which is not below it, while
      // "-273.16" is refused.
      if (*units < kAbsoluteZero) return Reason(std::string("below absolute zero, -273.15"));
      return Value{Value::Temperature{*units}};
    }
    case K::Money:
      return read_object(json, "an object", read_money);
    case K::Date:
      return read_string(json, [](std::string_view text) {
        return made(parse_date(text), [](std::int32_t day) { return Value::Date{day}; });
      });
    case K::Time:
      return read_string(json, [](std::string_view text) {
        return made(parse_time(text), [](std::uint32_t seconds) { return Value::Time{seconds}; });
      });
    case K::Timestamp:
      return read_string(json, [](std::string_view text) {
        return made(parse_timestamp(text), [](std::int64_t micros) { return Value::Timestamp{micros}; });
      });
    case K::Period:
      return read_string(json, [](std::string_view text) {
        return made(parse_period(text), [](Value::Period period) { return period; });
      });
    case K::TimeZone:
      return read_string(json, [](std::string_view text) -> std::expected<Value, std::string> {
        auto zone = parse_time_zone(text);
        if (!zone) return Reason(std::move(zone.error()));
        // Stores the name that the zone found reports, not the text that was sent.
        return Value{Value::TimeZone{std::string(zone->name())}};
      });
    case K::Span:
      return read_object(json, "an object", [](const boost::json::object& object) {
        return made(parse_span(object), [](SpanData span) { return Value::Span{span}; });
      });
    case K::Checked:
      // type.param names the identifier kind of the column. Capturing the type by reference is
      // sound because read_string calls the lambda before it returns.
      return read_string(json, [&type](std::string_view text) {
        return made(check_identifier_named(type.param, text),
                    [](std::string checked) { return Value::Checked{std::move(checked)}; });
      });
    case K::SerialNumber:
      return read_string(json, [](std::string_view text) {
        return made(parse_serial_number(text), [](Value::SerialNumber serial) { return serial; });
      });
    case K::Address:
      return read_object(json, "an object", read_address);
    case K::SepaMandate:
      return read_object(json, "an object", read_mandate);
    case K::Validity:
      return read_object(json, "{ from, to }", read_validity);
    case K::Channel:
      return read_object(json, "an object", read_channel);
    case K::Recurrence:
      return read_object(json, "an object", read_recurrence);
    case K::Password:
      return read_string(json, [&context](std::string_view text) -> std::expected<Value, std::string> {
        // An empty password clears the cell without being hashed. Nothing is trimmed, so spaces
        // are part of the password and count towards the minimum. Eight times "é" is long enough,
        // but four times is not, although that makes eight bytes.
        if (text.empty()) return Value{};
        // A floor for every new password; a stored one is a hash and never read here, so
        // shorter passwords set before keep working.
        if (count_characters(text) < kMinimumPasswordLength)
          return Reason("at least " + std::to_string(kMinimumPasswordLength) + " characters");
        return made(context.hash_password(text),
                    [](std::string phc) { return Value::Password{std::move(phc)}; });
      });
    case K::Secret:
      return read_string(json, [&context](std::string_view text) -> std::expected<Value, std::string> {
        // As with passwords, the empty string gives Null and other text is used untrimmed, so
        // blanks alone are sealed as a secret.
        if (text.empty()) return Value{};
        return Value{Value::Secret{context.seal_secret(text)}};
      });
    case K::Reference: {
      const auto id = as_id(json);
      if (!id) return Reason(std::string("an id"));
      return Value{Value::Reference{*id}};
    }
    case K::AnyReference:
      return read_object(json, "{ table, id }", [&context](const boost::json::object& object) {
        return read_any_reference(object, context);
      });
    case K::Enum:
    case K::Role:
    case K::Domain:
      break;  // read by parse_value itself, with the code "enum"
  }
  // Reached by the three kinds that break out of the switch; it also gives the function a result
  // for a kind without a case.
  return Reason(std::string("a name"));
}

// The cell keeps the position of the name, not the name, so the order of the list gives stored
// cells their meaning.
std::expected<Value, ValueError> read_name(std::span<const std::string> names,
                                           const boost::json::value& json) {
  const auto* s = json.if_string();
  if (s == nullptr) return std::unexpected(ValueError{kEnum, "a name"});
  const std::string_view sent = text_of(*s);
  // An Enum cell holds a u16 position: names past it cannot be chosen.
  const std::size_t limit =
      std::min<std::size_t>(names.size(), std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1);
  // The comparison is exact, in case and in white space. If a name occurs twice the first position
  // is taken, and an empty list refuses every name.
  for (std::size_t i = 0; i < limit; ++i) {
    if (names[i] == sent) return Value{Value::Enum{static_cast<std::uint16_t>(i)}};
  }
  return std::unexpected(ValueError{kEnum, std::string(sent) + " is not one of the values"});
}

}  // namespace

std::expected<SpanData, std::string> parse_span(const boost::json::object& object) {
  const auto* every_json = member(object, "every");
  const auto every = every_json != nullptr ? as_int64(*every_json) : std::nullopt;
  // An absent member, 0, 65536 and 2.0 all get the same reason. The upper bound is also what lets
  // the cast to u16 at the end keep the number whole.
  if (!every || *every < 1 || *every > std::numeric_limits<std::uint16_t>::max()) {
    return Reason(std::string("every: a whole number from 1"));
  }
  const auto* unit_json = member(object, "unit");
  std::optional<TimeUnit> unit;
  if (unit_json != nullptr && unit_json->is_string()) unit = parse_unit(text_of(unit_json->get_string()));
  if (!unit) return Reason(std::string("unit: day, week, month or year"));
  return SpanData{static_cast<std::uint16_t>(*every), *unit};
}

std::expected<std::string, std::string> read_text_field(const boost::json::object& object,
                                                        std::string_view name) {
  const auto* json = member(object, name);
  // Absent, null and blank all come out as "", so a caller that requires the member has just one
  // case to test.
  if (json == nullptr || json->is_null()) return std::string();
  const auto* s = json->if_string();
  if (s == nullptr) return Reason(prefixed(name, "a string"));
  return std::string(trim_white_space(text_of(*s)));
}

// The result has two layers: the outer one carries a refusal, the inner one tells whether a date
// was given. An empty string is not taken as absent; it goes to the date reader like other text.
std::expected<std::optional<std::int32_t>, std::string> read_date_field(
    const boost::json::object& object, std::string_view name) {
  const auto* json = member(object, name);
  if (json == nullptr || json->is_null()) return std::optional<std::int32_t>();
  const auto* s = json->if_string();
  if (s == nullptr) return Reason(prefixed(name, "a date"));
  auto day = parse_date(text_of(*s));
  if (!day) return Reason(prefixed(name, day.error()));
  return std::optional<std::int32_t>(*day);
}

std::expected<i128, std::string> parse_money_amount(const boost::json::value* amount) {
  if (amount == nullptr) return Reason(std::string(kDecimalReason));
  return read_decimal(*amount, 2);
}

std::expected<Value::SerialNumber, std::string> parse_serial_number(std::string_view sent) {
  const std::string_view text = trim_white_space(sent);
  std::size_t digits = 0;
  // Counts digits from the end and stops at the first other character, so digits earlier in the
  // series are left alone. "F2026-0001" has a run of 4 and splits after "F2026-" into number 1
  // with width 4.
  while (digits < text.size()) {
    const char c = text[text.size() - 1 - digits];
    if (c < '0' || c > '9') break;
    ++digits;
  }
  // At most 19 digits, so that every run fits a u64.
  if (digits == 0 || digits >= 20) {
    return Reason(std::string("a series and a number, such as \"F2026-0001\""));
  }
  const std::size_t split = text.size() - digits;
  std::uint64_t number = 0;
  for (std::size_t i = split; i < text.size(); ++i) {
    number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  // The width is kept because the value alone loses the leading zeros: 0001 and 1 are both 1 and
  // can be told apart only by 4 and 1.
  return Value::SerialNumber{std::string(text.substr(0, split)), number,
                             static_cast<std::uint8_t>(digits)};
}

std::expected<Value, ValueError> parse_value(const ColumnType& type,
                                             std::span<const std::string> names,
                                             const boost::json::value& json,
                                             const ValueContext& context) {
  using K = ColumnType::Kind;
  // Comes before the checks of the type, so null empties a cell of whatever kind without reaching
  // a reader.
  if (json.is_null()) return Value{};
  // A blank string clears a serial number or a checked identifier, whose readers would otherwise
  // judge it as content. Types not named here go on with the blank string, so Text keeps its
  // spaces and a date goes to its parser.
  if (const auto* s = json.if_string(); s != nullptr && trim_white_space(text_of(*s)).empty()) {
    if (type.kind == K::SerialNumber || type.kind == K::Checked) return Value{};
    if (type.kind == K::Reference) return std::unexpected(ValueError{kInvalid, "an id"});
  }
  // Names are handled apart because they need the column's list and refuse with the code "enum";
  // refusals from read_cell get "invalid" below.
  if (type.kind == K::Enum || type.kind == K::Role || type.kind == K::Domain) {
    return read_name(names, json);
  }
  auto cell = read_cell(type, json, context);
  if (!cell) return std::unexpected(ValueError{kInvalid, std::move(cell.error())});
  return std::move(*cell);
}

}  // namespace tarnivel

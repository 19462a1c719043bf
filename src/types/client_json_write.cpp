// render_value_json and the composite writers.
//
// Numbers are built with the JSON kind that Boost.JSON's parser gives for the same digits
// (int64 when the value fits, else uint64), so that a rendered value equals, kind for
// kind, the value parsed from its own text.
#include "types/client_json.h"

#include <boost/json.hpp>

#include <limits>

#include "types/client_json_words.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {

namespace {

// Decides the number kind by range: 9223372036854775807 still becomes int64, and
// 9223372036854775808 is the first id that stays uint64.
boost::json::value unsigned_number(std::uint64_t n) {
  if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return boost::json::value(static_cast<std::int64_t>(n));
  }
  return boost::json::value(n);
}

// Copies the bytes into a JSON string that owns them, so callers may pass a temporary such as the
// result of format_date.
boost::json::value string_value(std::string_view text) { return boost::json::value(boost::json::string(text)); }

// Tests for absence, not for zero, so day 0 is still written as a date. An absent day becomes JSON
// null, and the caller's key stays in the object.
boost::json::value date_or_null(const std::optional<std::int32_t>& day) {
  if (!day) return nullptr;
  return string_value(format_date(*day));
}

// The value is `units` divided by ten to the power `scale`, shown with at least `fewest` decimals:
// 123450 with scale 2 and fewest 2 gives "1234.50". It goes out as a string, so no digit depends
// on how a reader holds JSON numbers.
boost::json::value decimal(i128 units, std::uint32_t scale, std::uint32_t fewest) {
  return string_value(format_decimal(units, scale, fewest));
}

// Series followed by the number, zero-padded to `width`. Series "F", number 42 and width 5 give
// "F00042".
std::string serial_text(const Value::SerialNumber& serial) {
  std::string digits = std::to_string(serial.number);
  std::string out = serial.series;
  // The width is a minimum: a longer number is written whole. The test also keeps the unsigned
  // subtraction from wrapping round to a huge count of zeros.
  if (digits.size() < serial.width) out.append(serial.width - digits.size(), '0');
  out += digits;
  return out;
}

}  // namespace

// All six keys are written for every address. Only the addition can be null.
boost::json::object render_address_json(const Address& address) {
  boost::json::object out;
  out["street"] = address.street;
  out["number"] = address.number;
  // Both arms must have the same type for the conditional operator, hence the null wrapped in a
  // value.
  out["addition"] = address.addition ? string_value(*address.addition) : boost::json::value(nullptr);
  out["postcode"] = address.postcode;
  out["city"] = address.city;
  out["country"] = address.country;
  return out;
}

// The sequence word is looked up by the enum's number without a range check, so the mandate must
// hold one of the four listed sequences.
boost::json::object render_mandate_json(const SepaMandateData& mandate) {
  boost::json::object out;
  out["reference"] = mandate.reference;
  out["signed"] = format_date(mandate.signed_on);
  out["sequence"] = client_words::sequence_word(mandate.sequence);
  return out;
}

// Takes the two parts instead of a cell, so it can also serve a caller that holds them apart. The
// platform must be within the word list, which is indexed unchecked.
boost::json::object render_channel_json(ChannelPlatform platform, std::string_view handle) {
  boost::json::object out;
  out["platform"] = client_words::platform_word(platform);
  out["handle"] = handle;
  return out;
}

// The weekday set is unpacked into a list of day numbers, and a missing end date becomes null.
boost::json::object render_recurrence_json(const RecurrenceData& recurrence) {
  boost::json::object out;
  out["every"] = static_cast<std::int64_t>(recurrence.every);
  out["unit"] = time_unit_word(recurrence.unit);
  boost::json::array days;
  // Bit 0 stands for day 1 and bit 6 for day 7, so a mask of 21 (1 + 4 + 16) gives [1,3,5]. A mask
  // of 0 gives an empty array, not null, and the days always come out in ascending order.
  for (int day = 1; day <= 7; ++day) {
    if (recurrence.weekdays & (1u << (day - 1))) days.emplace_back(static_cast<std::int64_t>(day));
  }
  out["days"] = std::move(days);
  out["until"] = date_or_null(recurrence.until);
  return out;
}

// The column type is consulted only for the protected kinds; after that the cell's own variant
// picks the form. `names` matters only to Enum cells and `context` only to AnyReference cells.
boost::json::value render_value_json(const ColumnType& type, std::span<const std::string> names,
                                     const Value& cell, const ValueContext& context) {
  // Protected cells: a password hash never leaves, and of a secret only whether it is set.
  if (type.kind == ColumnType::Kind::Password) return nullptr;
  // Must come before the visit: an unset secret has to give false, whereas the Null branch below
  // would give null.
  if (type.kind == ColumnType::Kind::Secret) return !cell.is_null();

  return std::visit(
      [&](const auto& c) -> boost::json::value {
        using T = std::decay_t<decltype(c)>;
        // The branches are chosen at compile time for each variant, so each may use members that
        // exist only on its own type.
        if constexpr (std::is_same_v<T, Value::Null>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, Value::Text> || std::is_same_v<T, Value::Code> ||
                             std::is_same_v<T, Value::Checked>) {
          return string_value(c.text);
        } else if constexpr (std::is_same_v<T, Value::TimeZone>) {
          return string_value(c.name);
        } else if constexpr (std::is_same_v<T, Value::Integer>) {
          return c.value;
        } else if constexpr (std::is_same_v<T, Value::Duration>) {
          return c.seconds;
        } else if constexpr (std::is_same_v<T, Value::Distance>) {
          return c.millimetres;
        } else if constexpr (std::is_same_v<T, Value::Boolean>) {
          return c.value;
        } else if constexpr (std::is_same_v<T, Value::Amount>) {
          // The scale and fewest decimals here and in the other decimal branches are the same
          // pairs that decimal_form_of holds for these tags. Change both together, or a number's
          // written form will no longer agree with that table.
          return decimal(c.units, 2, 2);
        } else if constexpr (std::is_same_v<T, Value::Price>) {
          // Ten decimals are stored and trailing zeros dropped down to two: 15000000000 units give
          // "1.50".
          return decimal(c.units, 10, 2);
        } else if constexpr (std::is_same_v<T, Value::Quantity>) {
          // With no minimum the point can vanish altogether: 20000000000 units give "2".
          return decimal(c.units, 10, 0);
        } else if constexpr (std::is_same_v<T, Value::Percentage>) {
          // 21125000 units give "21.125", and 21000000 give "21.00".
          return decimal(c.units, 6, 2);
        } else if constexpr (std::is_same_v<T, Value::Temperature>) {
          return decimal(c.units, 2, 2);
        } else if constexpr (std::is_same_v<T, Value::Money>) {
          boost::json::object out;
          out["amount"] = decimal(c.amount, 2, 2);
          out["currency"] = c.currency;
          return out;
        } else if constexpr (std::is_same_v<T, Value::Date>) {
          return string_value(format_date(c.day));
        } else if constexpr (std::is_same_v<T, Value::Timestamp>) {
          return string_value(format_timestamp(c.micros));
        } else if constexpr (std::is_same_v<T, Value::Period>) {
          return string_value(format_period(c.year, c.number));
        } else if constexpr (std::is_same_v<T, Value::Time>) {
          return string_value(format_time(c.seconds));
        } else if constexpr (std::is_same_v<T, Value::Span>) {
          boost::json::object out;
          out["every"] = static_cast<std::int64_t>(c.span.every);
          out["unit"] = time_unit_word(c.span.unit);
          return out;
        } else if constexpr (std::is_same_v<T, Value::SerialNumber>) {
          return string_value(serial_text(c));
        } else if constexpr (std::is_same_v<T, Value::AddressCell>) {
          return render_address_json(c.address());
        } else if constexpr (std::is_same_v<T, Value::SepaMandate>) {
          return render_mandate_json(c.mandate);
        } else if constexpr (std::is_same_v<T, Value::Validity>) {
          boost::json::object out;
          out["from"] = format_date(c.from);
          // A validity without an end has null here, while "from" is always a date.
          out["to"] = date_or_null(c.to);
          return out;
        } else if constexpr (std::is_same_v<T, Value::Channel>) {
          return render_channel_json(c.platform, c.handle);
        } else if constexpr (std::is_same_v<T, Value::Recurrence>) {
          return render_recurrence_json(c.recurrence);
        } else if constexpr (std::is_same_v<T, Value::Password>) {
          // Reached when a Password cell stands under a column type of another kind; the hash is
          // withheld here too.
          return nullptr;
        } else if constexpr (std::is_same_v<T, Value::Secret>) {
          // Likewise for a Secret cell under another type: its presence is told, its content is
          // not.
          return true;
        } else if constexpr (std::is_same_v<T, Value::Enum>) {
          // The index must be below the number of names. With three names, index 3 gives null
          // instead of a read past the end.
          if (c.index >= names.size()) return nullptr;
          return string_value(names[c.index]);
        } else if constexpr (std::is_same_v<T, Value::Reference>) {
          // Only the id is written, since the cell does not say which table it points into.
          return unsigned_number(c.id);
        } else {
          // The last branch takes whatever is left, so the assertion stops the build when a
          // variant is added to Value without a branch of its own.
          static_assert(std::is_same_v<T, Value::AnyReference>);
          boost::json::object out;
          // A table number that the context cannot name gives a null table, but the id is still
          // written.
          const auto table = context.table_by_number(c.table);
          out["table"] = table ? string_value(*table) : boost::json::value(nullptr);
          out["id"] = unsigned_number(c.id);
          return out;
        }
      },
      cell.v);
}

}  // namespace tarnivel

/*
 * Turns one cell into the JSON text in which it is stored, and reads that text back. Writing
 * visits the alternative the cell holds and, for all but Null, wraps its payload in an envelope
 * named after it; reading takes the name first, turns its position into a tag and lets the tag
 * choose how the payload is read. Both directions share the word and key tables, where an entry's
 * position is the number the code works with, so a table and its enum must change together.
 * Failures while reading travel back as JsonResult values, through two macros that return early.
 */
#include "types/stored_json.h"

#include <array>
#include <limits>

// The do-while makes the macro one statement, so it can stand unbraced between if and else. The
// return leaves the nearest function or lambda, which must itself give a std::expected with the
// same error type. A comma outside parentheses, as in a template argument list, would split the
// argument.
#define SJ_TRY(expr)                                                            \
  do {                                                                          \
    auto sj_try_r_ = (expr);                                                    \
    if (!sj_try_r_) return std::unexpected(std::move(sj_try_r_.error()));       \
  } while (0)

// Reads into `lhs` the value of a JsonResult expression, or returns its error.
#define SJ_READ(lhs, expr)                                                      \
  do {                                                                          \
    auto sj_read_r_ = (expr);                                                   \
    if (!sj_read_r_) return std::unexpected(std::move(sj_read_r_.error()));     \
    lhs = std::move(*sj_read_r_);                                               \
  } while (0)

namespace tarnivel {

namespace {

// The position is the TimeUnit's numeric value: writing indexes with the enum and read_word casts
// the index back, so "Month" at 2 becomes static_cast<TimeUnit>(2). Another order would give
// stored cells another meaning.
constexpr std::array<std::string_view, 4> kTimeUnitWords = {"Day", "Week", "Month", "Year"};
// Held to the order of MandateSequence in the same way.
constexpr std::array<std::string_view, 4> kSequenceWords = {"OneOff", "First", "Recurring", "Final"};
// Held to the order of ChannelPlatform; write and read both go by position.
constexpr std::array<std::string_view, 9> kPlatformWords = {
    "Website", "LinkedIn", "Instagram", "Facebook", "X", "TikTok", "YouTube", "WhatsApp", "Other"};

// The position of a key is the index that read_span's callback receives.
constexpr std::array<std::string_view, 2> kSpanKeys = {"every", "unit"};
// "addition" must stay at index 2: read_address marks it as the member that may be missing with
// the bit 1u << 2.
constexpr std::array<std::string_view, 6> kAddressKeys = {"street", "number", "addition",
                                                          "postcode", "city", "country"};
constexpr std::array<std::string_view, 3> kMandateKeys = {"reference", "signed", "sequence"};
// "until" must stay at index 3, which read_recurrence marks as optional with 1u << 3.
constexpr std::array<std::string_view, 4> kRecurrenceKeys = {"every", "unit", "weekdays", "until"};

// The variants' names (value_variant_name), in tag order.
const std::array<std::string_view, Value::kVariantCount> kVariantNames = [] {
  // The array keeps views and not copies, so value_variant_name has to return names that live as
  // long as the program.
  std::array<std::string_view, Value::kVariantCount> names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = value_variant_name(static_cast<Value::Tag>(i));
  return names;
}();

constexpr std::string_view kValueName = "enum Value";
// Used both for the string read and for the message in read_scaled, so that the two name the same
// expectation.
constexpr std::string_view kDecimalExpect = "a string holding a scaled integer";

// ---- writing ----

void write_span(const SpanData& s, JsonWriter& w) {
  w.begin_object();
  w.key("every");
  w.uint64(s.every);
  w.key("unit");
  // The table is indexed without a check; the unit must be one of the four enum values.
  w.string(kTimeUnitWords[static_cast<std::size_t>(s.unit)]);
  w.end_object();
}

// An absent day is written as null and not left out. In a Validity it holds the second place of
// the array, which read_tuple expects to find filled.
void write_optional_day(const std::optional<std::int32_t>& day, JsonWriter& w) {
  if (day) w.int64(*day);
  else w.null();
}

}  // namespace

// The cell must hold an alternative, and its enum fields must lie within their word tables, since
// both are used as array indexes unchecked.
void serialize_value(const Value& value, JsonWriter& w) {
  // Null has to leave before begin_object, as its stored form is a bare string with no envelope
  // around it.
  if (value.is_null()) {
    w.string("Null");
    return;
  }
  w.begin_object();
  // The variant's index is used as the tag, so the alternatives of Value::v must stand in the
  // order of Value::Tag.
  w.key(kVariantNames[value.v.index()]);
  std::visit(
      [&w](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // The lambda is compiled for every alternative, Null too; without this empty branch Null
        // would reach the static_assert at the end.
        if constexpr (std::is_same_v<T, Value::Null>) {
          // handled above
        } else if constexpr (std::is_same_v<T, Value::Text> || std::is_same_v<T, Value::Code> ||
                             std::is_same_v<T, Value::Checked>) {
          w.string(x.text);
        } else if constexpr (std::is_same_v<T, Value::Integer>) {
          w.int64(x.value);
        } else if constexpr (std::is_same_v<T, Value::Boolean>) {
          w.boolean(x.value);
        } else if constexpr (std::is_same_v<T, Value::Amount> || std::is_same_v<T, Value::Price> ||
                             std::is_same_v<T, Value::Quantity> ||
                             std::is_same_v<T, Value::Percentage> ||
                             std::is_same_v<T, Value::Temperature>) {
          // A string, because a 128-bit count may not fit the 64-bit integers that the number
          // reads of this form take. The scale is not written: an amount of -5 units gives "-5".
          w.int128_string(x.units);
        } else if constexpr (std::is_same_v<T, Value::Money>) {
          // Elements of the array forms have no names, so their order here must match the
          // positions read in read_payload.
          w.begin_array();
          w.int128_string(x.amount);
          w.string(x.currency);
          w.end_array();
        } else if constexpr (std::is_same_v<T, Value::Duration>) {
          w.int64(x.seconds);
        } else if constexpr (std::is_same_v<T, Value::Distance>) {
          w.int64(x.millimetres);
        } else if constexpr (std::is_same_v<T, Value::Date>) {
          w.int64(x.day);
        } else if constexpr (std::is_same_v<T, Value::Timestamp>) {
          w.int64(x.micros);
        } else if constexpr (std::is_same_v<T, Value::Period>) {
          w.begin_array();
          w.int64(x.year);
          w.uint64(x.number);
          w.end_array();
        } else if constexpr (std::is_same_v<T, Value::Time>) {
          w.uint64(x.seconds);
        } else if constexpr (std::is_same_v<T, Value::Span>) {
          write_span(x.span, w);
        } else if constexpr (std::is_same_v<T, Value::TimeZone>) {
          w.string(x.name);
        } else if constexpr (std::is_same_v<T, Value::SerialNumber>) {
          w.begin_array();
          w.string(x.series);
          w.uint64(x.number);
          w.uint64(x.width);
          w.end_array();
        } else if constexpr (std::is_same_v<T, Value::AddressCell>) {
          const Address& a = x.address();
          w.begin_object();
          w.key("street");
          w.string(a.street);
          w.key("number");
          w.string(a.number);
          w.key("addition");
          // An absent addition (null) and an empty one ("") are different texts, and read_address
          // keeps them apart.
          if (a.addition) w.string(*a.addition);
          else w.null();
          w.key("postcode");
          w.string(a.postcode);
          w.key("city");
          w.string(a.city);
          w.key("country");
          w.string(a.country);
          w.end_object();
        } else if constexpr (std::is_same_v<T, Value::SepaMandate>) {
          w.begin_object();
          w.key("reference");
          w.string(x.mandate.reference);
          w.key("signed");
          // The stored key is "signed" although the field is signed_on; the reader matches the
          // key.
          w.int64(x.mandate.signed_on);
          w.key("sequence");
          w.string(kSequenceWords[static_cast<std::size_t>(x.mandate.sequence)]);
          w.end_object();
        } else if constexpr (std::is_same_v<T, Value::Validity>) {
          w.begin_array();
          w.int64(x.from);
          write_optional_day(x.to, w);
          w.end_array();
        } else if constexpr (std::is_same_v<T, Value::Channel>) {
          w.begin_array();
          w.string(kPlatformWords[static_cast<std::size_t>(x.platform)]);
          w.string(x.handle);
          w.end_array();
        } else if constexpr (std::is_same_v<T, Value::Recurrence>) {
          const RecurrenceData& r = x.recurrence;
          w.begin_object();
          w.key("every");
          w.uint64(r.every);
          w.key("unit");
          w.string(kTimeUnitWords[static_cast<std::size_t>(r.unit)]);
          w.key("weekdays");
          // The weekdays are written as the plain number held in the field, not as a list of
          // words.
          w.uint64(r.weekdays);
          w.key("until");
          write_optional_day(r.until, w);
          w.end_object();
        } else if constexpr (std::is_same_v<T, Value::Password>) {
          w.string(x.phc);
        } else if constexpr (std::is_same_v<T, Value::Secret>) {
          w.string(x.sealed);
        } else if constexpr (std::is_same_v<T, Value::Enum>) {
          // Only the index is stored, so the text has a meaning only together with the column's
          // own list of choices.
          w.uint64(x.index);
        } else if constexpr (std::is_same_v<T, Value::Reference>) {
          w.uint64(x.id);
        } else if constexpr (std::is_same_v<T, Value::AnyReference>) {
          w.begin_array();
          w.uint64(x.table);
          w.uint64(x.id);
          w.end_array();
        } else {
          // The condition depends on T, so it fails only when an alternative without a branch is
          // compiled. Adding a variant without giving it a stored form thus stops the build.
          static_assert(sizeof(T) == 0, "every variant has a stored form");
        }
      },
      value.v);
  w.end_object();
}

// ---- reading ----

namespace {

// An optional "+" or "-" and one or more ASCII digits, within the signed 128-bit range.
std::optional<i128> parse_scaled(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // Refuses the empty string as well as a sign with nothing after it.
  if (i == s.size()) return std::nullopt;
  // The negative side reaches one further than the positive: 2^127 against 2^127 - 1.
  const u128 limit = negative ? u128(1) << 127 : (u128(1) << 127) - 1;
  u128 mag = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so that mag never passes the limit. With a limit of 127 and digit
    // 8, (127 - 8) / 10 is 11, so 12 is refused because it would give 128; with digit 7 the
    // quotient is 12, and 127 is accepted.
    if (mag > (limit - d) / 10) return std::nullopt;
    mag = mag * 10 + d;
  }
  // The magnitude 2^127 has no positive i128, so casting and negating it cannot work; the least
  // value is returned directly.
  if (negative) return mag == (u128(1) << 127) ? std::numeric_limits<i128>::min() : -static_cast<i128>(mag);
  return static_cast<i128>(mag);
}

JsonResult<i128> read_scaled(JsonReader& r) {
  (void)r.peek();
  // Taken before the string is consumed, so that the error for bad digits points to the string and
  // not behind it.
  std::size_t at = r.offset();
  std::string_view text;
  SJ_READ(text, r.read_string_view(kDecimalExpect));
  auto v = parse_scaled(text);
  if (!v) {
    std::string m = "invalid value: string ";
    append_json_string(m, text);
    m += ", expected ";
    m += kDecimalExpect;
    return std::unexpected(r.error_at(at, std::move(m)));
  }
  return *v;
}

JsonResult<std::optional<std::int32_t>> read_optional_day(JsonReader& r) {
  bool null = false;
  // The null test must come first: it answers false for a number and leaves it to be read by
  // read_i32.
  SJ_READ(null, r.try_read_null());
  if (null) return std::optional<std::int32_t>();
  std::int32_t day = 0;
  SJ_READ(day, r.read_i32());
  return std::optional<std::int32_t>(day);
}

// Gives the position of the word found as the enum value. That holds only while the table lists
// the enum's values in order from 0.
template <class E, std::size_t N>
JsonResult<E> read_word(JsonReader& r, std::string_view name, const std::array<std::string_view, N>& words) {
  std::size_t i = 0;
  SJ_READ(i, read_unit_variant(r, name, words));
  return static_cast<E>(i);
}

JsonResult<SpanData> read_span(JsonReader& r) {
  SpanData s;
  // The callback is called with the index of the key found, so members may come in any order. The
  // mask 0 says that neither may be missing.
  SJ_TRY(read_struct(r, "struct Span", kSpanKeys, 0, [&](std::size_t i) -> JsonResult<void> {
    if (i == 0) SJ_READ(s.every, r.read_u16());
    else SJ_READ(s.unit, read_word<TimeUnit>(r, "enum TimeUnit", kTimeUnitWords));
    return {};
  }));
  return s;
}

JsonResult<Address> read_address(JsonReader& r) {
  Address a;
  // Bit 2 lets "addition" be missing; then the callback is not called for it and the optional
  // stays empty, the same result as null.
  SJ_TRY(read_struct(r, "struct Address", kAddressKeys, 1u << 2, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: SJ_READ(a.street, r.read_string()); break;
      case 1: SJ_READ(a.number, r.read_string()); break;
      case 2: {
        bool null = false;
        SJ_READ(null, r.try_read_null());
        if (null) a.addition.reset();
        else SJ_READ(a.addition, r.read_string());
        break;
      }
      case 3: SJ_READ(a.postcode, r.read_string()); break;
      case 4: SJ_READ(a.city, r.read_string()); break;
      default: SJ_READ(a.country, r.read_string()); break;
    }
    return {};
  }));
  return a;
}

JsonResult<SepaMandateData> read_mandate(JsonReader& r) {
  SepaMandateData m;
  SJ_TRY(read_struct(r, "struct SepaMandate", kMandateKeys, 0, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: SJ_READ(m.reference, r.read_string()); break;
      case 1: SJ_READ(m.signed_on, r.read_i32()); break;
      // The default stands for index 2, the last key; the callback's index runs only over the key
      // table.
      default: SJ_READ(m.sequence, read_word<MandateSequence>(r, "enum MandateSequence", kSequenceWords)); break;
    }
    return {};
  }));
  return m;
}

JsonResult<RecurrenceData> read_recurrence(JsonReader& r) {
  RecurrenceData d;
  // Bit 3 lets "until" be missing, which leaves the recurrence without an end day, as null does.
  SJ_TRY(read_struct(r, "struct Recurrence", kRecurrenceKeys, 1u << 3, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: SJ_READ(d.every, r.read_u16()); break;
      case 1: SJ_READ(d.unit, read_word<TimeUnit>(r, "enum TimeUnit", kTimeUnitWords)); break;
      case 2: SJ_READ(d.weekdays, r.read_u8()); break;
      default: SJ_READ(d.until, read_optional_day(r)); break;
    }
    return {};
  }));
  return d;
}

// Reads what follows the variant's name and builds the matching alternative. The switch has no
// default, so a compiler can warn when a new tag has no case. Only shape and width are checked
// here; rules of the column are not, as no column type is at hand.
JsonResult<Value> read_payload(JsonReader& r, Value::Tag tag) {
  using T = Value::Tag;
  switch (tag) {
    case T::Null:
      // Reached for the long form {"Null":null}; the bare string is settled in deserialize_value.
      SJ_TRY(r.read_null("unit variant"));
      return Value(Value::Null{});
    case T::Text: {
      Value::Text x;
      SJ_READ(x.text, r.read_string());
      return Value(std::move(x));
    }
    case T::Code: {
      Value::Code x;
      SJ_READ(x.text, r.read_string());
      return Value(std::move(x));
    }
    case T::Checked: {
      Value::Checked x;
      SJ_READ(x.text, r.read_string());
      return Value(std::move(x));
    }
    case T::Integer: {
      Value::Integer x;
      SJ_READ(x.value, r.read_i64());
      return Value(x);
    }
    case T::Boolean: {
      Value::Boolean x;
      SJ_READ(x.value, r.read_bool());
      return Value(x);
    }
    case T::Amount: {
      Value::Amount x;
      // The five decimal variants share read_scaled and differ only in the type they fill.
      SJ_READ(x.units, read_scaled(r));
      return Value(x);
    }
    case T::Price: {
      Value::Price x;
      SJ_READ(x.units, read_scaled(r));
      return Value(x);
    }
    case T::Quantity: {
      Value::Quantity x;
      SJ_READ(x.units, read_scaled(r));
      return Value(x);
    }
    case T::Percentage: {
      Value::Percentage x;
      SJ_READ(x.units, read_scaled(r));
      return Value(x);
    }
    case T::Temperature: {
      Value::Temperature x;
      SJ_READ(x.units, read_scaled(r));
      return Value(x);
    }
    case T::Money: {
      Value::Money x;
      // The callback runs once for each position, 0 then 1, and an error inside it ends the whole
      // read through SJ_TRY.
      SJ_TRY(read_tuple(r, "tuple variant Value::Money", 2, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0) SJ_READ(x.amount, read_scaled(r));
        else SJ_READ(x.currency, r.read_string());
        return {};
      }));
      return Value(std::move(x));
    }
    case T::Duration: {
      Value::Duration x;
      SJ_READ(x.seconds, r.read_i64());
      return Value(x);
    }
    case T::Distance: {
      Value::Distance x;
      SJ_READ(x.millimetres, r.read_i64());
      return Value(x);
    }
    case T::Date: {
      Value::Date x;
      SJ_READ(x.day, r.read_i32());
      return Value(x);
    }
    case T::Timestamp: {
      Value::Timestamp x;
      SJ_READ(x.micros, r.read_i64());
      return Value(x);
    }
    case T::Period: {
      Value::Period x;
      // The widths are the only bound: a number of 200 is accepted for the u8, while 256 is
      // refused.
      SJ_TRY(read_tuple(r, "tuple variant Value::Period", 2, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0) SJ_READ(x.year, r.read_i16());
        else SJ_READ(x.number, r.read_u8());
        return {};
      }));
      return Value(x);
    }
    case T::Time: {
      Value::Time x;
      // Read as any u32; a value of 86400 or more is not refused here.
      SJ_READ(x.seconds, r.read_u32());
      return Value(x);
    }
    case T::Span: {
      Value::Span x;
      SJ_READ(x.span, read_span(r));
      return Value(x);
    }
    case T::TimeZone: {
      Value::TimeZone x;
      SJ_READ(x.name, r.read_string());
      return Value(std::move(x));
    }
    case T::SerialNumber: {
      Value::SerialNumber x;
      SJ_TRY(read_tuple(r, "tuple variant Value::SerialNumber", 3, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0) SJ_READ(x.series, r.read_string());
        else if (i == 1) SJ_READ(x.number, r.read_u64());
        else SJ_READ(x.width, r.read_u8());
        return {};
      }));
      return Value(std::move(x));
    }
    case T::Address: {
      Address a;
      SJ_READ(a, read_address(r));
      return Value(Value::AddressCell{std::move(a)});
    }
    case T::SepaMandate: {
      Value::SepaMandate x;
      SJ_READ(x.mandate, read_mandate(r));
      return Value(std::move(x));
    }
    case T::Validity: {
      Value::Validity x;
      SJ_TRY(read_tuple(r, "tuple variant Value::Validity", 2, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0) SJ_READ(x.from, r.read_i32());
        else SJ_READ(x.to, read_optional_day(r));
        return {};
      }));
      return Value(x);
    }
    case T::Channel: {
      Value::Channel x;
      SJ_TRY(read_tuple(r, "tuple variant Value::Channel", 2, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0) SJ_READ(x.platform, read_word<ChannelPlatform>(r, "enum ChannelPlatform", kPlatformWords));
        else SJ_READ(x.handle, r.read_string());
        return {};
      }));
      return Value(std::move(x));
    }
    case T::Recurrence: {
      Value::Recurrence x;
      SJ_READ(x.recurrence, read_recurrence(r));
      return Value(x);
    }
    case T::Password: {
      Value::Password x;
      SJ_READ(x.phc, r.read_string());
      return Value(std::move(x));
    }
    case T::Secret: {
      Value::Secret x;
      SJ_READ(x.sealed, r.read_string());
      return Value(std::move(x));
    }
    case T::Enum: {
      Value::Enum x;
      SJ_READ(x.index, r.read_u16());
      return Value(x);
    }
    case T::Reference: {
      Value::Reference x;
      SJ_READ(x.id, r.read_u64());
      return Value(x);
    }
    case T::AnyReference: {
      Value::AnyReference x;
      SJ_TRY(read_tuple(r, "tuple variant Value::AnyReference", 2, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0) SJ_READ(x.table, r.read_u32());
        else SJ_READ(x.id, r.read_u64());
        return {};
      }));
      return Value(x);
    }
  }
  return std::unexpected(r.error("unknown variant"));  // not reached: every tag is handled
}

}  // namespace

// The three steps depend on their order: begin_variant opens the envelope and gives the index,
// read_payload consumes the value, end_variant closes the object. A bare string has no object to
// close and returns before the last two.
JsonResult<Value> deserialize_value(JsonReader& r) {
  (void)r.peek();
  // Kept for the error below, which is found only after the name has been consumed.
  const std::size_t at = r.offset();
  JsonVariant head;
  SJ_READ(head, begin_variant(r, kValueName, kVariantNames));
  if (!head.has_payload) {
    // Relies on Null being the first tag and so the first of kVariantNames.
    if (head.index == 0) return Value(Value::Null{});
    // Every variant but Null carries a payload.
    std::string m = "invalid type: unit variant, expected the payload of `";
    m += kVariantNames[head.index];
    m += '`';
    return std::unexpected(r.error_at(at, std::move(m)));
  }
  Value v;
  // The cast is valid because the index is a position in kVariantNames, which is built in tag
  // order.
  SJ_READ(v, read_payload(r, static_cast<Value::Tag>(head.index)));
  SJ_TRY(end_variant(r, kValueName));
  return v;
}

}  // namespace tarnivel

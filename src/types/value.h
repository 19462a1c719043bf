// types holds the values every layer shares: cells (this file), column types and their
// checks, decimals with checked arithmetic, times, identifiers, index keys, search text,
// JSON reading and writing, the stored and client JSON forms, and API errors. Invariant:
// it depends on no other layer, and the encodings defined here (the order of Value's
// variants, the stored JSON form) are part of the log and page file: they never change.
//
// The typed content of one cell.
//
// A Value is a tagged union of 31 variants. The order of the alternatives is part of
// every encoding: it is the tag byte of the row codec and the order of the variant
// names of the stored JSON form. Never reorder them.
//
//   #  variant       payload
//   0  Null          -
//   1  Text          UTF-8 text
//   2  Code          UTF-8 text without control characters
//   3  Checked       UTF-8 text in the form its identifier check returns (kind is the column's)
//   4  Integer       int64
//   5  Boolean       bool (one byte, 0 or 1)
//   6  Amount        int128, scale 2
//   7  Price         int128, scale 10
//   8  Quantity      int128, scale 10
//   9  Percentage    int128, scale 6 (a fraction: 0.21 is 21 %)
//  10  Temperature   int128, scale 2, degrees Celsius
//  11  Money         amount int128 scale 2, currency text
//  12  Duration      int64 seconds
//  13  Distance      int64 millimetres
//  14  Date          int32 days since 1970-01-01
//  15  Timestamp     int64 microseconds since 1970-01-01T00:00:00Z
//  16  Period        year int16, number uint8 (1-99; months 1-12)
//  17  Time          uint32 seconds since midnight (0-86399)
//  18  Span          every uint16, unit TimeUnit
//  19  TimeZone      IANA zone name
//  20  SerialNumber  series text, number uint64, width uint8
//  21  Address       street, number, addition?, postcode, city, country
//  22  SepaMandate   reference, signed (day), sequence
//  23  Validity      from (day), to? (day)
//  24  Channel       platform, handle
//  25  Recurrence    every uint16, unit, weekdays (bit d-1 = weekday d, Monday 1), until? (day)
//  26  Password      PHC string of the password's hash
//  27  Secret        sealed text
//  28  Enum          uint16 position in the column's value names
//  29  Reference     uint64 row id in the column's table
//  30  AnyReference  table uint32, id uint64
//
// Cells have equality only; where cells are ordered their index keys are compared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tarnivel {

using i128 = __int128;
using u128 = unsigned __int128;

enum class TimeUnit : std::uint8_t { Day, Week, Month, Year };
enum class MandateSequence : std::uint8_t { OneOff, First, Recurring, Final };
enum class ChannelPlatform : std::uint8_t {
  Website, LinkedIn, Instagram, Facebook, X, TikTok, YouTube, WhatsApp, Other
};

struct Address {
  std::string street;
  std::string number;
  std::optional<std::string> addition;  // absent differs from empty
  std::string postcode;
  std::string city;
  std::string country;
  bool operator==(const Address&) const = default;
};

struct SepaMandateData {
  std::string reference;
  std::int32_t signed_on = 0;  // day number
  MandateSequence sequence = MandateSequence::OneOff;
  bool operator==(const SepaMandateData&) const = default;
};

struct RecurrenceData {
  std::uint16_t every = 0;
  TimeUnit unit = TimeUnit::Day;
  std::uint8_t weekdays = 0;
  std::optional<std::int32_t> until;  // day number
  bool operator==(const RecurrenceData&) const = default;
};

struct SpanData {
  std::uint16_t every = 0;
  TimeUnit unit = TimeUnit::Day;
  bool operator==(const SpanData&) const = default;
};

struct Value {
  struct Null { bool operator==(const Null&) const = default; };
  struct Text { std::string text; bool operator==(const Text&) const = default; };
  struct Code { std::string text; bool operator==(const Code&) const = default; };
  struct Checked { std::string text; bool operator==(const Checked&) const = default; };
  struct Integer { std::int64_t value = 0; bool operator==(const Integer&) const = default; };
  struct Boolean { bool value = false; bool operator==(const Boolean&) const = default; };
  struct Amount { i128 units = 0; bool operator==(const Amount&) const = default; };
  struct Price { i128 units = 0; bool operator==(const Price&) const = default; };
  struct Quantity { i128 units = 0; bool operator==(const Quantity&) const = default; };
  struct Percentage { i128 units = 0; bool operator==(const Percentage&) const = default; };
  struct Temperature { i128 units = 0; bool operator==(const Temperature&) const = default; };
  struct Money {
    i128 amount = 0;  // scale 2
    std::string currency;
    bool operator==(const Money&) const = default;
  };
  struct Duration { std::int64_t seconds = 0; bool operator==(const Duration&) const = default; };
  struct Distance { std::int64_t millimetres = 0; bool operator==(const Distance&) const = default; };
  struct Date { std::int32_t day = 0; bool operator==(const Date&) const = default; };
  struct Timestamp { std::int64_t micros = 0; bool operator==(const Timestamp&) const = default; };
  struct Period {
    std::int16_t year = 0;
    std::uint8_t number = 0;
    bool operator==(const Period&) const = default;
  };
  struct Time { std::uint32_t seconds = 0; bool operator==(const Time&) const = default; };
  struct Span { SpanData span; bool operator==(const Span&) const = default; };
  struct TimeZone { std::string name; bool operator==(const TimeZone&) const = default; };
  struct SerialNumber {
    std::string series;
    std::uint64_t number = 0;
    std::uint8_t width = 0;
    bool operator==(const SerialNumber&) const = default;
  };
  // An address is six texts. It is kept apart, shared by the copies of a cell (it never
  // changes once made), so that it does not make every cell of every row as large as
  // itself.
  struct AddressCell {
    AddressCell() = default;
    AddressCell(tarnivel::Address a) : held_(std::make_shared<const tarnivel::Address>(std::move(a))) {}
    const tarnivel::Address& address() const { return held_ ? *held_ : none(); }
    bool operator==(const AddressCell& o) const { return address() == o.address(); }

   private:
    static const tarnivel::Address& none() {
      static const tarnivel::Address empty;
      return empty;
    }
    std::shared_ptr<const tarnivel::Address> held_;
  };
  struct SepaMandate { SepaMandateData mandate; bool operator==(const SepaMandate&) const = default; };
  struct Validity {
    std::int32_t from = 0;
    std::optional<std::int32_t> to;
    bool operator==(const Validity&) const = default;
  };
  struct Channel {
    ChannelPlatform platform = ChannelPlatform::Website;
    std::string handle;
    bool operator==(const Channel&) const = default;
  };
  struct Recurrence { RecurrenceData recurrence; bool operator==(const Recurrence&) const = default; };
  struct Password { std::string phc; bool operator==(const Password&) const = default; };
  struct Secret { std::string sealed; bool operator==(const Secret&) const = default; };
  struct Enum { std::uint16_t index = 0; bool operator==(const Enum&) const = default; };
  struct Reference { std::uint64_t id = 0; bool operator==(const Reference&) const = default; };
  struct AnyReference {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    bool operator==(const AnyReference&) const = default;
  };

  // Alternatives in tag order; index() is the tag.
  using Variant = std::variant<Null, Text, Code, Checked, Integer, Boolean, Amount, Price,
                               Quantity, Percentage, Temperature, Money, Duration, Distance,
                               Date, Timestamp, Period, Time, Span, TimeZone, SerialNumber,
                               AddressCell, SepaMandate, Validity, Channel, Recurrence,
                               Password, Secret, Enum, Reference, AnyReference>;

  enum class Tag : std::uint8_t {
    Null, Text, Code, Checked, Integer, Boolean, Amount, Price, Quantity, Percentage,
    Temperature, Money, Duration, Distance, Date, Timestamp, Period, Time, Span, TimeZone,
    SerialNumber, Address, SepaMandate, Validity, Channel, Recurrence, Password, Secret,
    Enum, Reference, AnyReference
  };
  static constexpr std::size_t kVariantCount = 31;

  Variant v;

  Value() = default;
  template <class T>
    requires std::is_constructible_v<Variant, T&&> &&
             (!std::is_same_v<std::remove_cvref_t<T>, Value>)
  Value(T&& x) : v(std::forward<T>(x)) {}

  Tag tag() const { return static_cast<Tag>(v.index()); }
  bool is_null() const { return v.index() == 0; }
  template <class T> bool is() const { return std::holds_alternative<T>(v); }
  template <class T> const T* get_if() const { return std::get_if<T>(&v); }
  template <class T> T* get_if() { return std::get_if<T>(&v); }
  template <class T> const T& get() const { return std::get<T>(v); }

  bool operator==(const Value& o) const = default;
};

static_assert(std::variant_size_v<Value::Variant> == Value::kVariantCount);

// The variant names, in tag order ("Null", "Text", ... "AnyReference").
const char* value_variant_name(Value::Tag tag);

// A deep copy; a cell owns its payload outright, so a copy shares nothing.
inline Value clone_value(const Value& v) { return v; }
inline std::optional<Value> clone_value_or_none(const std::optional<Value>& v) { return v; }

// Same variant and equal payload; texts byte for byte, decimals by scaled integer.
inline bool are_values_equal(const Value& a, const Value& b) { return a == b; }
inline bool are_addresses_equal(const Address& a, const Address& b) { return a == b; }

// True only for the Boolean true.
inline bool is_true(const Value& cell) {
  const auto* flag = cell.get_if<Value::Boolean>();
  return flag != nullptr && flag->value;
}

// A reference to row `id`, or null when there is none.
inline Value reference_or_null(std::optional<std::uint64_t> id) {
  return id ? Value(Value::Reference{*id}) : Value();
}

}  // namespace tarnivel

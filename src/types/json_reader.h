// A streaming pull reader of JSON over bytes held in memory; no document tree is built.
//
// The caller walks the input value by value: peek() tells the kind of the next value,
// the read_* calls consume one value of the expected kind, begin_object()/next_key() and
// begin_array()/next_element() walk containers, skip_value() passes over any value and
// reports the exact bytes [begin, end) it took in the input.
//
// Accepted text is RFC 8259 JSON: whitespace (space, tab, line feed, carriage return)
// between tokens; numbers -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; strings with the
// escapes \" \\ \/ \b \f \n \r \t \uXXXX (surrogate pairs combined; a lone surrogate is
// refused) and no raw byte below 0x20. Containers nest at most kMaxDepth deep.
//
// Two kinds of input: JsonInput::Bytes checks that every string holds valid UTF-8
// (raw bytes from a file); JsonInput::Text trusts text already known to be UTF-8. For
// valid UTF-8 both accept exactly the same JSON and give the same results.
//
// Every failure is a JsonError: a message in serde-like wording ("missing field `name`",
// "invalid type: string \"x\", expected struct Table", "invalid length 3, expected
// struct Table with 5 elements", "invalid value: integer `256`, expected u8") with the
// byte offset, line and column where it was found. Nothing is consumed reliably after a
// failure: a reader that failed is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarnivel {

// "line L column C" (both from 1, the column in bytes) of a byte offset in a text.
std::string json_position_text(std::string_view text, std::size_t offset);

enum class JsonKind : std::uint8_t { Null, Boolean, Number, String, Array, Object };
enum class JsonInput : std::uint8_t { Bytes, Text };

struct JsonError {
  std::string message;
  std::size_t offset = 0;  // byte offset in the input
  std::size_t line = 1;    // from 1
  std::size_t column = 1;  // from 1, in bytes
  // message + " at line L column C"
  std::string to_string() const;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

// The bytes one value takes in the input: [begin, end).
struct JsonSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
  bool operator==(const JsonSpan&) const = default;
};

// A non-owning reference to a callable, for the shape helpers below.
template <class Sig>
class JsonFn;
template <class R, class... A>
class JsonFn<R(A...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, JsonFn> && std::is_invocable_r_v<R, F&, A...>)
  JsonFn(F&& f)  // NOLINT: implicit on purpose, so that lambdas pass straight in
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return std::invoke(*static_cast<std::remove_reference_t<F>*>(o), std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

class JsonReader {
 public:
  static constexpr std::size_t kMaxDepth = 128;

  explicit JsonReader(std::string_view input, JsonInput kind = JsonInput::Bytes)
      : in_(input), kind_(kind) {}
  explicit JsonReader(std::span<const std::uint8_t> bytes, JsonInput kind = JsonInput::Bytes)
      : JsonReader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kind) {}

  std::string_view input() const { return in_; }
  JsonInput input_kind() const { return kind_; }
  // The offset of the next unread byte (after peek(): the first byte of the next value).
  std::size_t offset() const { return pos_; }

  // Skips whitespace and tells the kind of the next value without consuming it.
  // Fails at the end of the input ("EOF while parsing a value") and on a byte that
  // starts no value ("expected value").
  JsonResult<JsonKind> peek();
  void skip_whitespace();
  // Skips whitespace; true when nothing else remains.
  bool at_end();
  // Only whitespace may remain; anything else fails with "trailing characters".
  JsonResult<void> finish();

  // Objects: begin_object() consumes "{"; each next_key() gives the next member's key
  // (the reader then stands before its value, which the caller must read or skip), or
  // none after consuming the closing "}". The key's view lives until the next call.
  JsonResult<void> begin_object(std::string_view expecting = "a map");
  JsonResult<std::optional<std::string_view>> next_key();
  // Arrays: begin_array() consumes "["; next_element() is true when an element follows
  // (read or skip it next), false after consuming the closing "]".
  JsonResult<void> begin_array(std::string_view expecting = "a sequence");
  JsonResult<bool> next_element();

  // Scalars. `expecting` names what the caller wanted, for the error message.
  JsonResult<std::string> read_string(std::string_view expecting = "a string");
  // The decoded string; the view lives until the next call on this reader.
  JsonResult<std::string_view> read_string_view(std::string_view expecting = "a string");
  JsonResult<bool> read_bool(std::string_view expecting = "a boolean");
  JsonResult<void> read_null(std::string_view expecting = "null");
  // Consumes a null and gives true; gives false and consumes nothing for any other value.
  JsonResult<bool> try_read_null();

  // Integers: a number without fraction or exponent that fits the type. A fraction or
  // exponent fails with "invalid type: floating point `3.0`, expected u8", a value out of
  // range with "invalid value: integer `256`, expected u8".
  JsonResult<std::int64_t> read_i64(std::string_view expecting = "i64");
  JsonResult<std::int32_t> read_i32(std::string_view expecting = "i32");
  JsonResult<std::int16_t> read_i16(std::string_view expecting = "i16");
  JsonResult<std::uint64_t> read_u64(std::string_view expecting = "u64");
  JsonResult<std::uint32_t> read_u32(std::string_view expecting = "u32");
  JsonResult<std::uint16_t> read_u16(std::string_view expecting = "u16");
  JsonResult<std::uint8_t> read_u8(std::string_view expecting = "u8");
  // Any number: its text as it stands in the input (checked against the grammar).
  JsonResult<std::string_view> read_number_text(std::string_view expecting = "a number");

  // Consumes one value of any kind (strings checked as for reading) and gives its bytes.
  JsonResult<JsonSpan> skip_value();

  // Errors at the current offset, or at a given one.
  JsonError error(std::string message) const { return error_at(pos_, std::move(message)); }
  JsonError error_at(std::size_t offset, std::string message) const;
  // "invalid type: <the next value>, expected <expecting>", positioned at that value.
  // Reading the value to describe it may itself fail; that failure is given instead.
  JsonError invalid_type(std::string_view expecting);
  // "invalid value: <unexpected>, expected <expecting>" at the current offset.
  JsonError invalid_value(std::string_view unexpected, std::string_view expecting) const;

 private:
  JsonResult<void> scan_string(bool want_text, std::string_view* text);
  JsonResult<void> scan_number(bool* integral);
  JsonResult<void> expect_literal(std::string_view word);
  JsonResult<void> skip_at(std::size_t depth);
  JsonResult<void> push(bool object);
  template <class T>
  JsonResult<T> read_integer(std::string_view expecting);

  std::string_view in_;
  std::size_t pos_ = 0;
  JsonInput kind_;
  // Open containers: bit 0 set while the container has had no element yet, bit 1 for objects.
  std::vector<std::uint8_t> stack_;
  std::string scratch_;  // decoded strings that held escapes
};

// ---- Shape helpers (serde-like records) ----

// Reads a record given either as an object of its fields by key or as an array of its
// field values in field order.
//   name: what it is, such as "struct Table"; errors say "expected struct Table" for a
//         value of another kind and "expected struct Table with 5 elements" for an array
//         of another length.
//   keys: the fields' keys in field order (at most 64).
//   optional: bit i set when field i may be missing from the object form (its reader is
//         then not called; the caller's default stands). The array form always needs all.
//   read_field(i): reads field i's value; the reader stands before it.
// The object form skips unknown keys with their values and refuses a key given twice
// ("duplicate field `name`") and a missing field ("missing field `name`", the first
// missing in field order).
JsonResult<void> read_struct(JsonReader& r, std::string_view name,
                             std::span<const std::string_view> keys, std::uint64_t optional,
                             JsonFn<JsonResult<void>(std::size_t)> read_field);

// Reads an array of exactly `count` elements; read_element(i) reads element i. A value
// of another kind fails as "expected <name>", another length as
// "invalid length n, expected <name> with <count> elements".
JsonResult<void> read_tuple(JsonReader& r, std::string_view name, std::size_t count,
                            JsonFn<JsonResult<void>(std::size_t)> read_element);

// The head of an enumeration value (serde's externally tagged form): either a bare
// string naming a variant (has_payload false) or an object whose one key names a variant
// (has_payload true: the reader stands before the variant's value; read it, then call
// end_variant). An unknown name fails as "unknown variant `x`, expected one of `A`, `B`".
struct JsonVariant {
  std::size_t index = 0;
  bool has_payload = false;
};
JsonResult<JsonVariant> begin_variant(JsonReader& r, std::string_view name,
                                      std::span<const std::string_view> variants);
// After a variant's value: the object must close; a second key fails.
JsonResult<void> end_variant(JsonReader& r, std::string_view name);
// A variant without data: the bare word, or an object with the word as its only key and
// null as its value. Gives the variant's index.
JsonResult<std::size_t> read_unit_variant(JsonReader& r, std::string_view name,
                                          std::span<const std::string_view> variants);

// The serde wording of an unknown variant: "unknown variant `x`, expected one of `A`, `B`"
// ("expected `A`" for one, "expected `A` or `B`" for two).
std::string unknown_variant_message(std::string_view given, std::span<const std::string_view> variants);

}  // namespace tarnivel

// Compact JSON appended to a byte buffer, byte for byte the same for the same calls.
//
// Output form: no whitespace anywhere; commas and colons are placed by the writer.
// Strings: '"' and '\' get a reverse solidus; backspace, tab, line feed, form feed and
// carriage return are written \b \t \n \f \r; every other byte below 0x20 is written
// \u00XX with lowercase hexadecimal digits; every other byte (the solidus, DEL and all
// non-ASCII UTF-8 bytes included) is written as it is. The writer does not validate
// UTF-8: callers hand it texts that are already UTF-8.
//
// The writer never fails. It does not check that the calls form one valid JSON value;
// that is the caller's business (a key outside an object, an unbalanced end, ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "types/value.h"  // i128

namespace tarnivel {

// Appends `text` as a JSON string (with quotes) using the escapes above.
void append_json_string(std::string& out, std::string_view text);
// Appends the decimal digits of `v`: "-" before a negative value, no "+", no leading zeros.
void append_i128(std::string& out, i128 v);
void append_i64(std::string& out, std::int64_t v);
void append_u64(std::string& out, std::uint64_t v);

class JsonWriter {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit JsonWriter(std::string& out) : out_(&out) {}

  std::string& buffer() { return *out_; }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // A member's key; the member's value follows with the next value call.
  void key(std::string_view name);

  void string(std::string_view text);
  void int64(std::int64_t v);
  void uint64(std::uint64_t v);
  // Decimal digits of a 128-bit integer as a JSON number (no quotes).
  void int128(i128 v);
  // Decimal digits of a 128-bit integer inside a JSON string: "-1250".
  void int128_string(i128 v);
  // The shortest text that reads back as the same double; null when not finite.
  void number(double v);
  void boolean(bool v);
  void null();
  // A value that is already serialised JSON, appended as it stands.
  void raw(std::string_view json);

 private:
  void before_value() {
    if (need_comma_) out_->push_back(',');
  }

  std::string* out_;
  // True when the next value or key in the current container needs a comma before it.
  // begin_* and key() clear it; every complete value (end_* included) sets it.
  bool need_comma_ = false;
};

// Writes a Boost.JSON value compactly with the escapes above, object members in their
// stored (insertion) order; doubles as JsonWriter::number writes them. Callers include
// <boost/json.hpp> themselves.
void write_json_value(JsonWriter& out, const boost::json::value& value);

}  // namespace tarnivel

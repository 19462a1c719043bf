/*
 * Turns cells into byte strings whose plain byte order is the order of the cells, and reads
 * fixed-width cells back. append_index_key writes the marker and hands the payload to
 * PayloadWriter, which sends texts through encode_key_text and numbers through the big-endian
 * writers. take_index_key_cell reverses this from the front of a key. Writer and reader share no
 * description of the layout, so a change of width or sign handling in one must be made in the
 * other.
 */
#include "types/index_key.h"

#include <cstdint>
#include <type_traits>

#include "types/search_text.h"

namespace tarnivel {
namespace {

// Writes the highest byte first: the 16-bit value 0x0102 gives 01 02, with shifts 8 and 0. The
// type u128 is named apart in the assertion because the standard trait need not count it as
// unsigned.
template <class U>
void put_big_endian(U value, std::string& out) {
  static_assert(std::is_unsigned_v<U> || std::is_same_v<U, u128>);
  // The shift is a signed int because the loop ends when it drops below zero, at -8.
  for (int shift = static_cast<int>(sizeof(U) * 8) - 8; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> shift)));
}

// Inverting the sign bit moves the negative numbers below the others: -1 becomes 7F FF ... FF, 0
// becomes 80 00 ... 00 and 1 becomes 80 00 ... 01.
void put_flipped(std::int64_t v, std::string& out) {
  put_big_endian(static_cast<std::uint64_t>(v) ^ (std::uint64_t(1) << 63), out);
}
void put_flipped(std::int32_t v, std::string& out) {
  put_big_endian(static_cast<std::uint32_t>(v) ^ (std::uint32_t(1) << 31), out);
}
void put_flipped(std::int16_t v, std::string& out) {
  // The xor widens its operands, so the outer cast is what makes put_big_endian write two bytes
  // instead of four.
  put_big_endian(static_cast<std::uint16_t>(static_cast<std::uint16_t>(v) ^ 0x8000u), out);
}
void put_flipped(i128 v, std::string& out) {
  put_big_endian(static_cast<u128>(v) ^ (u128(1) << 127), out);
}
void put_byte(std::uint8_t b, std::string& out) { out.push_back(static_cast<char>(b)); }

// Writes the bytes after the marker for each variant. There is no catch-all overload, so a variant
// added to Value needs its own here before std::visit compiles.
struct PayloadWriter {
  std::string& out;

  void operator()(const Value::Null&) const {}
  void operator()(const Value::Text& x) const { encode_key_text(x.text, out); }
  void operator()(const Value::Code& x) const { encode_key_text(x.text, out); }
  void operator()(const Value::Checked& x) const { encode_key_text(x.text, out); }
  void operator()(const Value::Integer& x) const { put_flipped(x.value, out); }
  void operator()(const Value::Boolean& x) const { put_byte(x.value ? 1 : 0, out); }
  void operator()(const Value::Amount& x) const { put_flipped(x.units, out); }
  void operator()(const Value::Price& x) const { put_flipped(x.units, out); }
  void operator()(const Value::Quantity& x) const { put_flipped(x.units, out); }
  void operator()(const Value::Percentage& x) const { put_flipped(x.units, out); }
  void operator()(const Value::Temperature& x) const { put_flipped(x.units, out); }
  void operator()(const Value::Money& x) const {
    // With the currency first, amounts of one currency stand together and are compared among
    // themselves.
    encode_key_text(x.currency, out);
    put_flipped(x.amount, out);
  }
  void operator()(const Value::Duration& x) const { put_flipped(x.seconds, out); }
  void operator()(const Value::Distance& x) const { put_flipped(x.millimetres, out); }
  void operator()(const Value::Date& x) const { put_flipped(x.day, out); }
  void operator()(const Value::Timestamp& x) const { put_flipped(x.micros, out); }
  void operator()(const Value::Period& x) const {
    put_flipped(x.year, out);
    put_byte(x.number, out);
  }
  // Unsigned numbers need no flip. The number of bytes follows from the field's type, so changing
  // that type changes the key.
  void operator()(const Value::Time& x) const { put_big_endian(x.seconds, out); }
  void operator()(const Value::Span& x) const {
    put_byte(static_cast<std::uint8_t>(x.span.unit), out);
    put_big_endian(x.span.every, out);
  }
  void operator()(const Value::TimeZone& x) const { encode_key_text(x.name, out); }
  void operator()(const Value::SerialNumber& x) const {
    encode_key_text(x.series, out);
    put_big_endian(x.number, out);
  }
  void operator()(const Value::AddressCell& x) const {
    const Address& a = x.address();
    encode_key_text(a.country, out);
    encode_key_text(a.postcode, out);
    encode_key_text(a.city, out);
    encode_key_text(a.street, out);
    encode_key_text(a.number, out);
    // An absent addition and an empty one give the same bytes.
    encode_key_text(a.addition ? std::string_view(*a.addition) : std::string_view(), out);
  }
  void operator()(const Value::SepaMandate& x) const { encode_key_text(x.mandate.reference, out); }
  void operator()(const Value::Validity& x) const {
    put_flipped(x.from, out);
    if (x.to) {
      put_byte(0, out);
      put_flipped(*x.to, out);
    } else {
      put_byte(1, out);
    }
  }
  void operator()(const Value::Channel& x) const {
    put_byte(static_cast<std::uint8_t>(x.platform), out);
    encode_key_text(x.handle, out);
  }
  void operator()(const Value::Recurrence& x) const {
    const RecurrenceData& r = x.recurrence;
    put_byte(static_cast<std::uint8_t>(r.unit), out);
    put_big_endian(r.every, out);
    put_byte(r.weekdays, out);
    // The four FF bytes of an open end are also what the largest 32-bit day flips to, so no end
    // sorts after it.
    if (r.until) put_flipped(*r.until, out);
    else out.append(4, '\xFF');
  }
  // Nothing of the content enters the key, so two non-null cells of this variant encode alike, as
  // the marker alone.
  void operator()(const Value::Password&) const {}
  void operator()(const Value::Secret&) const {}
  void operator()(const Value::Enum& x) const { put_big_endian(x.index, out); }
  void operator()(const Value::Reference& x) const { put_big_endian(x.id, out); }
  void operator()(const Value::AnyReference& x) const {
    put_big_endian(x.table, out);
    put_big_endian(x.id, out);
  }
};

// REQUIRES at least sizeof(U) bytes and ignores those behind them. The cast to an unsigned byte
// keeps a byte such as FF from being sign-extended over the bits already read.
template <class U>
U get_big_endian(std::string_view bytes) {
  U value = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) value = static_cast<U>((value << 8) | static_cast<std::uint8_t>(bytes[i]));
  return value;
}

}  // namespace

// The folded text "a" gives 61 00 00, and "a" followed by a zero byte gives 61 00 FF 00 00. The
// third byte, 00 against FF, puts the shorter text first and tells the closing pair from a zero
// inside the text.
void encode_key_text(std::string_view text, std::string& out) {
  std::string folded = fold_search_text(text);
  out.reserve(out.size() + folded.size() + 2);
  for (char c : folded) {
    out.push_back(c);
    if (c == '\0') out.push_back('\xFF');
  }
  out.append(2, '\0');
}

void append_index_key(const Value& cell, std::string& out) {
  if (cell.is_null()) {
    out.push_back('\0');
    return;
  }
  out.push_back('\x01');
  std::visit(PayloadWriter{out}, cell.v);
}

std::string encode_index_key(std::span<const Value> cells) {
  std::string out;
  for (const Value& cell : cells) append_index_key(cell, out);
  return out;
}

std::string encode_index_key(std::span<const std::optional<Value>> cells) {
  std::string out;
  for (const auto& cell : cells) {
    if (cell) append_index_key(*cell, out);
    else out.push_back('\0');
  }
  return out;
}

}  // namespace tarnivel

namespace tarnivel {

// Works in two passes over the kind: the first finds the payload width and turns away kinds it
// cannot read, the second builds the cell. The key is shortened between them, once nothing can
// fail.
std::optional<Value> take_index_key_cell(std::string_view& key, ColumnType::Kind kind) {
  using Kind = ColumnType::Kind;
  if (key.empty()) return std::nullopt;
  if (key[0] == '\0') {
    key.remove_prefix(1);
    return Value();
  }
  if (key[0] != '\x01') return std::nullopt;
  // The widths must equal what PayloadWriter writes for these variants; a Period, for example, is
  // two bytes of year and one of number.
  std::size_t width = 0;
  switch (kind) {
    case Kind::Integer: width = 8; break;
    case Kind::Amount: case Kind::Price: case Kind::Quantity: case Kind::Percentage: width = 16; break;
    case Kind::Date: width = 4; break;
    case Kind::Period: width = 3; break;
    case Kind::Enum: width = 2; break;
    case Kind::Reference: width = 8; break;
    default: return std::nullopt;
  }
  if (key.size() < 1 + width) return std::nullopt;
  const std::string_view payload = key.substr(1, width);
  key.remove_prefix(1 + width);  // the payload still views the caller's bytes
  // Each cell is built in place in the answer: assigning into a Value, and moving that
  // into the optional, would each dispatch on the variant's alternative through a table
  // of calls, which a scan of millions of keys pays on every cell.
  auto made = [](auto alternative) { return std::optional<Value>(std::in_place, alternative); };
  switch (kind) {
    case Kind::Integer:
      return made(Value::Integer{static_cast<std::int64_t>(get_big_endian<std::uint64_t>(payload) ^ (std::uint64_t(1) << 63))});
    case Kind::Amount: case Kind::Price: case Kind::Quantity: case Kind::Percentage: {
      // The same xor that flipped the top bit restores it: 7F FF ... FF reads back as -1.
      const i128 units = static_cast<i128>(get_big_endian<u128>(payload) ^ (u128(1) << 127));
      if (kind == Kind::Amount) return made(Value::Amount{units});
      if (kind == Kind::Price) return made(Value::Price{units});
      if (kind == Kind::Quantity) return made(Value::Quantity{units});
      return made(Value::Percentage{units});
    }
    case Kind::Date:
      return made(Value::Date{static_cast<std::int32_t>(get_big_endian<std::uint32_t>(payload) ^ (std::uint32_t(1) << 31))});
    case Kind::Period:
      // The year is read from the first two payload bytes; the number is the third.
      return made(Value::Period{static_cast<std::int16_t>(get_big_endian<std::uint16_t>(payload) ^ 0x8000u),
                                static_cast<std::uint8_t>(payload[2])});
    case Kind::Enum: return made(Value::Enum{get_big_endian<std::uint16_t>(payload)});
    // Just Reference arrives here, since the first switch returned for the other kinds. A kind
    // added there needs its own case here, or it would be built as a Reference.
    default: return made(Value::Reference{get_big_endian<std::uint64_t>(payload)});
  }
}

}  // namespace tarnivel

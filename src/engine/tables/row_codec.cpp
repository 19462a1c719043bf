/*
 * Turns cells, stored rows and value lists into little-endian bytes and back. Encoding appends one
 * tag byte and then the payload fields in a fixed order, which Reader::cell reads back in the same
 * order, so the two must change together. Each decoder works on a Reader of its own, and those
 * taking a cursor move it only after a complete success. Bounds, UTF-8, enumeration ranges and
 * optional markers are checked while reading, and bad input gives nullopt or false. Skipping
 * applies the same checks as decoding.
 */
#include "engine/tables/row_codec.h"
#include "types/utf8.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace tarnivel {

namespace {

// Works on the unsigned twin of T, so a negative number goes out as its two's complement bits. The
// width written is sizeof(T), which makes the argument's type part of the format: a std::uint16_t
// 0x0102 becomes the bytes 02 01, while a 32-bit value would become four bytes.
template <class T>
void put_le(std::string& out, T v) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(v);
  if constexpr (std::endian::native == std::endian::little) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &u, sizeof(T));  // one store where the byte order agrees
    out.append(bytes, sizeof(T));
  } else {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      out.push_back(static_cast<char>(static_cast<unsigned char>(u & 0xff)));
      if constexpr (sizeof(T) > 1) u >>= 8;
    }
  }
}

// The length counts bytes, not characters: "é" is stored as 02 00 00 00 C3 A9.
void put_text(std::string& out, std::string_view text) {
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// An absent value takes one byte and no room for its payload, so the fields after it have no fixed
// offset and must be read in order.
template <class T>
void put_optional(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out.push_back('\0');
    return;
  }
  out.push_back('\1');
  if constexpr (std::is_same_v<T, std::string>)
    put_text(out, *v);
  else
    put_le<T>(out, *v);
}

// Reads at a private position; the caller commits the position on success.
struct Reader {
  // Invariant: pos never exceeds b.size(), since each read checks the room left before it
  // advances. The subtractions b.size() - pos rely on this; a start beyond the end would make them
  // wrap to a huge number.
  std::string_view b;
  // After a failed read this may stand in the middle of a cell, so a Reader that has returned
  // false is to be dropped.
  std::size_t pos;

  template <class T>
  bool get(T& v) {
    if (b.size() - pos < sizeof(T)) return false;
    using U = std::make_unsigned_t<T>;
    U u = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&u, b.data() + pos, sizeof(T));  // one load where the byte order agrees
    } else {
      // Goes from the highest byte to the lowest, shifting before each: the bytes 02 01 give 0x01,
      // then 0x0102.
      for (std::size_t i = sizeof(T); i-- > 0;) {
        if constexpr (sizeof(T) > 1) u <<= 8;
        // The inner cast matters where char is signed: without it a byte of 0x80 or more would set
        // all the higher bits too.
        u |= static_cast<U>(static_cast<unsigned char>(b[pos + i]));
      }
    }
    v = static_cast<T>(u);
    pos += sizeof(T);
    return true;
  }

  // A text as a view of the bytes, checked.
  bool text(std::string_view& out) {
    std::uint32_t len;
    if (!get(len)) return false;
    // len comes from the input and can be as large as 4294967295; comparing it with the room left
    // avoids adding it to pos.
    if (b.size() - pos < len) return false;
    std::string_view t = b.substr(pos, len);
    if (!is_valid_utf8(t)) return false;
    out = t;
    pos += len;
    return true;
  }

  bool text(std::string& out) {
    std::string_view t;
    if (!text(t)) return false;
    out.assign(t);
    return true;
  }

  // An optional marker: 0 or 1. Sets `present`.
  bool marker(bool& present) {
    std::uint8_t m;
    // A byte of 2 or more is refused, so that a present field has just one accepted encoding.
    if (!get(m) || m > 1) return false;
    present = m == 1;
    return true;
  }

  template <class T>
  bool optional_int(std::optional<T>& out) {
    bool present;
    if (!marker(present)) return false;
    if (!present) {
      out.reset();
      return true;
    }
    T v;
    if (!get(v)) return false;
    out = v;
    return true;
  }

  bool optional_text(std::optional<std::string>& out) {
    bool present;
    if (!marker(present)) return false;
    if (!present) {
      out.reset();
      return true;
    }
    std::string t;
    if (!text(t)) return false;
    out = std::move(t);
    return true;
  }

  // `max` is itself accepted. Callers cast to an enumeration only after this has passed, so no
  // number outside the range reaches one.
  bool enum_byte(std::uint8_t& v, std::uint8_t max) { return get(v) && v <= max; }

  // Checks one cell as cell() does without making it: a text (tags 1, 2, 3, 19, 26, 27:
  // a tag and one text) is not copied.
  bool skip_cell() {
    const std::size_t at = pos;
    std::uint8_t tag = 0;
    std::string_view t;
    // A text tag ends here whether its text passes or not. Other tags go on below, as does an
    // empty input, on which cell() fails in turn.
    if (get(tag) && (tag == 1 || tag == 2 || tag == 3 || tag == 19 || tag == 26 || tag == 27)) return text(t);
    // Steps back onto the tag, because cell() reads it again.
    pos = at;
    return cell([](auto&&) {});
  }

  // Decodes one cell and hands it to put (a Value alternative, by rvalue), which builds
  // the cell where it belongs: a value that is first built empty and then assigned costs
  // the clearing of the whole variant.
  template <class Put>
  bool cell(Put&& put);
};

// put is called at most once, after the whole payload has been read and checked, so false means
// that nothing was handed over. The || chains read their fields from left to right, and that is
// the byte order encode_value writes; swapping two operands would misread stored data. The case
// numbers are the variant's indices and have to follow any change there.
template <class Put>
bool Reader::cell(Put&& put) {
  std::uint8_t tag;
  if (!get(tag)) return false;
  switch (tag) {
    case 0: put(Value::Null{}); return true;
    case 1: { std::string_view t; if (!text(t)) return false; put(Value::Text{std::string(t)}); return true; }
    case 2: { std::string_view t; if (!text(t)) return false; put(Value::Code{std::string(t)}); return true; }
    case 3: { std::string_view t; if (!text(t)) return false; put(Value::Checked{std::string(t)}); return true; }
    case 4: { Value::Integer x; if (!get(x.value)) return false; put(std::move(x)); return true; }
    case 5: {
      std::uint8_t b;
      if (!enum_byte(b, 1)) return false;
      put(Value::Boolean{b == 1});
      return true;
    }
    case 6: { Value::Amount x; if (!get(x.units)) return false; put(std::move(x)); return true; }
    case 7: { Value::Price x; if (!get(x.units)) return false; put(std::move(x)); return true; }
    case 8: { Value::Quantity x; if (!get(x.units)) return false; put(std::move(x)); return true; }
    case 9: { Value::Percentage x; if (!get(x.units)) return false; put(std::move(x)); return true; }
    case 10: { Value::Temperature x; if (!get(x.units)) return false; put(std::move(x)); return true; }
    case 11: {
      Value::Money x;
      if (!get(x.amount) || !text(x.currency)) return false;
      put(std::move(x));
      return true;
    }
    case 12: { Value::Duration x; if (!get(x.seconds)) return false; put(std::move(x)); return true; }
    case 13: { Value::Distance x; if (!get(x.millimetres)) return false; put(std::move(x)); return true; }
    case 14: { Value::Date x; if (!get(x.day)) return false; put(std::move(x)); return true; }
    case 15: { Value::Timestamp x; if (!get(x.micros)) return false; put(std::move(x)); return true; }
    case 16: {
      Value::Period x;
      if (!get(x.year) || !get(x.number)) return false;
      put(std::move(x));
      return true;
    }
    case 17: { Value::Time x; if (!get(x.seconds)) return false; put(std::move(x)); return true; }
    case 18: {
      Value::Span x;
      std::uint8_t unit;
      if (!get(x.span.every) || !enum_byte(unit, 3)) return false;
      x.span.unit = static_cast<TimeUnit>(unit);
      put(std::move(x));
      return true;
    }
    case 19: { std::string_view t; if (!text(t)) return false; put(Value::TimeZone{std::string(t)}); return true; }
    case 20: {
      Value::SerialNumber x;
      if (!text(x.series) || !get(x.number) || !get(x.width)) return false;
      put(std::move(x));
      return true;
    }
    case 21: {
      Address a;
      // The addition has a marker byte even when absent, so the postcode's length then starts one
      // byte after the end of the number.
      if (!text(a.street) || !text(a.number) || !optional_text(a.addition) ||
          !text(a.postcode) || !text(a.city) || !text(a.country))
        return false;
      put(Value::AddressCell{std::move(a)});
      return true;
    }
    case 22: {
      Value::SepaMandate x;
      std::uint8_t seq;
      if (!text(x.mandate.reference) || !get(x.mandate.signed_on) || !enum_byte(seq, 3))
        return false;
      x.mandate.sequence = static_cast<MandateSequence>(seq);
      put(std::move(x));
      return true;
    }
    case 23: {
      Value::Validity x;
      if (!get(x.from) || !optional_int(x.to)) return false;
      put(std::move(x));
      return true;
    }
    case 24: {
      Value::Channel x;
      std::uint8_t platform;
      if (!enum_byte(platform, 8) || !text(x.handle)) return false;
      x.platform = static_cast<ChannelPlatform>(platform);
      put(std::move(x));
      return true;
    }
    case 25: {
      Value::Recurrence x;
      RecurrenceData& r = x.recurrence;
      std::uint8_t unit;
      if (!get(r.every) || !enum_byte(unit, 3) || !get(r.weekdays) || !optional_int(r.until))
        return false;
      r.unit = static_cast<TimeUnit>(unit);
      put(std::move(x));
      return true;
    }
    case 26: { std::string_view t; if (!text(t)) return false; put(Value::Password{std::string(t)}); return true; }
    case 27: { std::string_view t; if (!text(t)) return false; put(Value::Secret{std::string(t)}); return true; }
    case 28: { Value::Enum x; if (!get(x.index)) return false; put(std::move(x)); return true; }
    case 29: { Value::Reference x; if (!get(x.id)) return false; put(std::move(x)); return true; }
    case 30: {
      Value::AnyReference x;
      if (!get(x.table) || !get(x.id)) return false;
      put(std::move(x));
      return true;
    }
    // An unknown tag gives no payload length to step over, so nothing after it could be read
    // either.
    default: return false;
  }
}

// `count` cells; a count that the remaining bytes cannot hold (each cell takes at least
// one byte) is refused before anything is reserved.
bool read_cells(Reader& r, std::uint32_t count, std::vector<Value>& out) {
  // With 10 bytes left, a count of 11 is refused here, while a count of 10 goes on to be checked
  // cell by cell.
  if (count > r.b.size() - r.pos) return false;
  out.clear();
  out.reserve(count);
  auto append = [&out](auto&& x) { out.emplace_back(std::move(x)); };
  for (std::uint32_t i = 0; i < count; ++i)
    if (!r.cell(append)) return false;
  return true;
}

}  // namespace

void encode_value(std::string& out, const Value& value) {
  // The variant's index is the tag, so the order of its alternatives is part of the stored format:
  // a new one belongs at the end, with a case of its number in Reader::cell.
  out.push_back(static_cast<char>(value.v.index()));
  std::visit(
      [&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Value::Null>) {
        } else if constexpr (std::is_same_v<T, Value::Text> || std::is_same_v<T, Value::Code> ||
                             std::is_same_v<T, Value::Checked>) {
          put_text(out, x.text);
        } else if constexpr (std::is_same_v<T, Value::Integer>) {
          // The width comes from the field's own type, here and in Reader::get, so changing that
          // type in Value changes the layout of stored cells.
          put_le(out, x.value);
        } else if constexpr (std::is_same_v<T, Value::Boolean>) {
          out.push_back(x.value ? '\1' : '\0');
        } else if constexpr (std::is_same_v<T, Value::Amount> || std::is_same_v<T, Value::Price> ||
                             std::is_same_v<T, Value::Quantity> ||
                             std::is_same_v<T, Value::Percentage> ||
                             std::is_same_v<T, Value::Temperature>) {
          put_le(out, x.units);
        } else if constexpr (std::is_same_v<T, Value::Money>) {
          put_le(out, x.amount);
          put_text(out, x.currency);
        } else if constexpr (std::is_same_v<T, Value::Duration>) {
          put_le(out, x.seconds);
        } else if constexpr (std::is_same_v<T, Value::Distance>) {
          put_le(out, x.millimetres);
        } else if constexpr (std::is_same_v<T, Value::Date>) {
          put_le(out, x.day);
        } else if constexpr (std::is_same_v<T, Value::Timestamp>) {
          put_le(out, x.micros);
        } else if constexpr (std::is_same_v<T, Value::Period>) {
          put_le(out, x.year);
          put_le(out, x.number);
        } else if constexpr (std::is_same_v<T, Value::Time>) {
          put_le(out, x.seconds);
        } else if constexpr (std::is_same_v<T, Value::Span>) {
          put_le(out, x.span.every);
          put_le(out, static_cast<std::uint8_t>(x.span.unit));
        } else if constexpr (std::is_same_v<T, Value::TimeZone>) {
          put_text(out, x.name);
        } else if constexpr (std::is_same_v<T, Value::SerialNumber>) {
          put_text(out, x.series);
          put_le(out, x.number);
          put_le(out, x.width);
        } else if constexpr (std::is_same_v<T, Value::AddressCell>) {
          const Address& a = x.address();
          put_text(out, a.street);
          put_text(out, a.number);
          put_optional(out, a.addition);
          put_text(out, a.postcode);
          put_text(out, a.city);
          put_text(out, a.country);
        } else if constexpr (std::is_same_v<T, Value::SepaMandate>) {
          put_text(out, x.mandate.reference);
          put_le(out, x.mandate.signed_on);
          put_le(out, static_cast<std::uint8_t>(x.mandate.sequence));
        } else if constexpr (std::is_same_v<T, Value::Validity>) {
          put_le(out, x.from);
          put_optional(out, x.to);
        } else if constexpr (std::is_same_v<T, Value::Channel>) {
          put_le(out, static_cast<std::uint8_t>(x.platform));
          put_text(out, x.handle);
        } else if constexpr (std::is_same_v<T, Value::Recurrence>) {
          const RecurrenceData& r = x.recurrence;
          put_le(out, r.every);
          put_le(out, static_cast<std::uint8_t>(r.unit));
          put_le(out, r.weekdays);
          put_optional(out, r.until);
        } else if constexpr (std::is_same_v<T, Value::Password>) {
          put_text(out, x.phc);
        } else if constexpr (std::is_same_v<T, Value::Secret>) {
          put_text(out, x.sealed);
        } else if constexpr (std::is_same_v<T, Value::Enum>) {
          put_le(out, x.index);
        } else if constexpr (std::is_same_v<T, Value::Reference>) {
          put_le(out, x.id);
        } else if constexpr (std::is_same_v<T, Value::AnyReference>) {
          put_le(out, x.table);
          put_le(out, x.id);
        } else {
          // The condition depends on T, so it is judged only for an alternative that no branch
          // above takes: adding one without an encoding stops the build.
          static_assert(sizeof(T) == 0, "every variant has an encoding");
        }
      },
      value.v);
}

// Transaction 7 with one Boolean true gives 14 bytes: 07 and seven zeros, 01 00 00 00, then 05 01.
// A row without cells is just the first 12 bytes.
std::string encode_stored_row(std::uint64_t tx, const std::vector<Value>& values) {
  std::string out;
  put_le(out, tx);
  put_le(out, static_cast<std::uint32_t>(values.size()));
  for (const Value& v : values) encode_value(out, v);
  return out;
}

std::optional<Value> decode_value(ByteCursor& cursor) {
  Reader r{cursor.bytes, cursor.pos};
  Value v;
  if (!r.cell([&v](auto&& x) { v = Value(std::move(x)); })) return std::nullopt;
  cursor.pos = r.pos;
  return v;
}

std::optional<std::string> decode_string(ByteCursor& cursor) {
  Reader r{cursor.bytes, cursor.pos};
  std::string s;
  if (!r.text(s)) return std::nullopt;
  cursor.pos = r.pos;
  return s;
}

std::optional<DecodedRow> decode_row(std::string_view bytes) {
  // 8 bytes of tx and 4 of count: with these present the two get calls below cannot fail, which is
  // why their results are not looked at.
  if (bytes.size() < 12) return std::nullopt;
  Reader r{bytes, 0};
  DecodedRow row;
  std::uint32_t count = 0;
  r.get(row.tx);
  r.get(count);
  if (!read_cells(r, count, row.values)) return std::nullopt;
  if (r.pos != bytes.size()) return std::nullopt;
  return row;
}

// Walks the row in stored order, since a cell's start is known only from the end of the one
// before. `out` needs at least positions.size() elements, and may already hold some new cells when
// nullopt comes back.
std::optional<DecodedCells> decode_row_cells(std::string_view bytes, std::span<const std::size_t> positions,
                                             std::span<Value> out) {
  if (bytes.size() < 12) return std::nullopt;
  Reader r{bytes, 0};
  DecodedCells row;
  r.get(row.tx);
  r.get(row.count);
  if (row.count > r.b.size() - r.pos) return std::nullopt;
  for (std::uint32_t i = 0; i < row.count; ++i) {
    std::size_t wanted = positions.size();
    for (std::size_t k = 0; k < positions.size(); ++k)
      if (positions[k] == i) {
        wanted = k;
        break;
      }
    if (wanted == positions.size()) {
      // Passed over, but checked as decode_row checks it.
      if (!r.skip_cell()) return std::nullopt;
      continue;
    }
    if (!r.cell([&](auto&& x) { out[wanted] = Value(std::move(x)); })) return std::nullopt;
    // With positions {2, 0, 2}, cell 0 goes to out[1], and cell 2 is decoded into out[0] and
    // copied from there to out[2].
    for (std::size_t k = wanted + 1; k < positions.size(); ++k)
      if (positions[k] == i) out[k] = out[wanted];
  }
  if (r.pos != bytes.size()) return std::nullopt;
  return row;
}

bool skip_value_list(ByteCursor& cursor) {
  Reader r{cursor.bytes, cursor.pos};
  std::uint32_t count;
  // Has to refuse the same counts as read_cells, so that skipping and decoding agree on each list.
  if (!r.get(count) || count > r.b.size() - r.pos) return false;
  for (std::uint32_t i = 0; i < count; ++i)
    if (!r.skip_cell()) return false;
  cursor.pos = r.pos;
  return true;
}

std::optional<std::vector<Value>> decode_value_list(ByteCursor& cursor) {
  Reader r{cursor.bytes, cursor.pos};
  std::uint32_t count;
  if (!r.get(count)) return std::nullopt;
  std::vector<Value> out;
  if (!read_cells(r, count, out)) return std::nullopt;
  cursor.pos = r.pos;
  return out;
}

}  // namespace tarnivel

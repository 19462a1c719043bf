// Until the shared client-JSON cell reader is in the values layer, the release reads its
// defaults here, with the same rules and reason texts for the types that releases give
// defaults. Types whose client form is not read here are refused by name.
#include "release/release_default.h"

#include <boost/json.hpp>

#include <limits>

#include "types/decimal.h"
#include "types/identifiers.h"
#include "types/time.h"

namespace tarnivel {

namespace {

std::string_view text_of(const boost::json::string& s) { return {s.data(), s.size()}; }

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::expected<std::int64_t, std::string> read_integer(const boost::json::value& json) {
  if (const auto* i = json.if_int64()) return *i;
  if (const auto* u = json.if_uint64()) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(*u);
  }
  return std::unexpected(std::string("an integer"));
}

std::expected<i128, std::string> read_decimal(const boost::json::value& json, std::uint32_t scale) {
  if (const auto* s = json.if_string()) return parse_decimal(text_of(*s), scale, scale);
  return std::unexpected(std::string("a decimal string, such as \"1234.50\"; never a number"));
}

}  // namespace

std::expected<Value, std::string> read_default_cell(const ColumnType& type, const std::vector<std::string>& values,
                                                    const boost::json::value& json) {
  using K = ColumnType::Kind;
  if (json.is_null()) return Value{};
  const auto* s = json.if_string();
  switch (type.kind) {
    case K::Text:
      if (!s) return std::unexpected(std::string("a string"));
      if (s->empty()) return Value{};
      return Value{Value::Text{std::string(text_of(*s))}};
    case K::Code: {
      if (!s) return std::unexpected(std::string("a string"));
      std::string_view t = trim_white_space(text_of(*s));
      if (t.empty()) return Value{};
      for (std::size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        const bool c1 = c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(t[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) return std::unexpected(std::string("a code without control characters"));
      }
      return Value{Value::Code{std::string(t)}};
    }
    case K::Integer: {
      auto n = read_integer(json);
      if (!n) return std::unexpected(n.error());
      return Value{Value::Integer{*n}};
    }
    case K::Duration: {
      auto n = read_integer(json);
      if (!n) return std::unexpected(n.error());
      return Value{Value::Duration{*n}};
    }
    case K::Distance: {
      auto n = read_integer(json);
      if (!n) return std::unexpected(n.error());
      return Value{Value::Distance{*n}};
    }
    case K::Boolean:
      if (const auto* b = json.if_bool()) return Value{Value::Boolean{*b}};
      return std::unexpected(std::string("true or false"));
    case K::Amount: {
      auto d = read_decimal(json, 2);
      if (!d) return std::unexpected(d.error());
      return Value{Value::Amount{*d}};
    }
    case K::Price: {
      auto d = read_decimal(json, 10);
      if (!d) return std::unexpected(d.error());
      return Value{Value::Price{*d}};
    }
    case K::Quantity: {
      auto d = read_decimal(json, 10);
      if (!d) return std::unexpected(d.error());
      return Value{Value::Quantity{*d}};
    }
    case K::Percentage: {
      auto d = read_decimal(json, 6);
      if (!d) return std::unexpected(d.error());
      return Value{Value::Percentage{*d}};
    }
    case K::Temperature: {
      auto d = read_decimal(json, 2);
      if (!d) return std::unexpected(d.error());
      if (*d < -27315) return std::unexpected(std::string("below absolute zero, -273.15"));
      return Value{Value::Temperature{*d}};
    }
    case K::TimeZone: {
      if (!s) return std::unexpected(std::string("a string"));
      auto zone = parse_time_zone(text_of(*s));
      if (!zone) return std::unexpected(zone.error());
      return Value{Value::TimeZone{std::string(zone->name())}};
    }
    case K::Date: {
      if (!s) return std::unexpected(std::string("a string"));
      auto day = parse_date(text_of(*s));
      if (!day) return std::unexpected(day.error());
      return Value{Value::Date{*day}};
    }
    case K::Time: {
      if (!s) return std::unexpected(std::string("a string"));
      auto seconds = parse_time(text_of(*s));
      if (!seconds) return std::unexpected(seconds.error());
      return Value{Value::Time{*seconds}};
    }
    case K::Timestamp: {
      if (!s) return std::unexpected(std::string("a string"));
      auto micros = parse_timestamp(text_of(*s));
      if (!micros) return std::unexpected(micros.error());
      return Value{Value::Timestamp{*micros}};
    }
    case K::Period: {
      if (!s) return std::unexpected(std::string("a string"));
      auto period = parse_period(text_of(*s));
      if (!period) return std::unexpected(period.error());
      return Value{*period};
    }
    case K::Checked: {
      if (!s) return std::unexpected(std::string("a string"));
      if (is_blank(text_of(*s))) return Value{};
      const IdentifierKind* kind = find_identifier_kind(type.param);
      if (kind == nullptr) return std::unexpected("no identifier kind " + type.param);
      auto checked = check_identifier(*kind, text_of(*s));
      if (!checked) return std::unexpected(checked.error());
      return Value{Value::Checked{std::move(*checked)}};
    }
    case K::Secret:
      if (!s) return std::unexpected(std::string("a string"));
      if (s->empty()) return Value{};
      return Value{Value::Secret{std::string()}};
    case K::Enum:
    case K::Role:
    case K::Domain: {
      if (!s) return std::unexpected(std::string("a name"));
      for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] == text_of(*s)) return Value{Value::Enum{static_cast<std::uint16_t>(i)}};
      return std::unexpected(std::string(text_of(*s)) + " is not one of the values");
    }
    case K::Reference:
      if (const auto* u = json.if_uint64(); u && *u >= 1) return Value{Value::Reference{*u}};
      if (const auto* i = json.if_int64(); i && *i >= 1)
        return Value{Value::Reference{static_cast<std::uint64_t>(*i)}};
      return std::unexpected(std::string("an id"));
    case K::AnyReference: {
      const auto* o = json.if_object();
      if (!o) return std::unexpected(std::string("{ table, id }"));
      std::string name;
      if (const auto* t = o->if_contains("table"); t && t->is_string()) name = std::string(text_of(t->get_string()));
      return std::unexpected("no table " + name);
    }
    default:
      break;
  }
  return std::unexpected("no default of the type " + std::string(column_kind_word(type.kind)) + " is read");
}

}  // namespace tarnivel

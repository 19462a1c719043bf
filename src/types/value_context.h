// What the caller lends the client JSON reader and writer (client_json.h): the table list
// through which references by name are resolved and named again, the sealing of `Secret`
// cells, the hashing of `Password` cells and the clock.
//
// The values layer knows neither tables, keys nor hashers; the server implements this
// interface over its own table list or an administration's, with its key. Every operation
// is const and must be safe to call from any number of threads at once: the reader and
// writer run on many threads with one context.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnivel {

class ValueContext {
 public:
  virtual ~ValueContext() = default;

  // The position (from 0) of the first table of the list whose name equals `name` byte
  // for byte and which is not hidden; none otherwise.
  virtual std::optional<std::uint32_t> table_number_by_name(std::string_view name) const = 0;
  // The name of the table at that position; none when the number is past the list.
  virtual std::optional<std::string> table_by_number(std::uint32_t number) const = 0;
  // The text a `Secret` cell stores for `text`: the text sealed with the server's key.
  virtual std::string seal_secret(std::string_view text) const = 0;
  // Microseconds since 1970-01-01T00:00:00Z; 0 when the clock stands before 1970.
  virtual std::int64_t now_micros() const = 0;
  // The PHC text of the password's hash (fresh salt every call), or the hasher's error
  // message. Slow by design: callers run parsing of password cells as blocking work.
  virtual std::expected<std::string, std::string> hash_password(std::string_view password) const = 0;
};

using PasswordHasher =
    std::function<std::expected<std::string, std::string>(std::string_view password)>;

// A context for callers without tables (the release reader, for column defaults): no
// table is found by name or by number, every secret seals to the empty text, the clock
// is the system clock and passwords go to the given hasher.
class TablelessValueContext final : public ValueContext {
 public:
  explicit TablelessValueContext(PasswordHasher hasher) : hasher_(std::move(hasher)) {}

  std::optional<std::uint32_t> table_number_by_name(std::string_view) const override {
    return std::nullopt;
  }
  std::optional<std::string> table_by_number(std::uint32_t) const override { return std::nullopt; }
  std::string seal_secret(std::string_view) const override { return {}; }
  std::int64_t now_micros() const override;
  std::expected<std::string, std::string> hash_password(std::string_view password) const override {
    return hasher_(password);
  }

 private:
  PasswordHasher hasher_;  // REQUIRES: set, and callable from any thread
};

}  // namespace tarnivel

// The refusal of a write transaction, and the failure of its commit and of opening an
// engine. A write transaction keeps the first one its row writes meet.
//
// Text forms (T the table's name, C the column's name; numbers in decimal):
//   Invalid        T id ": " C " is invalid: " why
//   Required       T id ": " C " is required"
//   Unique         T id ": index " index " already holds the key"
//   Single         T " holds one row"
//   Missing        T id " is not there"
//   Dangling       T id ": " C " points at " target ", which is not there"
//   WrongKind      T id ": " C " points at " target ", of another kind"
//   Referenced     T id " is referenced by [(t, id), (t, id)]"
//   Moved          T id " has moved to " tx
//   ClosedPeriod   T id ": period YYYY-MM is closed"
//   Unbalanced     T id ": its lines sum to " sum ", not to zero"   (sum with two decimals)
//   Locked         T id ": dated before the lock date YYYY-MM-DD"
//   Frozen         T id ": " state ", and not written again"
//   Other, Failed  the text itself
//   OlderSoftware  "the log is at " a ", the program at " b ": the software is older than the data"
// Without tables, or with a number outside them, T is "table " + number and C
// "column " + position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/catalogue/catalogue.h"

namespace tarnivel {

struct EngineError {
  // No initializers in the first alternative: the variant default-constructs it while
  // EngineError is still incomplete.
  struct Invalid {
    std::uint32_t table;
    std::uint64_t id;
    std::uint32_t column;
    std::string why;
    bool operator==(const Invalid&) const = default;
  };
  struct Required {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    std::uint32_t column = 0;
    bool operator==(const Required&) const = default;
  };
  struct Unique {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    std::uint16_t index = 0;
    bool operator==(const Unique&) const = default;
  };
  struct Single {
    std::uint32_t table = 0;
    bool operator==(const Single&) const = default;
  };
  struct Missing {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    bool operator==(const Missing&) const = default;
  };
  struct Dangling {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    std::uint32_t column = 0;
    std::uint64_t target = 0;
    bool operator==(const Dangling&) const = default;
  };
  struct WrongKind {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    std::uint32_t column = 0;
    std::uint64_t target = 0;
    bool operator==(const WrongKind&) const = default;
  };
  struct Referenced {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> by;
    bool operator==(const Referenced&) const = default;
  };
  struct Moved {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    std::uint64_t tx = 0;  // of the stored version
    bool operator==(const Moved&) const = default;
  };
  struct ClosedPeriod {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    std::int16_t year = 0;
    std::uint8_t month = 0;
    bool operator==(const ClosedPeriod&) const = default;
  };
  struct Unbalanced {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    i128 sum = 0;  // hundredths
    bool operator==(const Unbalanced&) const = default;
  };
  struct Locked {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    std::int32_t date = 0;  // day number
    bool operator==(const Locked&) const = default;
  };
  struct Frozen {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    std::string state;
    bool operator==(const Frozen&) const = default;
  };
  struct Other {
    std::string text;
    bool operator==(const Other&) const = default;
  };
  struct OlderSoftware {
    Version data;
    Version program;
    bool operator==(const OlderSoftware&) const = default;
  };
  // Whether the transaction of a commit that failed is in the log.
  enum class Logged : std::uint8_t {
    No,       // nothing of it is, or it was taken back before the answer
    Yes,      // durable: its rows are seen once the page file takes it (`tx`)
    Unknown,  // a failed flush could not take it back: a restart may find it or not
  };
  struct Failed {
    std::string text;
    Logged logged = Logged::No;
    std::uint64_t tx = 0;  // Yes: the transaction's number
    bool operator==(const Failed&) const = default;
  };

  using Variant = std::variant<Invalid, Required, Unique, Single, Missing, Dangling, WrongKind,
                               Referenced, Moved, ClosedPeriod, Unbalanced, Locked, Frozen, Other,
                               OlderSoftware, Failed>;
  Variant v;

  EngineError() = default;
  template <class T>
    requires std::is_constructible_v<Variant, T&&> &&
             (!std::is_same_v<std::remove_cvref_t<T>, EngineError>)
  EngineError(T&& x) : v(std::forward<T>(x)) {}

  template <class T> bool is() const { return std::holds_alternative<T>(v); }
  template <class T> const T* get_if() const { return std::get_if<T>(&v); }
  bool operator==(const EngineError&) const = default;
};

// The text form above. `tables` names tables and columns; pass nullptr to name them by
// number.
std::string engine_error_text(const EngineError& error, const std::vector<Table>* tables = nullptr);

// The HTTP status and code word an error is answered with (the details, which need the
// catalogue, are the rows interface's): Invalid 400 "invalid", Required 400 "required",
// Unique and Single 409 "unique", Missing 404 "missing", Dangling 400 "invalid",
// WrongKind 400 "kind", Referenced 409 "referenced", Moved 409 "conflict", ClosedPeriod 409
// "closed", Unbalanced 409 "balance" (409 "empty" when the sum is 0), Locked 409 "locked",
// Frozen 409 "state", Other 400 "invalid", OlderSoftware and Failed 500 "unknown".
struct EngineErrorStatus {
  int status = 0;
  std::string_view code;
  bool operator==(const EngineErrorStatus&) const = default;
};
EngineErrorStatus engine_error_status(const EngineError& error);

// "12.50" for 1250 hundredths, "-0.05" for -5.
std::string hundredths_text(i128 hundredths);
// "YYYY-MM-DD" of a day number.
std::string day_text(std::int32_t day);

}  // namespace tarnivel

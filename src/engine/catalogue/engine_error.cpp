/*
 * Gives an engine error its two outward forms: a sentence for people and an HTTP status with a
 * code word. The sentence is put together by visiting the error's variant, with a small helper
 * that turns the stored table and column numbers into names where a table list is at hand. The
 * status does not look at the type but uses the variant's index as a row number. Both therefore
 * lean on the list of alternatives in EngineError, and a change to that list has to be followed in
 * both functions. Nothing is kept between calls.
 */
#include "engine/catalogue/engine_error.h"

#include <cstdio>

#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {

namespace {

// The sign is put on after the zeros and is not counted in the width: padded(3, 2) gives "03",
// padded(-5, 4) gives "-0005".
std::string padded(long long v, int width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  // A number already as long as the width stays whole; without this test the unsigned subtraction
  // would wrap to a huge count.
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return v < 0 ? "-" + s : s;
}

// The table list is borrowed and may be null, so it must outlive this helper, which lives for one
// call of engine_error_text.
struct Names {
  const std::vector<Table>* tables;

  // Null covers both a missing list and a number beyond its end, so the callers below need one
  // test for the two cases.
  const Table* table_at(std::uint32_t t) const {
    return tables && t < tables->size() ? &(*tables)[t] : nullptr;
  }
  std::string table(std::uint32_t t) const {
    const Table* found = table_at(t);
    return found ? found->name : "table " + std::to_string(t);
  }
  // The position counts hidden columns too, so a column hidden since the error arose is still
  // named.
  std::string column(std::uint32_t t, std::uint32_t c) const {
    const Table* found = table_at(t);
    if (found && c < found->columns.size()) return found->columns[c].name;
    return "column " + std::to_string(c);
  }
  // With no table list, table 3 and id 17 give "table 3 17".
  std::string row(std::uint32_t t, std::uint64_t id) const { return table(t) + " " + std::to_string(id); }
};

}  // namespace

std::string hundredths_text(i128 hundredths) { return format_decimal(hundredths, 2, 2); }

std::string day_text(std::int32_t day) { return format_date(day); }

// The branch is picked at compile time from the decayed type of the alternative, so each branch
// may use the fields of its own type.
std::string engine_error_text(const EngineError& error, const std::vector<Table>* tables) {
  Names n{tables};
  return std::visit(
      [&n](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, EngineError::Invalid>) {
          return n.row(e.table, e.id) + ": " + n.column(e.table, e.column) + " is invalid: " + e.why;
        } else if constexpr (std::is_same_v<T, EngineError::Required>) {
          return n.row(e.table, e.id) + ": " + n.column(e.table, e.column) + " is required";
        } else if constexpr (std::is_same_v<T, EngineError::Unique>) {
          // The index is given by its number even when the tables are known; only the table is
          // named.
          return n.row(e.table, e.id) + ": index " + std::to_string(e.index) + " already holds the key";
        } else if constexpr (std::is_same_v<T, EngineError::Single>) {
          return n.table(e.table) + " holds one row";
        } else if constexpr (std::is_same_v<T, EngineError::Missing>) {
          return n.row(e.table, e.id) + " is not there";
        } else if constexpr (std::is_same_v<T, EngineError::Dangling>) {
          return n.row(e.table, e.id) + ": " + n.column(e.table, e.column) + " points at " +
                 std::to_string(e.target) + ", which is not there";
        } else if constexpr (std::is_same_v<T, EngineError::WrongKind>) {
          return n.row(e.table, e.id) + ": " + n.column(e.table, e.column) + " points at " +
                 std::to_string(e.target) + ", of another kind";
        } else if constexpr (std::is_same_v<T, EngineError::Referenced>) {
          // The referencing rows appear as bare number pairs, whatever table list was passed: (2,
          // 5) and (4, 9) give "[(2, 5), (4, 9)]", and no rows give "[]".
          std::string list = "[";
          for (std::size_t i = 0; i < e.by.size(); ++i) {
            if (i) list += ", ";
            // GCC 12 warns falsely on "text" + std::string&& at -O2 and above (a memcpy of an
            // impossible length inside the string's insert); the code is sound.
            #pragma GCC diagnostic push
            #pragma GCC diagnostic ignored "-Wrestrict"
            #pragma GCC diagnostic ignored "-Wstringop-overflow"
            list += "(" + std::to_string(e.by[i].first) + ", " + std::to_string(e.by[i].second) + ")";
            #pragma GCC diagnostic pop
          }
          return n.row(e.table, e.id) + " is referenced by " + list + "]";
        } else if constexpr (std::is_same_v<T, EngineError::Moved>) {
          return n.row(e.table, e.id) + " has moved to " + std::to_string(e.tx);
        } else if constexpr (std::is_same_v<T, EngineError::ClosedPeriod>) {
          return n.row(e.table, e.id) + ": period " + padded(e.year, 4) + "-" + padded(e.month, 2) +
                 " is closed";
        } else if constexpr (std::is_same_v<T, EngineError::Unbalanced>) {
          return n.row(e.table, e.id) + ": its lines sum to " + hundredths_text(e.sum) + ", not to zero";
        } else if constexpr (std::is_same_v<T, EngineError::Locked>) {
          return n.row(e.table, e.id) + ": dated before the lock date " + day_text(e.date);
        } else if constexpr (std::is_same_v<T, EngineError::Frozen>) {
          return n.row(e.table, e.id) + ": " + e.state + ", and not written again";
        } else if constexpr (std::is_same_v<T, EngineError::OlderSoftware>) {
          return "the log is at " + version_text(e.data) + ", the program at " + version_text(e.program) +
                 ": the software is older than the data";
        } else {  // Other, Failed
          // Whatever no branch above took ends here and must have a text member; an added
          // alternative without one fails to compile until it gets its own branch.
          return e.text;
        }
      },
      error.v);
}

EngineErrorStatus engine_error_status(const EngineError& error) {
  // Rows stand in the order of EngineError::Variant, since the index picks the row: Missing is
  // alternative 4 and gets the fifth row, 404 "missing".
  static constexpr EngineErrorStatus table[] = {
      {400, "invalid"},    // Invalid
      {400, "required"},   // Required
      {409, "unique"},     // Unique
      {409, "unique"},     // Single
      {404, "missing"},    // Missing
      {400, "invalid"},    // Dangling
      {400, "kind"},       // WrongKind
      {409, "referenced"}, // Referenced
      {409, "conflict"},   // Moved
      {409, "closed"},     // ClosedPeriod
      {409, "balance"},    // Unbalanced
      {409, "locked"},     // Locked
      {409, "state"},      // Frozen
      {400, "invalid"},    // Other
      {500, "unknown"},    // OlderSoftware
      {500, "unknown"},    // Failed
  };
  // This checks the number of rows, not their order: swapping two alternatives still compiles, so
  // their rows must be swapped by hand.
  static_assert(std::size(table) == std::variant_size_v<EngineError::Variant>);
  // A sum of zero cannot mean lines that fail to balance, so it gets a code word of its own; this
  // has to come before the look-up, which knows one row per type.
  if (const auto* u = error.get_if<EngineError::Unbalanced>(); u && u->sum == 0) return {409, "empty"};
  return table[error.v.index()];
}

}  // namespace tarnivel

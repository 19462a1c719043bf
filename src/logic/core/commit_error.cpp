/*
 * Turns the error of a refused or failed commit into the answer for the client. map_commit_error
 * first singles out a commit that is already in the log, then visits the error's variant, where
 * each branch picks a status and a word and adds the details that kind carries. The engine names
 * tables, columns and indexes by number; small helpers turn these into names with a bounds check,
 * so a number the catalogue lacks yields empty text instead of a read past the end. The caller
 * must therefore pass the tables of the catalogue the transaction used, or the names would be
 * those of other tables.
 */
#include "logic/core/commit_error.h"

#include <boost/json.hpp>

#include <iostream>

#include "engine/db/commit.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// A table's number is its position in the vector. The pointer is valid only as long as the vector
// is left alone.
const Table* table_at(const std::vector<Table>& tables, std::uint32_t table) {
  return table < tables.size() ? &tables[table] : nullptr;
}

std::string table_name(const std::vector<Table>& tables, std::uint32_t table) {
  const Table* t = table_at(tables, table);
  return t ? t->name : std::string();
}

std::string column_name(const std::vector<Table>& tables, std::uint32_t table, std::uint32_t column) {
  const Table* t = table_at(tables, table);
  return t && column < t->columns.size() ? t->columns[column].name : std::string();
}

// The column is set even when its name cannot be found; it is then the empty text.
ApiError with_column(ApiError error, const std::vector<Table>& tables, std::uint32_t table, std::uint32_t column) {
  return set_error_column(std::move(error), column_name(tables, table, column));
}

// Builds both params in one object. A Dangling error with target 42 arrives here with the why "no
// row 42" and leaves with that text beside the column's type word.
ApiError invalid_with_type(const std::vector<Table>& tables, std::uint32_t table, std::uint32_t column,
                           std::string why) {
  boost::json::object params;
  params["type"] = column_type_word_at(tables, table, column);
  params["why"] = std::move(why);
  return set_error_params(with_column(make_error(400, "invalid"), tables, table, column), std::move(params));
}

// For errors with a single param; the object is built anew here, so a second key needs its own
// code, as in invalid_with_type.
ApiError with_param(ApiError error, std::string_view key, std::string value) {
  boost::json::object params;
  params[key] = std::move(value);
  return set_error_params(std::move(error), std::move(params));
}

}  // namespace

std::string column_type_word_at(const std::vector<Table>& tables, std::uint32_t table, std::uint32_t column) {
  const Table* t = table_at(tables, table);
  if (!t || column >= t->columns.size()) return {};
  return std::string(column_type_word(t->columns[column].ty));
}

ApiError map_commit_error(const std::vector<Table>& tables, const EngineError& error) {
  // Has to precede the visit: a Failed would otherwise reach the last branch and be answered with
  // 500, inviting the client to send a stored commit again.
  if (auto tx = logged_transaction_of(error)) {
    // The full text goes to the error stream, while the client gets just the transaction's number.
    std::cerr << "a commit is stored but not yet seen: " << engine_error_text(error, &tables) << "\n";
    ApiError stored = make_error(202, "stored");
    stored.params()["tx"] = *tx;
    return stored;
  }
  // The lambda is compiled once for each alternative of the variant. An alternative added later
  // without a branch of its own still compiles and falls into the last one, giving 500 "unknown".
  return std::visit(
      [&](const auto& e) -> ApiError {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, EngineError::Invalid>) {
          return invalid_with_type(tables, e.table, e.column, e.why);
        } else if constexpr (std::is_same_v<E, EngineError::Required>) {
          return with_column(make_error(400, "required"), tables, e.table, e.column);
        } else if constexpr (std::is_same_v<E, EngineError::Unique>) {
          const Table* t = table_at(tables, e.table);
          // The index number counts within its own table, so the table is resolved first; if
          // either is absent, column and index name are both empty.
          const Index* index = t && e.index < t->indexes.size() ? &t->indexes[e.index] : nullptr;
          // A client can mark only one field, so an index over "a" and "b" reports "a"; the index
          // name in the params tells the rest.
          std::string first = index && !index->columns.empty() ? index->columns.front() : std::string();
          return with_param(set_error_column(make_error(409, "unique"), first), "index",
                            index ? index->name : std::string());
        } else if constexpr (std::is_same_v<E, EngineError::Single>) {
          return with_param(make_error(409, "unique"), "index", "single");
        } else if constexpr (std::is_same_v<E, EngineError::Missing>) {
          return make_error(404, "missing");
        } else if constexpr (std::is_same_v<E, EngineError::Dangling>) {
          return invalid_with_type(tables, e.table, e.column, "no row " + std::to_string(e.target));
        } else if constexpr (std::is_same_v<E, EngineError::WrongKind>) {
          return with_column(make_error(400, "kind"), tables, e.table, e.column);
        } else if constexpr (std::is_same_v<E, EngineError::Referenced>) {
          boost::json::array by;
          // Each pair is a table number and a row id; only the number needs translating, and the
          // order of the engine's list is kept.
          for (const auto& [table, id] : e.by) {
            boost::json::object entry;
            entry["table"] = table_name(tables, table);
            entry["id"] = id;
            by.push_back(std::move(entry));
          }
          // The list becomes a field of the error itself, not a param, as does the state of a
          // Frozen error.
          return add_error_field(make_error(409, "referenced"), "by", std::move(by));
        } else if constexpr (std::is_same_v<E, EngineError::Moved>) {
          return make_error(409, "conflict");
        } else if constexpr (std::is_same_v<E, EngineError::ClosedPeriod>) {
          return with_param(make_error(409, "closed"), "period", format_period(e.year, e.month));
        } else if constexpr (std::is_same_v<E, EngineError::Unbalanced>) {
          // A sum of zero is no imbalance to report, so it gets its own word and carries no sum.
          if (e.sum == 0) return make_error(409, "empty");
          return with_param(make_error(409, "balance"), "sum", format_decimal(e.sum, 2, 2));
        } else if constexpr (std::is_same_v<E, EngineError::Locked>) {
          return with_param(make_error(409, "locked"), "date", format_date(e.date));
        } else if constexpr (std::is_same_v<E, EngineError::Frozen>) {
          return add_error_field(make_error(409, "state"), "state", boost::json::string(e.state));
        } else if constexpr (std::is_same_v<E, EngineError::Other>) {
          return make_invalid_error(e.text);
        } else {
          // OlderSoftware and Failed: failures of the engine, whose texts name files.
          std::cerr << "a commit failed: " << engine_error_text(error, &tables) << "\n";
          return make_error(500, "unknown");
        }
      },
      error.v);
}

}  // namespace tarnivel

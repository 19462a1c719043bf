// The disk an administration takes beside SQLite holding the same rows, for
// bench/large_administration_bench.sh: opens an administration's engine directory (its
// log and page file) with the shipped release, copies every row of every table into a new
// SQLite database, one table per table (the id as its INTEGER PRIMARY KEY, the write's
// transaction number, and each visible column as its client JSON value: numbers as
// numbers, texts as text, anything else as its JSON text) with an SQLite index for each
// Ordered index (Text and Sum indexes have no SQLite peer and are left out), all in one
// transaction, and prints
//
//   the page file's and the log's bytes, the SQLite database's, and the rows' own JSON
//   (each row's client JSON, as a query answers it, end to end)
//   ratio pages_vs_sqlite <page file / SQLite database> goal <=2
//   ratio log_vs_json <log / rows' JSON> goal <=2
//
// Usage: sqlite_sizes <administration directory> <scratch directory for the database>
#include <sqlite3.h>

#include <boost/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/tables/row_fetch.h"
#include "logic/core/row_json.h"

namespace tarnivel::sqlite_sizes {
namespace {

using bench_support::bytes_under;
using bench_support::fail;

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string why = error ? error : "?";
    sqlite3_free(error);
    fail(sql.substr(0, 200) + ": " + why);
  }
}

std::string sql_name(const std::string& name) { return "\"" + name + "\""; }

// One cell's client JSON value bound as SQLite holds it.
void bind(sqlite3_stmt* statement, int at, const boost::json::value& value) {
  if (value.is_null()) {
    sqlite3_bind_null(statement, at);
  } else if (value.is_int64()) {
    sqlite3_bind_int64(statement, at, value.get_int64());
  } else if (value.is_uint64()) {
    sqlite3_bind_int64(statement, at, static_cast<sqlite3_int64>(value.get_uint64()));
  } else if (value.is_double()) {
    sqlite3_bind_double(statement, at, value.get_double());
  } else if (value.is_bool()) {
    sqlite3_bind_int(statement, at, value.get_bool() ? 1 : 0);
  } else if (value.is_string()) {
    const boost::json::string& text = value.get_string();
    sqlite3_bind_text(statement, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  } else {
    const std::string text = boost::json::serialize(value);
    sqlite3_bind_text(statement, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
}

}  // namespace
}  // namespace tarnivel::sqlite_sizes

int main(int argc, char** argv) {
  using namespace tarnivel;
  using namespace tarnivel::sqlite_sizes;
  if (argc != 3) fail("usage: sqlite_sizes <administration directory> <scratch directory>");
  const std::string directory = argv[1], scratch = argv[2];
  const std::uintmax_t page_bytes = bytes_under(std::filesystem::path(directory) / "pages");
  const std::uintmax_t log_bytes = bytes_under(std::filesystem::path(directory) / "log");

  Release release = bench_support::shipped_release();
  auto opened = open_engine(directory, "administration", ReleaseSchema{release.version, release.tables, {}});
  if (!opened) fail(engine_error_text(opened.error(), &release.tables));
  ReadTransaction reader = begin_read(**opened, bench_support::system_context());
  const std::vector<Table>& tables = reader.catalogue().tables;

  const std::string database = scratch + "/same-rows.sqlite";
  std::filesystem::remove(database);
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) fail("sqlite3_open " + database);
  exec(db, "PRAGMA journal_mode=WAL; BEGIN");
  std::uintmax_t json_bytes = 0, rows = 0;
  for (std::uint32_t number = 0; number < tables.size(); ++number) {
    const Table& table = tables[number];
    if (table.hidden) continue;
    std::vector<std::string> names{"id", "tx"};
    for (const Column& column : table.columns)
      if (!column.hidden) names.push_back(column.name);
    std::string create = "CREATE TABLE " + sql_name(table.name) + " (id INTEGER PRIMARY KEY, tx INTEGER";
    std::string insert = "INSERT INTO " + sql_name(table.name) + " VALUES (?, ?";
    for (std::size_t i = 2; i < names.size(); ++i) {
      create += ", " + sql_name(names[i]);
      insert += ", ?";
    }
    exec(db, create + ")");
    for (std::size_t i = 0; i < table.indexes.size(); ++i) {
      const Index& index = table.indexes[i];
      if (!std::holds_alternative<IndexKind::Ordered>(index.kind.v)) continue;
      std::string columns;
      for (const std::string& column : index.columns) columns += (columns.empty() ? "" : ", ") + sql_name(column);
      exec(db, "CREATE INDEX " + sql_name(table.name + "." + index.name) + " ON " + sql_name(table.name) + " (" +
                   columns + ")");
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &statement, nullptr) != SQLITE_OK)
      fail("prepare " + insert);
    RowScan scan = scan_rows_at_snapshot(reader.snapshot(), tables, number);
    while (auto row = next_row(scan)) {
      const boost::json::object object = row_to_json(tables, number, *row);
      json_bytes += boost::json::serialize(object).size();
      ++rows;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const boost::json::value* value = object.if_contains(names[i]);
        bind(statement, static_cast<int>(i + 1), value ? *value : boost::json::value());
      }
      if (sqlite3_step(statement) != SQLITE_DONE) fail(std::string("insert: ") + sqlite3_errmsg(db));
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
  }
  exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
  const std::uintmax_t sqlite_bytes = bytes_under(database);
  std::filesystem::remove(database);

  const double mib = 1024.0 * 1024.0;
  std::printf("  %ju rows in %zu tables; their client JSON %.1f MiB\n", rows, tables.size(), json_bytes / mib);
  std::printf("  page file %.1f MiB, log %.1f MiB; SQLite with the same rows and Ordered indexes %.1f MiB\n",
              page_bytes / mib, log_bytes / mib, sqlite_bytes / mib);
  std::printf("ratio pages_vs_sqlite %.2f goal <=2\n", static_cast<double>(page_bytes) / static_cast<double>(sqlite_bytes));
  std::printf("ratio log_vs_json %.2f goal <=2\n", static_cast<double>(log_bytes) / static_cast<double>(json_bytes));
  return 0;
}

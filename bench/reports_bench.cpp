// The year's reports over one year of 1,000,000 ledger lines, beside SQLite answering the
// same totals from the same rows with GROUP BY:
//
//   trial balance  per account: debit and credit of the booked lines of 2026-01..2026-12
//   VAT return     per box of the line's VAT code: turnover and VAT of the booked lines
//                  whose entry lies in 2026-01..2026-12
//   ledger card    the booked lines of one revenue account over the year, by date and id:
//                  date, entry number, description (the line's, else the entry's), amount
//                  and the running balance
//
// The books are the product's release with its shipped chart and VAT codes: twelve
// invoices (one a month) posted through the commit hooks, then their entries copied
// straight into the engine, without hooks, until the year holds 1,000,000 lines, the
// revenue spread over twenty accounts and the amounts varied. SQLite holds the same
// entries and lines, every column of them, so that its rows are as wide as ours (an entry
// also holds whether it is booked), with the covering indexes that serve those queries
// best; both sides read a warm cache,
// SQLite's given room for the whole file and mapped as our page file is (cache_size,
// mmap_size), so that both answer from memory.
// Before timing, both answers are compared: the debit and credit of every account, the
// boxes' turnover and the VAT due in whole euros, and the card's lines and closing balance.
//
// The ledger card is timed twice on SQLite's side: with its covering index (account,
// date, entry, amount, description), and with only the index the release gives the lines, "card"
// (account, date), so that each line is fetched from the table as ours is; the goal is on
// the second.
//
// Printed per report: the best of a few runs on each side (the two sides taking turns) and
// the ratio SQLite / ours (above 1 ours is faster), wall time and the thread's CPU time, then
// "ratio reports_<report> <ratio> goal 1.0" (wall time; the card's
// on the release's index; the covering one is in the table alone); the goal is at least
// 1.0. On a loaded machine the figures are noisy.
//
// Environment: TARNIVEL_BENCH_LINES (default 1,000,000), TARNIVEL_BENCH_RUNS (3),
// TARNIVEL_BENCH_TMP (scratch, default /var/tmp), TARNIVEL_BENCH_ONLY (time only the reports
// whose key, as in the ratio lines, begins with it; the others are not printed).
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/commit_hooks.h"
#include "logic/core/logic_state.h"
#include "logic/core/module.h"
#include "logic/registry/registry.h"
#include "logic/reports/ledger_card.h"
#include "logic/reports/trial_balance.h"
#include "logic/reports/vat_return.h"
#include "release/release_document.h"
#include "release/release_sources.h"
#include "release/shipped_rows.h"
#include "types/api_error.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using namespace bench_support;

constexpr int kPerCommit = 20'000;  // entries per bulk transaction
constexpr int kRevenueAccounts = 20;

// The release's tables, for naming a refused commit's table and column.
const std::vector<Table>* release_tables = nullptr;

void commit_or_fail(WriteTransaction&& w) {
  if (auto committed = commit(std::move(w)); !committed) fail(engine_error_text(committed.error(), release_tables));
}

struct Sqlite {
  sqlite3* db = nullptr;
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("sqlite open");
  }
  ~Sqlite() { sqlite3_close(db); }
  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) fail(std::string(sql) + ": " + error);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) fail(std::string(sql) + ": " + sqlite3_errmsg(db));
    return statement;
  }
};

// A cell as SQLite holds it: texts as text, numbers, amounts, dates, enumeration places
// and ids as integers, a period as year * 100 + number, an entry number as its text.
void bind_cell(sqlite3_stmt* statement, int at, const Value& value) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        auto integer = [&](auto n) { sqlite3_bind_int64(statement, at, static_cast<sqlite3_int64>(n)); };
        if constexpr (std::is_same_v<T, Value::Text> || std::is_same_v<T, Value::Code> ||
                      std::is_same_v<T, Value::Checked>)
          sqlite3_bind_text(statement, at, x.text.data(), static_cast<int>(x.text.size()), SQLITE_TRANSIENT);
        else if constexpr (std::is_same_v<T, Value::Integer> || std::is_same_v<T, Value::Boolean>)
          integer(x.value);
        else if constexpr (std::is_same_v<T, Value::Amount>)
          integer(x.units);
        else if constexpr (std::is_same_v<T, Value::Money>)
          integer(x.amount);
        else if constexpr (std::is_same_v<T, Value::Date>)
          integer(x.day);
        else if constexpr (std::is_same_v<T, Value::Timestamp>)
          integer(x.micros);
        else if constexpr (std::is_same_v<T, Value::Period>)
          integer(x.year * 100 + x.number);
        else if constexpr (std::is_same_v<T, Value::SerialNumber>) {
          const std::string number = x.series + std::to_string(x.number);
          sqlite3_bind_text(statement, at, number.data(), static_cast<int>(number.size()), SQLITE_TRANSIENT);
        } else if constexpr (std::is_same_v<T, Value::Enum>)
          integer(x.index);
        else if constexpr (std::is_same_v<T, Value::Reference>)
          integer(x.id);
        else if constexpr (std::is_same_v<T, Value::AnyReference>)
          integer((static_cast<std::uint64_t>(x.table) << 40) | x.id);
        else if constexpr (std::is_same_v<T, Value::Null>)
          sqlite3_bind_null(statement, at);
        else
          fail("a cell of a kind the bench does not copy to SQLite");
      },
      value.v);
}

// SQLite's table of the same name with every column of ours (names quoted: some are
// SQL words), `extra` columns after them, and its insert statement.
std::string create_like(const Table& table, std::string_view extra) {
  std::string sql = "CREATE TABLE " + table.name + "(id INTEGER PRIMARY KEY";
  for (const Column& column : table.columns) sql += ", \"" + column.name + "\"";
  return sql + std::string(extra) + ");";
}
std::string insert_like(const Table& table, int extra) {
  std::string sql = "INSERT INTO " + table.name + " VALUES (?";
  for (std::size_t i = 0; i < table.columns.size() + static_cast<std::size_t>(extra); ++i) sql += ", ?";
  return sql + ")";
}

i128 cents_of(const Value& value) {
  if (const auto* amount = value.get_if<Value::Amount>()) return amount->units;
  return 0;
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The best timings of a work, in milliseconds: wall time, and the CPU time (user and
// system) of the thread, which a loaded machine moves less.
struct Timing {
  double wall = 1e300;
  double cpu = 1e300;
};
// One run of the work, kept in `best` where it is better.
template <class Work>
void run_timed(Timing& best, Work& work) {
  const double cpu_start = thread_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  best.wall = std::min(best.wall, spent.count());
  best.cpu = std::min(best.cpu, thread_cpu_ms() - cpu_start);
}

// The best of `runs` runs of each side, the two taking turns: a machine that slows down for
// a while weighs on both alike.
template <class Ours, class Theirs>
std::pair<Timing, Timing> best_ms_in_turns(int runs, Ours ours, Theirs theirs) {
  std::pair<Timing, Timing> best;
  for (int i = 0; i < runs; ++i) {
    run_timed(best.first, ours);
    run_timed(best.second, theirs);
  }
  return best;
}

}  // namespace
}  // namespace tarnivel

int main() {
  using namespace tarnivel;
  using namespace tarnivel::bench_support;
  const int wanted_lines = env_number("TARNIVEL_BENCH_LINES", 1'000'000);
  const int runs = env_number("TARNIVEL_BENCH_RUNS", 3);
  const Release release = shipped_release();
  release_tables = &release.tables;

  const std::string directory = scratch_dir("reports-bench");
  auto open = [&](bool hooks) {
    auto opened = open_engine(directory, "administration", ReleaseSchema{release.version, release.tables, {}},
                              hooks ? make_commit_hook(nullptr, MODULES) : CommitHook{});
    if (!opened) fail(engine_error_text(opened.error()));
    return std::move(*opened);
  };
  std::shared_ptr<Engine> engine = open(true);
  const auto built = std::chrono::steady_clock::now();

  // The shipped books with one client and twelve invoices posted through the hooks.
  name_and_ship(*engine, release, "Bakkerij");
  FoundTable relations = table_of(*engine, "relation");
  FoundTable documents = table_of(*engine, "sales_document");
  FoundTable sales_lines = table_of(*engine, "sales_line");
  FoundTable accounts = table_of(*engine, "ledger_account");
  FoundTable vat_codes = table_of(*engine, "vat_code");
  std::uint64_t client = 0;
  {
    auto w = begin_write(*engine, system_context());
    client = add_row(w, relations.number, make_row(relations.table, {{"name", Value::Text{"Jansen"}}}));
    commit_or_fail(std::move(w));
  }
  std::uint64_t v21 = 0;
  std::vector<std::uint64_t> revenue;
  {
    auto reader = begin_read(*engine, system_context());
    for (const Row& row : reader.rows_of_table(vat_codes.number))
      if (cell(vat_codes.table, row, "code") == Value(Value::Code{"V21"})) v21 = row.id;
    for (const Row& row : reader.rows_of_table(accounts.number)) {
      const std::string code(cell_text(cell(accounts.table, row, "code")));
      if (code.starts_with("8") && code.size() == 4 && revenue.size() < kRevenueAccounts &&
          !(cell(accounts.table, row, "group") == Value(Value::Boolean{true})))
        revenue.push_back(row.id);
    }
  }
  if (v21 == 0 || revenue.empty()) fail("the shipped chart lacks V21 or revenue accounts");
  std::vector<std::uint64_t> invoices;
  for (int month = 1; month <= 12; ++month) {
    auto w = begin_write(*engine, system_context());
    const std::int32_t day = day_from_civil(2026, static_cast<unsigned>(month), 1u);
    const std::uint64_t invoice =
        add_row(w, documents.number,
                make_row(documents.table, {{"state", enum_value(documents.table, "state", "sent")},
                                           {"client", Value::Reference{client}}, {"date", Value::Date{day}}}));
    add_row(w, sales_lines.number,
            make_row(sales_lines.table, {{"document", Value::Reference{invoice}}, {"description", Value::Text{"Taarten"}},
                                         {"quantity", Value::Quantity{i128(40'000'000'000)}},
                                         {"price", Value::Price{i128(125'000'000'000)}},
                                         {"vat_code", Value::Reference{v21}}}));
    commit_or_fail(std::move(w));
    invoices.push_back(invoice);
  }

  // The templates: each month's entry and its three lines.
  FoundTable entries = table_of(*engine, "entry");
  FoundTable lines = table_of(*engine, "ledger_line");
  struct Template {
    Row entry;
    std::vector<Row> lines;
  };
  std::vector<Template> templates;
  {
    auto reader = begin_read(*engine, system_context());
    for (std::uint64_t invoice : invoices) {
      const Row document = *reader.get_row(documents.number, invoice);
      const auto* entry = cell(documents.table, document, "entry").get_if<Value::Reference>();
      if (!entry) fail("an invoice was not booked");
      Template t{*reader.get_row(entries.number, entry->id),
                 reader.find_by_index(lines.number, "entry", std::vector<Value>{Value::Reference{entry->id}})};
      if (t.lines.size() != 3) fail("an invoice was not booked in three lines");
      templates.push_back(std::move(t));
    }
  }
  engine.reset();
  engine = open(false);

  // Copies until the year holds the lines wanted: entry numbers run on in a series of
  // their own, dates spread over each month, revenue over the accounts, amounts varied.
  const int entries_wanted = (wanted_lines - 36 + 2) / 3;
  for (int done = 0; done < entries_wanted;) {
    auto w = begin_write(*engine, system_context());
    for (int k = 0; k < kPerCommit && done < entries_wanted; ++k, ++done) {
      const Template& t = templates[static_cast<std::size_t>(done % 12)];
      std::vector<Value> e = t.entry.values;
      const std::int32_t day = cell(entries.table, t.entry, "date").get<Value::Date>().day + (done / 12) % 28;
      set_cell(entries.table, e, "number", Value::SerialNumber{"B2026-", static_cast<std::uint64_t>(done) + 1, 7});
      set_cell(entries.table, e, "date", Value::Date{day});
      const std::uint64_t entry = add_row(w, entries.number, std::move(e));
      const i128 net = 1000 + (done % 977) * 13;  // cents
      const i128 vat = net * 21 / 100;
      for (const Row& line : t.lines) {
        std::vector<Value> l = line.values;
        const i128 booked = cents_of(cell(lines.table, line, "amount"));
        set_cell(lines.table, l, "entry", Value::Reference{entry});
        set_cell(lines.table, l, "date", Value::Date{day});
        if (booked > 0) {
          set_cell(lines.table, l, "amount", Value::Amount{net + vat});
        } else if (cell(lines.table, line, "vat_amount").is<Value::Amount>()) {
          set_cell(lines.table, l, "amount", Value::Amount{-net});
          set_cell(lines.table, l, "vat_amount", Value::Amount{-vat});
          set_cell(lines.table, l, "account", Value::Reference{revenue[static_cast<std::size_t>(done) % revenue.size()]});
        } else {
          set_cell(lines.table, l, "amount", Value::Amount{-vat});
        }
        add_row(w, lines.number, std::move(l));
      }
    }
    commit_or_fail(std::move(w));
  }
  engine.reset();
  engine = open(true);

  // The same entries and lines in SQLite, every column of them (the tables its queries
  // read are as wide as ours), with the indexes its queries use. An entry also holds
  // whether it is booked (state final or reversed), which the queries test.
  const std::string sqlite_path = directory + "/same.sqlite";
  Sqlite lite(sqlite_path);
  lite.exec(("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
             "CREATE TABLE vat_code(id INTEGER PRIMARY KEY, box TEXT);" +
             create_like(entries.table, ", booked INTEGER") + create_like(lines.table, ""))
                .c_str());
  std::size_t line_count = 0;
  {
    auto reader = begin_read(*engine, system_context());
    lite.exec("BEGIN");
    sqlite3_stmt* code = lite.prepare("INSERT INTO vat_code VALUES (?, ?)");
    for (const Row& row : reader.rows_of_table(vat_codes.number)) {
      auto box = enum_choice_of(vat_codes.table, row.values, "box");
      sqlite3_bind_int64(code, 1, static_cast<sqlite3_int64>(row.id));
      if (box) sqlite3_bind_text(code, 2, box->data(), static_cast<int>(box->size()), SQLITE_TRANSIENT);
      else sqlite3_bind_null(code, 2);
      sqlite3_step(code);
      sqlite3_reset(code);
    }
    sqlite3_finalize(code);
    auto copy_rows = [&](const FoundTable& table, bool booked) {
      sqlite3_stmt* insert = lite.prepare(insert_like(table.table, booked ? 1 : 0).c_str());
      std::size_t count = 0;
      for (const Row& row : reader.rows_of_table(table.number)) {
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(row.id));
        for (std::size_t i = 0; i < table.table.columns.size(); ++i)
          bind_cell(insert, static_cast<int>(i) + 2, i < row.values.size() ? row.values[i] : Value{});
        if (booked) {
          auto state = enum_choice_of(table.table, row.values, "state");
          sqlite3_bind_int(insert, static_cast<int>(table.table.columns.size()) + 2,
                           state && (*state == "final" || *state == "reversed") ? 1 : 0);
        }
        if (sqlite3_step(insert) != SQLITE_DONE) fail(std::string("sqlite insert: ") + sqlite3_errmsg(lite.db));
        sqlite3_reset(insert);
        ++count;
      }
      sqlite3_finalize(insert);
      return count;
    };
    copy_rows(entries, true);
    line_count = copy_rows(lines, false);
    lite.exec("COMMIT");
  }
  lite.exec("CREATE INDEX line_period ON ledger_line(period, account, entry, amount);"
            "CREATE INDEX line_entry ON ledger_line(entry, vat_code, amount, vat_amount);"
            "CREATE INDEX line_card ON ledger_line(account, date, entry, amount, description);"
            "CREATE INDEX line_release_card ON ledger_line(account, date);"
            "CREATE INDEX entry_period ON entry(period, booked);"
            "ANALYZE;");
  // Room for every page and the file mapped: SQLite reads from memory, as ours does.
  lite.exec("PRAGMA cache_size=-4000000; PRAGMA mmap_size=17179869184;");
  const std::chrono::duration<double> building = std::chrono::steady_clock::now() - built;
  std::printf("  %zu ledger lines in one year; books and SQLite built in %.0f s\n", line_count, building.count());

  // Our reports, called as the report route calls them.
  RoleRights rights;
  AutoColumns auto_columns;
  const LogicState state{release, rights, auto_columns, MODULES};
  const std::uint64_t card_account = revenue.front();
  boost::json::object year{{"from", "2026-01"}, {"to", "2026-12"}};
  boost::json::object card{{"account", card_account}, {"from", "2026-01-01"}, {"to", "2026-12-31"}};
  auto ours = [&](auto report, const boost::json::object& arguments, std::string_view name) {
    auto reader = begin_read(*engine, system_context());
    ReportCall call{"nl", reader, state, *engine, name, arguments, day_from_civil(2026, 12, 31)};
    auto result = report(call);
    if (!result) fail(std::string(name) + " refused: " + render_error_body(result.error()));
    return std::move(*result);
  };

  // SQLite's answers.
  sqlite3_stmt* trial = lite.prepare(
      "SELECT l.account, SUM(CASE WHEN l.amount > 0 THEN l.amount ELSE 0 END),"
      " SUM(CASE WHEN l.amount < 0 THEN -l.amount ELSE 0 END) FROM ledger_line l JOIN entry e ON e.id = l.entry"
      " WHERE l.period BETWEEN 202601 AND 202612 AND e.booked = 1 GROUP BY l.account");
  sqlite3_stmt* vat = lite.prepare(
      "SELECT v.box, SUM(l.amount), SUM(l.vat_amount) FROM entry e JOIN ledger_line l ON l.entry = e.id"
      " JOIN vat_code v ON v.id = l.vat_code WHERE e.period BETWEEN 202601 AND 202612 AND e.booked = 1"
      " GROUP BY v.box");
  sqlite3_stmt* covered_ledger = lite.prepare(
      "SELECT l.date, e.number, coalesce(l.description, e.description), l.amount FROM ledger_line l INDEXED BY line_card"
      " JOIN entry e ON e.id = l.entry"
      " WHERE l.account = ? AND l.date BETWEEN ? AND ? AND e.booked = 1 ORDER BY l.date, l.id");
  sqlite3_stmt* release_ledger = lite.prepare(
      "SELECT l.date, e.number, coalesce(l.description, e.description), l.amount FROM ledger_line l"
      " INDEXED BY line_release_card JOIN entry e ON e.id = l.entry"
      " WHERE l.account = ? AND l.date BETWEEN ? AND ? AND e.booked = 1 ORDER BY l.date, l.id");
  std::map<std::uint64_t, std::pair<i128, i128>> lite_trial;
  std::map<std::string, std::pair<i128, i128>> lite_vat;
  i128 lite_card = 0;
  std::size_t lite_card_lines = 0;
  struct CardRow {
    std::int64_t date;
    std::string number, description;
    i128 balance;
  };
  std::vector<CardRow> lite_card_rows;
  auto run_trial = [&] {
    lite_trial.clear();
    while (sqlite3_step(trial) == SQLITE_ROW)
      lite_trial[static_cast<std::uint64_t>(sqlite3_column_int64(trial, 0))] = {sqlite3_column_int64(trial, 1),
                                                                                sqlite3_column_int64(trial, 2)};
    sqlite3_reset(trial);
  };
  auto run_vat = [&] {
    lite_vat.clear();
    while (sqlite3_step(vat) == SQLITE_ROW) {
      const char* box = reinterpret_cast<const char*>(sqlite3_column_text(vat, 0));
      lite_vat[box ? box : ""] = {sqlite3_column_int64(vat, 1), sqlite3_column_int64(vat, 2)};
    }
    sqlite3_reset(vat);
  };
  auto run_card_on = [&](sqlite3_stmt* ledger) {
    sqlite3_bind_int64(ledger, 1, static_cast<sqlite3_int64>(card_account));
    sqlite3_bind_int(ledger, 2, day_from_civil(2026, 1, 1));
    sqlite3_bind_int(ledger, 3, day_from_civil(2026, 12, 31));
    lite_card = 0;
    std::vector<CardRow>& rows = lite_card_rows;
    rows.clear();
    auto text_at = [&](int column) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(ledger, column));
      return std::string(text ? text : "");
    };
    while (sqlite3_step(ledger) == SQLITE_ROW) {
      lite_card += sqlite3_column_int64(ledger, 3);
      rows.push_back({sqlite3_column_int64(ledger, 0), text_at(1), text_at(2), lite_card});
    }
    sqlite3_reset(ledger);
    lite_card_lines = rows.size();
  };
  auto run_card = [&] { run_card_on(release_ledger); };
  auto run_covered_card = [&] { run_card_on(covered_ledger); };

  // The answers agree before anything is timed.
  run_trial();
  run_vat();
  run_covered_card();
  const i128 covered_card = lite_card;
  const std::size_t covered_card_lines = lite_card_lines;
  run_card();
  if (covered_card != lite_card || covered_card_lines != lite_card_lines) fail("SQLite's two cards differ");
  {
    // The trial balance: per account (the row's mark names it) the same debit and credit.
    ReportResult result = ours(trial_balance, year, "trial_balance");
    if (result.rows.size() != lite_trial.size() + 1) fail("the trial balances list other accounts");
    for (std::size_t i = 0; i + 1 < result.rows.size(); ++i) {
      const auto& target = result.marks[i].target;
      auto found = target ? lite_trial.find(target->second) : lite_trial.end();
      if (found == lite_trial.end() || found->second.first != cents_of(result.rows[i][3]) ||
          found->second.second != cents_of(result.rows[i][4]))
        fail("the trial balances differ");
    }
    // The ledger card: the same lines, and the closing balance on the account's side (a
    // credit account shows -sum).
    ReportResult card_result = ours(ledger_card, card, "ledger_card");
    const i128 closing = cents_of(card_result.rows.back()[card_result.rows.back().size() - 1]);
    if (closing != lite_card && closing != -lite_card) fail("the ledger cards differ");
    if (card_result.rows.size() != lite_card_lines + 3) fail("the ledger cards list other lines");
    for (std::size_t i = 0; i < lite_card_lines; ++i) {
      const std::vector<Value>& row = card_result.rows[i + 1];
      const CardRow& theirs = lite_card_rows[i];
      const auto& number = row[1].get<Value::SerialNumber>();
      const auto* description = row[2].get_if<Value::Text>();
      if (row[0].get<Value::Date>().day != theirs.date || number.series + std::to_string(number.number) != theirs.number ||
          (description ? description->text : std::string()) != theirs.description)
        fail("the ledger cards show other lines");
    }
    // The VAT return: the boxes' turnover and VAT in whole euros, summed over the boxes
    // shown (sales boxes hold the credit side), and the VAT due.
    ReportResult vat_result = ours(vat_return, year, "vat_return");
    auto floor_euros = [](i128 cents) { return (cents / 100 - (cents % 100 < 0 ? 1 : 0)) * 100; };
    i128 lite_turnover = 0, lite_due = 0, turnover = 0, due = -1;
    for (const auto& [box, sums] : lite_vat) {
      if (box.empty() || box[0] < '1' || box[0] > '4') continue;
      const int side = box == "2a" || box == "4a" || box == "4b" ? 1 : -1;
      lite_turnover += floor_euros(side * sums.first);
      lite_due += floor_euros(side * sums.second);
    }
    for (std::size_t i = 0; i < vat_result.rows.size(); ++i) {
      const ReportMark& mark = vat_result.marks[i];
      if (!mark.line && mark.section && *mark.section != "5") turnover += cents_of(vat_result.rows[i][1]);
      if (!mark.line && mark.section && *mark.section == "5" && due < 0) due = cents_of(vat_result.rows[i][2]);
    }
    if (lite_due == 0 || turnover != lite_turnover || due != lite_due) fail("the VAT returns differ");
  }

  struct Figure {
    const char* work;
    const char* key;
    Timing ours;
    Timing theirs;
  };
  // Only the reports whose key begins with TARNIVEL_BENCH_ONLY are timed (for profiling one).
  const char* only = std::getenv("TARNIVEL_BENCH_ONLY");
  auto timed = [&](const char* work, const char* key, auto our_work, auto their_work) {
    if (only && !std::string_view(key).starts_with(only)) return Figure{work, key, Timing{0, 0}, Timing{0, 0}};
    auto [ours_best, theirs_best] = best_ms_in_turns(runs, our_work, their_work);
    return Figure{work, key, ours_best, theirs_best};
  };
  Figure figures[] = {
      timed("trial balance", "trial_balance", [&] { ours(trial_balance, year, "trial_balance"); }, run_trial),
      timed("VAT return", "vat_return", [&] { ours(vat_return, year, "vat_return"); }, run_vat),
      timed("ledger card", "ledger_card", [&] { ours(ledger_card, card, "ledger_card"); }, run_card),
      timed("  covering", "ledger_card_covering", [&] { ours(ledger_card, card, "ledger_card"); }, run_covered_card),
  };
  sqlite3_finalize(trial);
  sqlite3_finalize(vat);
  sqlite3_finalize(covered_ledger);
  sqlite3_finalize(release_ledger);

  std::printf("\nreports over a year of %zu ledger lines: SQLite / ours (time; above 1 ours is faster)\n", line_count);
  for (const Figure& f : figures)
    if (f.ours.wall > 0)
      std::printf("  %-13s ours %9.1f ms  sqlite %9.1f ms  ratio %.2f  (CPU %.1f / %.1f ms, ratio %.2f)%s\n", f.work,
                  f.ours.wall, f.theirs.wall, f.theirs.wall / f.ours.wall, f.ours.cpu, f.theirs.cpu,
                  f.theirs.cpu / f.ours.cpu,
                  &f == &figures[3] ? "  (SQLite's covering index; no goal)" : "  goal >= 1.00");
  std::printf("  (the ledger card lists %zu lines: %.2f us a line ours, %.2f us SQLite on the release's index)\n",
              lite_card_lines, lite_card_lines ? figures[2].ours.wall * 1000 / static_cast<double>(lite_card_lines) : 0.0,
              lite_card_lines ? figures[2].theirs.wall * 1000 / static_cast<double>(lite_card_lines) : 0.0);
  for (const Figure& f : figures)
    if (&f != &figures[3] && f.ours.wall > 0) std::printf("ratio reports_%s %.2f goal 1.0\n", f.key, f.theirs.wall / f.ours.wall);
  engine.reset();
  std::error_code ec;
  std::filesystem::remove_all(directory, ec);
  return 0;
}

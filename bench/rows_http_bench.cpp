// The rows interface over HTTP/2 against SQLite in-process, on the same 100,000 rows:
//
//   point read      GET  /a/1/rows/item?id=N, N random       SELECT ... WHERE id = ?
//   indexed filter  POST /a/1/query {"table": "item",         SELECT ... WHERE grp = ?
//                   "filter": {"grp": G}} (10 rows, index)     ORDER BY id LIMIT 201
//
// The whole server stack runs in this process (server state, route table, middleware,
// TLS listener on 127.0.0.1) and h2load drives it over HTTP/2 with TLS for a fixed time.
// SQLite answers the same reads from a file holding the same rows (tx included) with the
// same index, on as many threads as the server has workers, each answer turned into the
// same JSON text as ours; before anything is timed both answers are compared byte for
// byte. Printed: our queries per second, SQLite's, and the ratio (ours / SQLite): what
// TLS, HTTP/2, the session check and the route cost on top of the bare read.
//
// The session's pace limit (100 requests a second) would cap a single session far below
// what the server serves; h2load sends one token on every connection, so a real-time
// thread moves the records' clock between two adjacent seconds every tenth of a
// millisecond. Every request is still counted under the limits' lock, as many clients with
// a session each would be. On a busy machine that thread may wake late and a few requests
// get 429: they are left out of our rate and their number printed (over 1% fails the run).
//
// Environment: TARNIVEL_BENCH_SECONDS (each h2load run, default 5; SQLite runs as long),
// TARNIVEL_BENCH_CLIENTS (16), TARNIVEL_BENCH_STREAMS (10), TARNIVEL_BENCH_THREADS (h2load
// threads, default a quarter of the cores), TARNIVEL_BENCH_TMP (scratch, default /var/tmp).
// Needs h2load and curl (scripts/setup --bench). Arguments are ignored.
#include <pthread.h>
#include <sched.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "release/release_document.h"
#include "server/state/account_rows.h"
#include "server/http/listener.h"
#include "server/administrations/open_server.h"
#include "server/state/request_records.h"
#include "server/http/runtime.h"
#include "server/startup/server_routes.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"
#include "server/http/tls_setup.h"

namespace tarnivel {
namespace {

constexpr int kRows = 100'000;
constexpr int kRowsPerCommit = 10'000;
constexpr int kGroupSize = 10;   // rows per value of `grp`: the filter's answer
constexpr int kFilterGroup = 4321;
constexpr int kRandomIds = 10'000;
constexpr std::uint64_t kAdministration = 1;

constexpr std::string_view kRelease = R"({
  "version": "1.0",
  "server": {
    "account": {"columns": {"email": {"type": "Text"}, "password": {"type": "Password"},
                            "administrator": {"type": "Boolean"}, "active": {"type": "Boolean"}}},
    "administration": {"columns": {"name": {"type": "Text"}}},
    "access": {"columns": {"account": {"type": "Reference", "table": "account"},
                           "administration": {"type": "Reference", "table": "administration"},
                           "role": {"type": "Enum", "values": ["owner", "accountant", "bookkeeper", "staff", "practitioner"]},
                           "employee": {"type": "Integer"}},
               "indexes": {"account": {"on": ["account", "administration"], "unique": true}}},
    "session": {"columns": {"token": {"type": "Hash"}, "account": {"type": "Reference", "table": "account"},
                            "device": {"type": "Reference", "table": "device"}, "seen": {"type": "Timestamp"}},
                "indexes": {"token": {"on": "token", "unique": true}}},
    "device": {"columns": {"name": {"type": "Text"}, "seen": {"type": "Timestamp"}}},
    "invitation": {"columns": {"administration": {"type": "Reference", "table": "administration"},
                               "email": {"type": "Text"}}},
    "pairing": {"columns": {"code": {"type": "Text"}}},
    "onboarding_answer": {"columns": {"question": {"type": "Text"}}}
  },
  "tables": {
    "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
    "item": {"columns": {"name": {"type": "Text"}, "code": {"type": "Code"}, "grp": {"type": "Integer"},
                         "amount": {"type": "Amount"}},
             "indexes": {"by_grp": {"on": "grp"}}}
  },
  "client": {"schema": {
    "roles": {"owner": {}},
    "server": {"tables": {"account": {"columns": {"password": {"private": true}}},
                          "session": {"columns": {"token": {"private": true}}}}}
  }}
})";

std::string scratch_path;  // removed by fail() too

// Ends the run at once: the server's threads may still run, so nothing is destroyed.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "rows_http_bench: %s\n", why.c_str());
  std::fflush(stderr);
  std::error_code ec;
  if (!scratch_path.empty()) std::filesystem::remove_all(scratch_path, ec);
  std::_Exit(1);
}

int env_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

// ---- The rows ----

struct Item {
  std::string name, code;
  std::int64_t grp = 0, cents = 0;
};

Item item(std::int64_t n) {
  return {"item name " + std::to_string(n * 7919 % 100003), "C" + std::to_string(n), n / kGroupSize,
          n * 37 % 1'000'000};
}

std::vector<Value> item_row(const Table& table, std::int64_t n) {
  Item i = item(n);
  return make_row(table, {{"name", Value(Value::Text{i.name})},
                          {"code", Value(Value::Code{i.code})},
                          {"grp", Value(Value::Integer{i.grp})},
                          {"amount", Value(Value::Amount{i.cents})}});
}

FoundTable table_of(const RowSource& source, std::string_view name) {
  auto found = source.table_by_name(name);
  if (!found) fail("no table " + std::string(name));
  return *found;
}

std::uint64_t add(Engine& engine, std::string_view table,
                  std::initializer_list<std::pair<std::string_view, Value>> cells) {
  WriteTransaction w = begin_write(engine, TransactionContext{});
  FoundTable found = table_of(w, table);
  std::uint64_t id = add_row(w, found.number, make_row(found.table, cells));
  if (auto done = commit(std::move(w)); !done) fail("commit: " + engine_error_text(done.error()));
  return id;
}

void fill_items(Engine& engine) {
  for (int done = 0; done < kRows;) {
    WriteTransaction w = begin_write(engine, TransactionContext{});
    FoundTable found = table_of(w, "item");
    for (int i = 0; i < kRowsPerCommit && done < kRows; ++i, ++done) add_row(w, found.number, item_row(found.table, done));
    if (auto committed = commit(std::move(w)); !committed) fail("commit: " + engine_error_text(committed.error()));
  }
}

std::string scratch_dir() {
  const char* base = std::getenv("TARNIVEL_BENCH_TMP");
  std::string pattern = std::string(base && *base ? base : "/var/tmp") + "/rows-http-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
  scratch_path = pattern;
  return pattern;
}

struct Scratch {
  std::string path = scratch_dir();
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// ---- The server ----

// The server state over a fresh server engine and administration 1 holding the items,
// an active administrator (past the enrolment gate) and an owner of administration 1
// with a session whose token is kToken.
constexpr std::string_view kToken = "BENCH-TOKEN-1";

std::shared_ptr<ServerTables> make_server(const std::string& dir) {
  auto release = read_release_document(kRelease, "the rows bench");
  if (!release) fail(release.error());
  auto server = open_engine(dir + "/server", "server", server_schema(*release));
  if (!server) fail("server: " + engine_error_text(server.error()));
  auto administration = open_engine(dir + "/administration", "administration", administration_schema(*release));
  if (!administration) fail("administration: " + engine_error_text(administration.error()));

  auto rules = std::make_shared<SchemaRules>();
  Rights owner;
  for (const char* t : {"settings", "item"}) owner.writable.insert(t), owner.readable.insert(t);
  rules->rights.by_role["owner"] = owner;
  SealingKey key{};
  key.fill(7);

  Engine& s = **server;
  add(s, "administration", {{"name", Value(Value::Text{"Bench"})}});
  add(s, "account", {{"email", Value(Value::Text{"admin@example.nl"})},
                     {"administrator", Value(Value::Boolean{true})},
                     {"active", Value(Value::Boolean{true})}});
  std::uint64_t account = add(s, "account", {{"email", Value(Value::Text{"owner@example.nl"})},
                                             {"administrator", Value(Value::Boolean{false})},
                                             {"active", Value(Value::Boolean{true})}});
  add(s, "session", {{"token", token_digest(kToken)}, {"account", Value(Value::Reference{account})},
                     {"seen", Value(Value::Timestamp{now_micros()})}});
  std::uint16_t owner_index = 0;
  {
    FoundTable access = table_of(begin_read(s, TransactionContext{}), "access");
    const Column& role = access.table.columns[*visible_column_position(access.table, "role")];
    while (owner_index < role.values.size() && role.values[owner_index] != "owner") ++owner_index;
  }
  add(s, "access", {{"account", Value(Value::Reference{account})},
                    {"administration", Value(Value::Reference{kAdministration})},
                    {"role", Value(Value::Enum{owner_index})}});

  add(**administration, "settings", {{"time_zone", Value(Value::TimeZone{"Europe/Amsterdam"})}});
  fill_items(**administration);

  auto state = std::make_shared<ServerTables>(dir, std::move(*release), *server, 0, false, "", key, rules);
  state->administrations.insert(kAdministration, *administration);
  return state;
}

// Moves the records' clock between two adjacent seconds (see the top of the file) until
// dropped.
class PaceClock {
 public:
  explicit PaceClock(std::shared_ptr<RequestRecords> records)
      : records_(std::move(records)), thread_([this] {
          // Under full load a plain thread may wake late and let the limit bite; a
          // real-time thread wakes on time. Where that is not allowed it runs as it is.
          sched_param param{};
          param.sched_priority = 1;
          pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
          for (std::int64_t flip = 0; !stop_.load(); flip ^= 1) {
            records_->set_test_clock(now_micros() + flip * 1'000'000);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
        }) {}
  ~PaceClock() {
    stop_ = true;
    thread_.join();
    records_->clear_test_clock();
  }

 private:
  std::shared_ptr<RequestRecords> records_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- The peer ----

class Sqlite {
 public:
  Sqlite(const std::string& file, int flags) {
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) fail("sqlite: open " + file);
    sqlite3_busy_timeout(db_, 10'000);
    exec("PRAGMA cache_size=-262144");
    exec("PRAGMA mmap_size=268435456");
  }
  ~Sqlite() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) fail(std::string(sql) + ": " + error);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail(std::string("prepare: ") + sqlite3_errmsg(db_));
    statements_.push_back(s);
    return s;
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

constexpr const char* kPointSql = "SELECT id, tx, name, code, grp, amount FROM item WHERE id = ?";
constexpr const char* kFilterSql =
    "SELECT id, tx, name, code, grp, amount FROM item WHERE grp = ? ORDER BY id LIMIT 201";

// The items with their ids and tx as our administration holds them, in an SQLite file
// with the same index.
void copy_to_sqlite(Engine& administration, const std::string& file) {
  Sqlite db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  db.exec("CREATE TABLE item (id INTEGER PRIMARY KEY, tx INTEGER, name TEXT, code TEXT, grp INTEGER, amount INTEGER)");
  db.exec("CREATE INDEX item_grp ON item(grp)");
  sqlite3_stmt* insert = db.prepare("INSERT INTO item VALUES (?, ?, ?, ?, ?, ?)");
  ReadTransaction reader = begin_read(administration, TransactionContext{});
  FoundTable table = table_of(reader, "item");
  db.exec("BEGIN");
  for (std::uint64_t id = 1; id <= kRows; ++id) {
    auto row = reader.read_row(table.number, id);
    if (!row) fail("no item " + std::to_string(id));
    Item i = item(static_cast<std::int64_t>(id) - 1);
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(row->id));
    sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(row->tx));
    sqlite3_bind_text(insert, 3, i.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, i.code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 5, i.grp);
    sqlite3_bind_int64(insert, 6, i.cents);
    if (sqlite3_step(insert) != SQLITE_DONE) fail("sqlite: insert");
    sqlite3_reset(insert);
  }
  db.exec("COMMIT");
}

std::string column_text(sqlite3_stmt* s, int column) {
  const unsigned char* text = sqlite3_column_text(s, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
              : std::string();
}

// The current result row as our row JSON writes it: "id", "tx", then the columns.
boost::json::object row_json(sqlite3_stmt* s) {
  boost::json::object row;
  row["id"] = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
  row["tx"] = static_cast<std::uint64_t>(sqlite3_column_int64(s, 1));
  row["name"] = column_text(s, 2);
  row["code"] = column_text(s, 3);
  row["grp"] = sqlite3_column_int64(s, 4);
  std::int64_t cents = sqlite3_column_int64(s, 5);
  char amount[32];
  std::snprintf(amount, sizeof amount, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  row["amount"] = amount;
  return row;
}

// {"rows": [the row or null]}.
std::string sqlite_point(sqlite3_stmt* s, std::uint64_t id) {
  sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(id));
  boost::json::array rows;
  if (sqlite3_step(s) == SQLITE_ROW) rows.emplace_back(row_json(s));
  else rows.emplace_back(nullptr);
  sqlite3_reset(s);
  boost::json::object reply;
  reply["rows"] = std::move(rows);
  return boost::json::serialize(reply);
}

// {"keys": [...], "rows": [...], "more": ...} of the first 200 rows of the group, by id.
std::string sqlite_filter(sqlite3_stmt* s, std::int64_t group) {
  sqlite3_bind_int64(s, 1, group);
  boost::json::array keys, rows;
  bool more = false;
  while (sqlite3_step(s) == SQLITE_ROW) {
    if (rows.size() == 200) {
      more = true;
      break;
    }
    keys.emplace_back(static_cast<std::uint64_t>(sqlite3_column_int64(s, 0)));
    rows.emplace_back(row_json(s));
  }
  sqlite3_reset(s);
  boost::json::object reply;
  reply["keys"] = std::move(keys);
  reply["rows"] = std::move(rows);
  reply["more"] = more;
  return boost::json::serialize(reply);
}

// Queries per second of `threads` threads, each with its own read-only connection, for
// `seconds`; `work(statement, n)` answers the n-th query's JSON text.
template <typename Work>
double sqlite_rate(const std::string& file, const char* sql, int threads, int seconds, Work work) {
  std::atomic<std::uint64_t> total{0};
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(seconds);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      Sqlite db(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
      sqlite3_stmt* s = db.prepare(sql);
      std::uint64_t n = static_cast<std::uint64_t>(t) * 7919, done = 0;
      std::size_t bytes = 0;
      while ((done & 255) != 0 || std::chrono::steady_clock::now() < deadline) {
        bytes += work(s, n++).size();
        ++done;
      }
      if (bytes == 0) fail("sqlite: empty answers");
      total += done;
    });
  }
  for (std::thread& t : pool) t.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(total.load()) / elapsed;
}

// ---- The clients ----

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) fail("cannot run " + command);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

void write_text(const std::string& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) fail("cannot write " + file);
}

const std::string kHeaders = " -H 'tarnivel-code: 0.1.0' -H " + shell_quote("authorization: Bearer " + std::string(kToken));

// One request by curl over HTTP/2: the status and the body.
std::pair<int, std::string> curl(const std::string& url, const std::optional<std::string>& body_file) {
  std::string command = "curl -sk --http2 --max-time 30" + kHeaders;
  if (body_file) command += " -H 'content-type: application/json' --data-binary @" + shell_quote(*body_file);
  std::string out = run(command + " -w '\\n%{http_code}' " + shell_quote(url));
  std::size_t cut = out.rfind('\n');
  if (cut == std::string::npos) return {0, out};
  return {std::atoi(out.c_str() + cut + 1), out.substr(0, cut)};
}

struct Load {
  int threads, clients, streams, seconds;
};

// One timed h2load run: answers of status 200 per second, and how many 4xx answers were
// left out of that figure.
struct Rate {
  double per_second = 0;
  std::uint64_t refused = 0;
};

// A few 4xx answers are the pace limit when the clock's thread woke late (a busy machine);
// they are left out of the rate. Anything else not a 2xx, or more than 1% refused, fails.
Rate h2load_rate(const Load& load, const std::string& target_args, const std::string& what) {
  std::string command = "h2load -D " + std::to_string(load.seconds) + " --warm-up-time 1 -t " +
                        std::to_string(load.threads) + " -c " + std::to_string(load.clients) + " -m " +
                        std::to_string(load.streams) + kHeaders + " " + target_args + " 2>&1";
  std::string out = run(command);
  std::smatch m;
  static const std::regex rate(R"(finished in [0-9.]+s, ([0-9.]+) req/s)");
  static const std::regex requests(
      R"(requests: [0-9]+ total, [0-9]+ started, ([0-9]+) done, ([0-9]+) succeeded, [0-9]+ failed, ([0-9]+) errored)");
  static const std::regex codes(R"(status codes: ([0-9]+) 2xx, ([0-9]+) 3xx, ([0-9]+) 4xx, ([0-9]+) 5xx)");
  if (!std::regex_search(out, m, codes) || m[2] != "0" || m[4] != "0" || m[1] == "0")
    fail(what + ": answers other than 2xx:\n" + out);
  std::uint64_t refused = std::stoull(m[3]);
  if (!std::regex_search(out, m, requests) || m[3] != "0") fail(what + ": failed requests:\n" + out);
  double done = std::stod(m[1]), succeeded = std::stod(m[2]);
  if (done <= 0 || static_cast<double>(refused) > done / 100 || done - succeeded != static_cast<double>(refused))
    fail(what + ": too many failed requests:\n" + out);
  if (!std::regex_search(out, m, rate)) fail(what + ": no rate in h2load's output:\n" + out);
  return {std::stod(m[1]) * succeeded / done, refused};
}

void print_line(const char* work, Rate ours, double theirs) {
  std::printf("  %-15s tarnivel %10.0f q/s  sqlite %10.0f q/s  ratio %.3f", work, ours.per_second, theirs,
              theirs > 0 ? ours.per_second / theirs : 0.0);
  if (ours.refused > 0) std::printf("  (%llu paced answers left out)", static_cast<unsigned long long>(ours.refused));
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace
}  // namespace tarnivel

int main() {
  using namespace tarnivel;
  for (const char* tool : {"h2load", "curl"}) {
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
      fail(std::string(tool) + " is missing (scripts/setup --bench)");
  }
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  Load load{env_number("TARNIVEL_BENCH_THREADS", static_cast<int>(std::max(1u, cores / 4))),
            env_number("TARNIVEL_BENCH_CLIENTS", 16), env_number("TARNIVEL_BENCH_STREAMS", 10),
            env_number("TARNIVEL_BENCH_SECONDS", 5)};

  Scratch scratch;
  const std::string& dir = scratch.path;
  auto fill_start = std::chrono::steady_clock::now();
  std::shared_ptr<ServerTables> state = make_server(dir);
  double fill_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_start).count();
  std::string sqlite_file = dir + "/peer.db";
  copy_to_sqlite(*state->administrations.find(kAdministration), sqlite_file);
  if (auto made = make_self_signed_certificate(dir, true); !made) fail(made.error());

  Runtime runtime(RuntimeOptions{0, 64});
  ServeOptions options;
  options.dir = dir;
  options.address = "127.0.0.1";
  options.port = 0;
  auto listener = start_listener(runtime, options, build_server_router(state));
  if (!listener) fail(listener.error());
  const std::string base = "https://127.0.0.1:" + std::to_string((*listener)->port());
  const std::string rows_url = base + "/a/1/rows/item";
  const std::string query_url = base + "/a/1/query";

  std::mt19937_64 random(1);
  std::vector<std::uint64_t> ids(kRandomIds);
  for (std::uint64_t& id : ids) id = 1 + random() % kRows;
  std::string uris;
  for (std::uint64_t id : ids) uris += rows_url + "?id=" + std::to_string(id) + "\n";
  write_text(dir + "/uris", uris);
  const std::string query_body =
      R"({"table":"item","filter":{"grp":)" + std::to_string(kFilterGroup) + "}}";
  write_text(dir + "/query.json", query_body);

  // The answers first: ours over HTTP/2 equal SQLite's, byte for byte.
  {
    Sqlite db(sqlite_file, SQLITE_OPEN_READONLY);
    sqlite3_stmt* point = db.prepare(kPointSql);
    sqlite3_stmt* filter = db.prepare(kFilterSql);
    for (std::uint64_t id : {ids[0], ids[1], std::uint64_t{1}, std::uint64_t{kRows}}) {
      auto [status, body] = curl(rows_url + "?id=" + std::to_string(id), std::nullopt);
      std::string expected = sqlite_point(point, id);
      if (status != 200 || body != expected)
        fail("row " + std::to_string(id) + ": " + std::to_string(status) + " " + body + "\nexpected " + expected);
    }
    auto [status, body] = curl(query_url, dir + "/query.json");
    std::string expected = sqlite_filter(filter, kFilterGroup);
    if (status != 200 || body != expected)
      fail("query: " + std::to_string(status) + " " + body + "\nexpected " + expected);
    auto reply = boost::json::parse(body).as_object();
    if (reply.at("rows").as_array().size() != static_cast<std::size_t>(kGroupSize))
      fail("query: not " + std::to_string(kGroupSize) + " rows");
  }

  int peer_threads = static_cast<int>(runtime.workers());
  std::printf("rows interface over HTTP/2 (TLS, h2load: %d threads, %d clients x %d streams, %d s; server: %u "
              "workers)\nagainst SQLite in-process (%d threads, %d s, answers as JSON text); %d rows, filled in "
              "%.1f s\n",
              load.threads, load.clients, load.streams, load.seconds, runtime.workers(), peer_threads, load.seconds,
              kRows, fill_seconds);
  std::fflush(stdout);

  Rate ours_point, ours_filter;
  {
    PaceClock clock(request_records(*state));
    ours_point = h2load_rate(load, "-i " + shell_quote(dir + "/uris"), "point read");
    ours_filter = h2load_rate(
        load, "-H 'content-type: application/json' -d " + shell_quote(dir + "/query.json") + " " + shell_quote(query_url),
        "indexed filter");
  }
  double peer_point = sqlite_rate(sqlite_file, kPointSql, peer_threads, load.seconds,
                                  [&](sqlite3_stmt* s, std::uint64_t n) { return sqlite_point(s, ids[n % ids.size()]); });
  double peer_filter = sqlite_rate(sqlite_file, kFilterSql, peer_threads, load.seconds,
                                   [&](sqlite3_stmt* s, std::uint64_t) { return sqlite_filter(s, kFilterGroup); });

  std::printf("\ntarnivel / SQLite (queries per second; above 1 the server is faster)\n");
  print_line("PointRead", ours_point, peer_point);
  print_line("IndexedFilter", ours_filter, peer_filter);
  return 0;
}

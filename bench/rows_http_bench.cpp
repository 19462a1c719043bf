// The rows interface over HTTPS: its reads beside nginx, and its inserts on the stack a
// user runs (the built server serving the release that ships, a session a writer) beside
// two floors: the smallest HTTPS server with our threads answering as a durable write,
// and the in-process stack below (one table, no hooks, one session).
//
// The reads, beside nginx serving the same JSON bytes as static files, on the same
// 100,000 rows:
//
//   point read      GET  /a/1/rows/item?id=N, N random       nginx: the file of row N
//   indexed filter  POST /a/1/query {"table": "item",         nginx: one file, the same
//                   "filter": {"grp": G}} (10 rows, index)     answer
//
// The whole server stack runs in this process (server state, route table, middleware,
// TLS listener on 127.0.0.1, one worker per core); nginx runs beside it with the same
// certificate, TLS 1.3 only, a worker per core. h2load drives each over HTTP/2 for a fixed
// time with 100 concurrent streams (10 clients x 10 streams), and the point reads also
// over HTTP/1.1 (100 clients). The files nginx serves are our own answers, taken from the
// server before anything is timed; both servers' answers are then compared byte for
// byte. Printed: the requests per second of each, in three rounds that alternate between
// them, with each server's CPU time a request over the round's timed seconds (this
// process's; nginx's master and workers'), and "ratio <name> <ours / nginx> goal <goal>"
// per figure, the median of the rounds' ratios: 1 for the point read over HTTP/1.1, 0.5
// for the others. The point read over HTTP/1.1 runs five rounds, and its floor in each of
// them: bare_https_server with as many threads as this process has workers, answering
// every request with one row's answer, the three servers in an order that turns round by
// round; printed with the floor's rate beside nginx's and ours beside the floor's, its CPU
// time a request and what ours takes above it.
//
// The session's pace limit (100 requests a second) would cap a single session far below
// what the server serves, and h2load sends one token on every connection: the in-process
// state is given a pace that this load never reaches (the pace counters' limit, which
// only C++ code sets). Every request is still counted under the limits' lock, as many
// clients with a session each would be. A 4xx answer fails the run.
//
// Then the write path. The main case is the stack a user runs: the built
// `tarnivel-server` (beside this program's directory), installed with `install --dev` in
// a scratch directory and serving the release that ships, its administrator enrolled with
// the printed pairing code, two administrations made as a user makes one (with the
// release's shipped rows), one for each protocol, so that each run starts from the same
// rows; then started again with `run`, as the service runs it (the console of `--dev`
// logs a line a request), and 12 accounts invited into both as staff,
// each accepting from a device and an address (127.0.0.10...) of its own and then
// signing in 16 times: a session for each of 192 writers (sign-ins are paced at 30 per
// e-mail address and 300 per remote address in 15 minutes; at 12,000 inserts a second
// each session asks 62 times a second, below its pace of 100, and at 17,000 some 89
// times, so that a writer is paced in a second that runs faster than the rest; 192
// sessions cap the rate at 19,200 a second). Each writer is a thread
// on a kept-alive connection of its own from its account's address, POSTing
// /a/K/rows/relation with a relation row of a name alone (the kind and the flags take
// their defaults), one row a request, the next once the last is answered (201,
// committed): so every module's commit hooks that
// the registry runs for a relation insert run, and every request passes its own
// session's checks and pace. Over HTTP/1.1 (a request, then its answer, on the
// connection) into the first administration, and then over HTTP/2 (nghttp2's client
// session, one stream at a time) into the second.
// A paced answer (429: a session's 100 requests in a calendar second) waits for the next
// second, as a client does, and is counted apart. After a second of warm-up, for the
// run's seconds: per protocol the inserts per second into its administration, the
// server's CPU per insert (the server process's user and system time from
// /proc/<pid>/stat over the run, divided by the inserts answered), the CPU per insert of
// the server's blocking pool (its threads below the process's priority, from
// /proc/<pid>/task/*/stat: where the administration's queue of writes is drained, the
// serial commit path, together with the log flushes and checkpoints) and of its busiest
// thread with the share of the run that thread was on a core (under load, the
// administration's drainer: what bounds one administration's inserts a second), the cores
// the server and the writers (this process) kept busy; then at once "ratio
// rows_insert_shipped_cpu_ms_h1 <ms> goal <=0.15", the same for h2, and "ratio
// rows_insert_shipped_per_s <the better protocol's rate> goal 12000". Then the floor under it, per
// protocol: bare_https_server (the smallest HTTPS server with our threads) answering as a
// durable write, its one serial thread spending on each request what our drainer spent
// on an insert over that protocol (and again what the serial commit path takes alone,
// when TARNIVEL_BENCH_COMMIT_PATH_US gives it), a flushing thread appending and flushing
// each group of requests, and the answers handed back to the connections' threads; the
// same writers, each answered with our 201's body. Printed: its inserts a second, its server CPU per
// insert, the part of that beside its serial thread (what the transport, the flushes and
// the hand-offs cost a write at this pace on this machine) and ours above it. Then the
// serial commit path beside this load: commit_path_bench run while the same writers
// insert over HTTP/1.1, its CPU a commit printed beside the figure it gave alone
// (TARNIVEL_BENCH_COMMIT_PATH_US), with our rate and the pool's busiest thread's CPU and
// share meanwhile (the drainer's only when that share is nearly the whole window). A writer
// that gets no answer fails the run with what ended it (the TLS or HTTP/2 error, the
// server's GOAWAY), and a floor's failure with the floor's log.
//
// Beside it, the in-process floor: the stack above, its bench release of one table and
// no business modules (so no commit hooks run), all writers in the one session. 64 writer
// connections insert rows (POST
// /a/K/rows/item, one row a request, each answered only once committed) into 1, 4 and 16
// administrations in turn, spread evenly. Printed per count: commits per second, the
// server's CPU per insert (this process's CPU time over the run, divided by the inserts; h2load runs apart), its context switches per insert
// (the same way), and the 99th percentile of a
// signed-in point read made by one more connection, one request at a time (from h2load's
// per-request log), while 192 writers insert as these do (a run of its own, its commits
// per second printed beside); the cores the server and h2load kept busy (CPU time
// over wall time, h2load's from this process's waited-for children); and, as the stack's
// ceiling on this machine, the same 64 connections reading instead of inserting (POST
// /a/K/query for the one row of group -1 in each administration: a request and an
// answer of the insert's size, answered on the worker with no commit); the disk alone
// (600-byte append + fdatasync, a thread a file, 1 and 16 files); the best a server
// could do at 16 administrations on this machine (16 threads, a file each, flushing 4
// commits' bytes at once, each then pausing the 16-administration reads' round trip, so
// that a writer's cycle is one flush and one round trip); then
// "ratio rows_insert_16_vs_1 <16 / 1> goal 4" and "ratio rows_read_p99_ms <ms> goal <=5"
// (the worst count's), and the floor's CPU per insert (the worst count's) as a plain line,
// without a goal: what the stack costs an insert with none of the product's work in it.
// The floor's writers share the one session, as the reads do (the raised pace above keeps
// the limit out of the figure). nginx is stopped before the writes begin.
//
// Environment: TARNIVEL_BENCH_SECONDS (each h2load run, default 3), TARNIVEL_BENCH_CLIENTS
// (10), TARNIVEL_BENCH_STREAMS (10), TARNIVEL_BENCH_THREADS (h2load threads, default a
// quarter of the cores), TARNIVEL_BENCH_TMP (scratch, default /var/tmp),
// TARNIVEL_BENCH_WRITES_ONLY (set: the comparison with nginx is left out),
// TARNIVEL_BENCH_READS_ONLY (set: only the comparison with nginx runs),
// TARNIVEL_BENCH_ROUTE_CALLS (N: only the route's profile below runs),
// TARNIVEL_BENCH_WRITE_COUNTS (the floor's administration counts written to, default
// "1,4,16"; the 16-vs-1 ratio is printed when both are among them),
// TARNIVEL_BENCH_SHIPPED_WRITERS (the main case's writers, a session each, default 192),
// TARNIVEL_BENCH_COMMIT_PATH_US (the serial commit path's CPU a commit, for the floor under
// the main case; scripts/bench gives commit_path_bench's).
// Needs h2load, curl and nginx (scripts/setup --bench). Arguments are ignored.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdlib.h>
#include <time.h>

#include <boost/json.hpp>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <set>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "release/release_document.h"
#include "server/state/account_rows.h"
#include "server/http/api_middleware.h"
#include "server/http/listener.h"
#include "server/administrations/open_server.h"
#include "server/state/request_records.h"
#include "server/http/runtime.h"
#include "server/startup/server_routes.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"
#include "server/http/tls_setup.h"
#include "rounds.h"
#include "served_binary.h"

namespace tarnivel {
namespace {

constexpr int kRows = 100'000;
constexpr int kRowsPerCommit = 10'000;
constexpr int kGroupSize = 10;   // rows per value of `grp`: the filter's answer
constexpr int kFilterGroup = 4321;
constexpr int kRandomIds = 10'000;
constexpr std::uint64_t kAdministration = 1;
constexpr int kAdministrations = 16;  // the write case's largest count; 1 holds the items
constexpr int kWriters = 64;
// The writers while the signed-in reader's 99th percentile is taken: a busy office's worth
// for each of the sixteen administrations, three times the floor's.
constexpr int kWritersBesideReader = 192;
constexpr std::int64_t kCeilingGroup = -1;  // one row in each administration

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
pid_t nginx_pid = 0;       // stopped by fail() too
// The built server of the main write case and the floor (bare_https_server) running
// now: stopped and their directories removed by fail() too, which ends the run without
// unwinding. Each is read at the failure, its pid as a restart left it.
std::vector<const served_binary::Server*> live_servers;
struct Live {
  explicit Live(const served_binary::Server& server) : server(&server) { live_servers.push_back(&server); }
  ~Live() { std::erase(live_servers, server); }
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;
  const served_binary::Server* server;
};

// Ends the run at once: the server's threads may still run, so nothing is destroyed.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "rows_http_bench: %s\n", why.c_str());
  std::fflush(stderr);
  if (nginx_pid > 0) ::kill(nginx_pid, SIGTERM);
  for (const served_binary::Server* server : live_servers)
    if (server->pid > 0) ::kill(server->pid, SIGTERM), ::waitpid(server->pid, nullptr, 0);
  std::error_code ec;
  for (const served_binary::Server* server : live_servers)
    if (!server->dir.empty()) std::filesystem::remove_all(server->dir, ec);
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

  // Administrations 2..16 for the write case: empty books, the same owner.
  std::vector<std::shared_ptr<Engine>> more;
  for (std::uint64_t adm = kAdministration + 1; adm <= kAdministrations; ++adm) {
    if (add(s, "administration", {{"name", Value(Value::Text{"Bench " + std::to_string(adm)})}}) != adm)
      fail("administration numbers");
    add(s, "access", {{"account", Value(Value::Reference{account})},
                      {"administration", Value(Value::Reference{adm})},
                      {"role", Value(Value::Enum{owner_index})}});
    auto opened = open_engine(dir + "/administration-" + std::to_string(adm), "administration",
                              administration_schema(*release));
    if (!opened) fail("administration: " + engine_error_text(opened.error()));
    add(**opened, "settings", {{"time_zone", Value(Value::TimeZone{"Europe/Amsterdam"})}});
    more.push_back(std::move(*opened));
  }
  // The one row of group -1 in each administration: the answer of the stack's ceiling
  // read, a row like an insert's answer.
  std::vector<Engine*> every{&**administration};
  for (auto& m : more) every.push_back(m.get());
  for (Engine* e : every)
    add(*e, "item", {{"name", Value(Value::Text{"written"})}, {"code", Value(Value::Code{"W1"})},
                     {"grp", Value(Value::Integer{kCeilingGroup})}});

  auto state = std::make_shared<ServerTables>(dir, std::move(*release), *server, 0, false, "", key, rules);
  state->administrations.insert(kAdministration, *administration);
  for (std::size_t i = 0; i < more.size(); ++i) state->administrations.insert(kAdministration + 1 + i, more[i]);
  return state;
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
  std::string command = "curl -sk --http2 --tlsv1.3 --max-time 30" + kHeaders;
  if (body_file) command += " -H 'content-type: application/json' --data-binary @" + shell_quote(*body_file);
  std::string out = run(command + " -w '\\n%{http_code}' " + shell_quote(url));
  std::size_t cut = out.rfind('\n');
  if (cut == std::string::npos) return {0, out};
  return {std::atoi(out.c_str() + cut + 1), out.substr(0, cut)};
}

struct Load {
  int threads, clients, streams, seconds;
  bool http1 = false;  // HTTP/1.1: as many connections as streams, one request each at a time
};

// One timed h2load run: its answers per second, every one a 2xx.
struct Rate {
  double per_second = 0;
  double cpu_us = 0;        // the server's CPU time a request, where measured
  double client_cores = 0;  // the cores h2load kept busy over its run, where measured
};

// Any answer not a 2xx, or a request that failed, fails the run.
Rate h2load_rate(const Load& load, const std::string& target_args, const std::string& what) {
  std::string shape = load.http1 ? " --h1 -c " + std::to_string(load.clients * load.streams) + " -m 1"
                                 : " -c " + std::to_string(load.clients) + " -m " + std::to_string(load.streams);
  std::string command = "h2load -D " + std::to_string(load.seconds) + " --warm-up-time 1 -t " +
                        std::to_string(load.threads) + shape + kHeaders + " " + target_args + " 2>&1";
  std::string out = run(command);
  std::smatch m;
  static const std::regex rate(R"(finished in [0-9.]+s, ([0-9.]+) req/s)");
  static const std::regex requests(
      R"(requests: [0-9]+ total, [0-9]+ started, ([0-9]+) done, ([0-9]+) succeeded, [0-9]+ failed, ([0-9]+) errored)");
  static const std::regex codes(R"(status codes: ([0-9]+) 2xx, ([0-9]+) 3xx, ([0-9]+) 4xx, ([0-9]+) 5xx)");
  if (!std::regex_search(out, m, codes) || m[2] != "0" || m[3] != "0" || m[4] != "0" || m[1] == "0")
    fail(what + ": answers other than 2xx:\n" + out);
  if (!std::regex_search(out, m, requests) || m[3] != "0") fail(what + ": failed requests:\n" + out);
  if (std::stod(m[1]) <= 0 || m[1] != m[2]) fail(what + ": failed requests:\n" + out);
  if (!std::regex_search(out, m, rate)) fail(what + ": no rate in h2load's output:\n" + out);
  return {std::stod(m[1])};
}

// ---- nginx ----

// nginx on `port` with the listener's certificate, serving from `dir`/www: the row files
// under rows/ by the query's id, and the filter's answer to the POST (nginx refuses a POST
// to a static file with 405; that is turned into the file's 200). Stopped when dropped.
class Nginx {
 public:
  Nginx(const std::string& dir, std::uint16_t port) {
    std::string conf = dir + "/nginx.conf";
    write_text(conf, "worker_processes auto;\ndaemon off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
                         "/nginx-error.log;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n"
                         "  client_body_temp_path " + dir + "/nginx-body;\n  proxy_temp_path " + dir +
                         "/nginx-proxy;\n  fastcgi_temp_path " + dir + "/nginx-fastcgi;\n  uwsgi_temp_path " + dir +
                         "/nginx-uwsgi;\n  scgi_temp_path " + dir + "/nginx-scgi;\n  keepalive_requests 1000000;\n"
                         // The files' descriptors and sizes stay open: nginx answers from memory
                         // (the page cache), as the server answers from its mapped pages.
                         "  open_file_cache max=100000 inactive=600s;\n  open_file_cache_valid 600s;\n"
                         "  open_file_cache_errors on;\n"
                         "  default_type application/json;\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                         " ssl http2;\n    ssl_certificate " + dir + "/tls/cert.pem;\n    ssl_certificate_key " + dir +
                         "/tls/key.pem;\n    ssl_protocols TLSv1.3;\n    root " + dir + "/www;\n"
                         "    location = /a/1/rows/item { try_files /rows/$arg_id =404; }\n"
                         "    location = /a/1/query { error_page 405 =200 /query-answer; try_files /query-answer =404; }\n"
                         "    location = /query-answer { internal; }\n  }\n}\n");
    std::vector<std::string> words{"nginx", "-c", conf, "-p", dir};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) fail("cannot start nginx");
    nginx_pid = pid_;
  }
  ~Nginx() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    nginx_pid = 0;
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

 private:
  pid_t pid_ = 0;
};

// Our answer to a request made inside the server, the pace limit's 429 waited out.
std::string answer_of(const ApiService& service, const std::string& method, const std::string& target,
                      const std::string& body) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    HttpRequest request;
    request.method = method;
    request.target = target;
    request.path = path_of_target(target);
    request.headers = {{"tarnivel-code", "0.1.0"}, {"authorization", "Bearer " + std::string(kToken)}};
    if (!body.empty()) request.headers.push_back({"content-type", "application/json"});
    request.body = body;
    HttpResponse response = service.handle(request);
    if (response.status == 200) return response.body;
    if (response.status != 429) fail(target + ": " + std::to_string(response.status) + " " + response.body);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  fail(target + ": paced out");
}

// This process's context switches so far, voluntary and not (every thread's).
double process_switches() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_nvcsw + use.ru_nivcsw);
}

// This process's CPU time so far (every thread: the server's), in microseconds.
double server_cpu_micros() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The CPU time of this process's children waited for so far (h2load), in microseconds.
double children_cpu_micros() {
  rusage use{};
  getrusage(RUSAGE_CHILDREN, &use);
  auto micros = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return micros(use.ru_utime) + micros(use.ru_stime);
}

// The disk's bound on the commits: `files` threads, each appending `records` 600-byte
// records at once to a file of its own in `dir` and flushing them (pwrite + fdatasync, as
// a log's flush of that many commits does), then pausing `pause` before the next, for
// `seconds`; the flushes per second of them all.
double bare_flushes_per_second(const std::string& dir, int files, double seconds, int records = 1,
                               std::chrono::nanoseconds pause = {}) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> flushes{0};
  std::vector<std::thread> threads;
  for (int f = 0; f < files; ++f) {
    threads.emplace_back([&, f] {
      // The pause as asked, not stretched by the default 50 us timer slack.
      (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
      const std::string path = dir + "/bare-flush-" + std::to_string(f);
      const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
      if (fd < 0) return;
      const std::string record(static_cast<std::size_t>(600 * records), 'x');
      off_t at = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (::pwrite(fd, record.data(), record.size(), at) != static_cast<ssize_t>(record.size()) ||
            ::fdatasync(fd) != 0)
          break;
        at += static_cast<off_t>(record.size());
        flushes.fetch_add(1, std::memory_order_relaxed);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
      }
      ::close(fd);
      ::unlink(path.c_str());
    });
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& t : threads) t.join();
  return static_cast<double>(flushes.load()) /
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The rows of the table `item` in each of the administrations 1..count.
std::uint64_t items_in(ServerTables& state, int count) {
  std::uint64_t rows = 0;
  for (int adm = 1; adm <= count; ++adm) {
    auto engine = state.administrations.find(static_cast<std::uint64_t>(adm));
    if (!engine) fail("administration " + std::to_string(adm) + " is not open");
    ReadTransaction reader = begin_read(*engine, TransactionContext{});
    rows += reader.rows_of_table(table_of(reader, "item").number).size();
  }
  return rows;
}

// The 99th percentile, in milliseconds, of the answers of status 200 in an h2load log
// (per request: start, status, microseconds to the end of the answer).
double p99_ms(const std::string& log) {
  std::ifstream in(log);
  std::vector<double> micros;
  std::string start;
  int status = 0;
  double spent = 0;
  while (in >> start >> status >> spent)
    if (status == 200) micros.push_back(spent);
  if (micros.empty()) fail("no reads in " + log);
  std::sort(micros.begin(), micros.end());
  return micros[std::min(micros.size() - 1, micros.size() * 99 / 100)] / 1000;
}

// The CPU time (user and system) and the nice value of a process, or of one of its
// threads, from its stat file (/proc/<pid>/stat, /proc/<pid>/task/<tid>/stat).
struct TaskCpu {
  double micros = 0;
  long nice = 0;
};
std::optional<TaskCpu> task_cpu(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  long nice = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
    if (i == 19) {
      nice = std::stol(field);
      return TaskCpu{(utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK)), nice};
    }
  }
  return std::nullopt;
}

// A process's CPU time so far (user and system, every thread), in microseconds.
double process_cpu_micros(pid_t pid) {
  auto cpu = task_cpu("/proc/" + std::to_string(pid) + "/stat");
  if (!cpu) fail("no /proc/" + std::to_string(pid) + "/stat");
  return cpu->micros;
}

// The CPU time so far of a process and its children (user and system, every thread), in
// microseconds: nginx's master and workers.
double process_tree_cpu_micros(pid_t pid) {
  double micros = process_cpu_micros(pid);
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; children >> child;) micros += process_cpu_micros(child);
  return micros;
}

// One h2load run, with the CPU time a request of the server that `cpu` reads, over the
// timed seconds (after h2load's second of warm-up).
Rate rate_with_cpu(const Load& load, const std::string& target_args, const std::string& what,
                   const std::function<double()>& cpu) {
  double before = 0, after = 0;
  std::thread sampler([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    before = cpu();
    std::this_thread::sleep_for(std::chrono::seconds(load.seconds));
    after = cpu();
  });
  const double client_before = children_cpu_micros();
  const auto start = std::chrono::steady_clock::now();
  Rate rate = h2load_rate(load, target_args, what);
  const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  rate.client_cores = (children_cpu_micros() - client_before) / wall;
  sampler.join();
  const double requests = rate.per_second * load.seconds;
  rate.cpu_us = requests > 0 ? (after - before) / requests : 0;
  return rate;
}

// One read beside nginx's in rounds (three unless told), the two in an order that
// alternates, so that a machine that slows or speeds up for seconds at a time weighs on
// both alike; each with its server's CPU time a request, which the rate follows where
// both share the cores with h2load. Given a floor, each round runs it too, the three in
// an order that turns by one each round: the floor's rate is then taken under the same
// conditions as ours and nginx's.
struct Compared {
  std::vector<Rate> ours, theirs, floor;
};

// A server measured beside ours: its h2load targets and what reads its CPU time.
struct Side {
  std::string args;
  std::function<double()> cpu;
};

// Ours is this process's stack: its CPU time is this process's.
Compared compare_rounds(const Load& load, const std::string& ours_args, const std::string& theirs_args,
                        const std::string& what, const std::optional<Side>& floor = std::nullopt, int rounds = 3) {
  Compared c;
  std::vector<std::function<void()>> sides{
      [&] { c.ours.push_back(rate_with_cpu(load, ours_args, what, server_cpu_micros)); },
      [&] {
        c.theirs.push_back(
            rate_with_cpu(load, theirs_args, "nginx " + what, [] { return process_tree_cpu_micros(nginx_pid); }));
      }};
  if (floor)
    sides.insert(sides.begin() + 1, [&] {
      c.floor.push_back(rate_with_cpu(load, floor->args, "the floor of " + what, floor->cpu));
    });
  // Each round starts one further along the sides: two alternate, three take turns.
  for (int round = 0; round < rounds; ++round)
    for (std::size_t k = 0; k < sides.size(); ++k) sides[(k + static_cast<std::size_t>(round)) % sides.size()]();
  return c;
}

// A line per round, `side` (ours or the floor) named as `label`; the rounds' ratios, the
// side's / nginx's.
std::vector<double> print_rounds(const char* work, const char* label, const std::vector<Rate>& side,
                                 const std::vector<Rate>& theirs) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < side.size() && i < theirs.size(); ++i) {
    const double ratio = theirs[i].per_second > 0 ? side[i].per_second / theirs[i].per_second : 0.0;
    std::printf("  %-22s %-8s %10.0f req/s  nginx %10.0f req/s  ratio %.3f   CPU a request: %-8s %5.1f us, "
                "nginx %5.1f us   h2load cores: %.2f, %.2f\n",
                work, label, side[i].per_second, theirs[i].per_second, ratio, label, side[i].cpu_us,
                theirs[i].cpu_us, side[i].client_cores, theirs[i].client_cores);
    ratios.push_back(ratio);
  }
  return ratios;
}

// A line per round, and the ratio line with the median of the rounds' ratios.
void print_line(const char* work, const char* name, const Compared& c, const char* goal) {
  std::printf("ratio %s %.3f goal %s\n", name, bench_rounds::median(print_rounds(work, "tarnivel", c.ours, c.theirs)),
              goal);
  std::fflush(stdout);
}

// The floor's rounds beside nginx, as print_line's (the same rounds as ours), and the
// medians of the CPU time a request: the floor's, ours and nginx's, and of ours / the
// floor's rate round by round.
void print_floor(const Compared& c, std::size_t answer_bytes, unsigned workers, int client_threads) {
  const std::vector<double> ratios = print_rounds("PointRead http/1.1", "floor", c.floor, c.theirs);
  std::vector<double> floor_cpu, ours_cpu, nginx_cpu, client_cores, ours_vs_floor;
  for (const std::vector<Rate>* side : {&c.ours, &c.floor, &c.theirs})
    for (const Rate& rate : *side) client_cores.push_back(rate.client_cores);
  for (const Rate& rate : c.floor) floor_cpu.push_back(rate.cpu_us);
  for (const Rate& rate : c.ours) ours_cpu.push_back(rate.cpu_us);
  for (const Rate& rate : c.theirs) nginx_cpu.push_back(rate.cpu_us);
  for (std::size_t i = 0; i < c.ours.size() && i < c.floor.size(); ++i)
    if (c.floor[i].per_second > 0) ours_vs_floor.push_back(c.ours[i].per_second / c.floor[i].per_second);
  const double floor_us = bench_rounds::median(floor_cpu), ours_us = bench_rounds::median(ours_cpu);
  std::printf("rows_point_h1: the floor, bare_https_server with our %u threads answering every request with one row's "
              "%zu bytes as ours answers it, in the same rounds, serves %.3f of nginx's rate (median of its rounds) "
              "and ours %.3f of the floor's, at %.1f us of CPU a request; ours takes %.1f us (%.1f us above the "
              "floor: the request's own work), nginx %.1f us; h2load's %d threads kept %.2f cores busy (median of "
              "every run of the three)\n",
              workers, answer_bytes, bench_rounds::median(ratios), bench_rounds::median(ours_vs_floor), floor_us,
              ours_us, ours_us - floor_us, bench_rounds::median(nginx_cpu), client_threads,
              bench_rounds::median(client_cores));
  std::fflush(stdout);
}

// ---- The main write case: the shipped release, served by the built binary ----

namespace shipped {

using served_binary::FloodAccount;

// A TLS client context offering one protocol by ALPN (the certificate is the server's own,
// made at install: not verified).
SSL_CTX* client_context() {
  static SSL_CTX* context = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (c == nullptr) fail("SSL_CTX_new");
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
    return c;
  }();
  return context;
}

// One kept-alive TLS connection from `target.source`, blocking, its protocol chosen by
// ALPN; stays open until dropped.
class Connection {
 public:
  Connection(const hostile::Target& target, bool http2) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) fail("socket");
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (!target.source.empty()) {
      ::inet_pton(AF_INET, target.source.c_str(), &addr.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind " + target.source);
    }
    ::inet_pton(AF_INET, target.address.c_str(), &addr.sin_addr);
    addr.sin_port = htons(target.port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("connect to the server");
    ssl_ = SSL_new(client_context());
    SSL_set_fd(ssl_, fd_);
    static const unsigned char h2[] = {2, 'h', '2'};
    static const unsigned char h1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    if (http2) SSL_set_alpn_protos(ssl_, h2, sizeof h2);
    else SSL_set_alpn_protos(ssl_, h1, sizeof h1);
    if (SSL_connect(ssl_) != 1) fail("TLS handshake with the server");
    const unsigned char* chosen = nullptr;
    unsigned length = 0;
    SSL_get0_alpn_selected(ssl_, &chosen, &length);
    if (std::string_view(reinterpret_cast<const char*>(chosen), length) != (http2 ? "h2" : "http/1.1"))
      fail(std::string("the server did not agree to ") + (http2 ? "h2" : "http/1.1"));
  }
  ~Connection() {
    SSL_free(ssl_);
    ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return failed("a write", n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Appends what arrives next to `into`; false when the connection ended.
  bool read(std::string& into) {
    char buffer[16384];
    const int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n <= 0) return failed("a read", n);
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // How the last failed write or read ended.
  const std::string& failure() const { return failure_; }

 private:
  bool failed(const char* what, int n) {
    const int system_error = errno;
    const int e = SSL_get_error(ssl_, n);
    const bool eof = (e == SSL_ERROR_SYSCALL && n == 0) ||
                     (e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
    failure_ = std::string(what) + (e == SSL_ERROR_ZERO_RETURN ? " met the server's close_notify"
                                    : eof                      ? " met the end of the stream, no close_notify"
                                    : e == SSL_ERROR_SYSCALL   ? " failed: " + std::string(std::strerror(system_error))
                                                               : " failed: TLS error " + std::to_string(e));
    if (const unsigned long library = ERR_get_error(); library != 0) {
      char text[256];
      ERR_error_string_n(library, text, sizeof text);
      failure_ += std::string(" (") + text + ")";
    }
    ERR_clear_error();
    return false;
  }

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string failure_;
};

struct Answer {
  int status = 0;  // 0: no answer came; `ended` says why
  std::string body;
  std::string ended;
};

// POSTs over HTTP/1.1 on one connection, each after the last one's answer.
class Http1Poster {
 public:
  Http1Poster(const hostile::Target& target, std::string token) : connection_(target, false), token_(std::move(token)) {}

  Answer post(const std::string& path, const std::string& body) {
    const std::string request = "POST " + path +
                                " HTTP/1.1\r\nhost: 127.0.0.1\r\ntarnivel-code: 0.1.0\r\nauthorization: Bearer " +
                                token_ + "\r\ncontent-type: application/json\r\ncontent-length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!connection_.write(request)) return ended();
    std::size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos)
      if (!connection_.read(pending_)) return ended();
    std::string head = pending_.substr(0, head_end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Answer answer;
    answer.status = std::atoi(head.c_str() + std::min<std::size_t>(9, head.size()));
    const std::size_t field = head.find("\r\ncontent-length:");
    if (field == std::string::npos) fail("an HTTP/1.1 answer without content-length:\n" + head);
    const std::size_t length = std::strtoull(head.c_str() + field + 17, nullptr, 10);
    while (pending_.size() < head_end + 4 + length)
      if (!connection_.read(pending_)) return ended();
    answer.body = pending_.substr(head_end + 4, length);
    pending_.erase(0, head_end + 4 + length);
    return answer;
  }

 private:
  Answer ended() const { return {0, {}, connection_.failure()}; }

  Connection connection_;
  std::string token_;
  std::string pending_;  // bytes read past the last answer
};

// POSTs over HTTP/2 on one connection (nghttp2's client session), one stream at a time.
class Http2Poster {
 public:
  Http2Poster(const hostile::Target& target, std::string token) : connection_(target, true), token_(std::move(token)) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(
        callbacks, [](nghttp2_session*, const nghttp2_frame*, const std::uint8_t* name, std::size_t name_length,
                      const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* self) {
          if (std::string_view(reinterpret_cast<const char*>(name), name_length) == ":status")
            static_cast<Http2Poster*>(self)->answer_.status =
                std::atoi(std::string(reinterpret_cast<const char*>(value), value_length).c_str());
          return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        callbacks, [](nghttp2_session*, std::uint8_t, std::int32_t, const std::uint8_t* data, std::size_t length,
                      void* self) {
          static_cast<Http2Poster*>(self)->answer_.body.append(reinterpret_cast<const char*>(data), length);
          return 0;
        });
    nghttp2_session_callbacks_set_on_stream_close_callback(
        callbacks, [](nghttp2_session*, std::int32_t, std::uint32_t error_code, void* self) {
          auto* poster = static_cast<Http2Poster*>(self);
          poster->closed_ = true;
          if (error_code != NGHTTP2_NO_ERROR)
            poster->answer_.ended = std::string("the stream was reset: ") + nghttp2_http2_strerror(error_code);
          return 0;
        });
    nghttp2_session_callbacks_set_on_frame_recv_callback(
        callbacks, [](nghttp2_session*, const nghttp2_frame* frame, void* self) {
          if (frame->hd.type == NGHTTP2_GOAWAY)
            static_cast<Http2Poster*>(self)->goaway_ =
                std::string("the server sent GOAWAY: ") + nghttp2_http2_strerror(frame->goaway.error_code);
          return 0;
        });
    nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Http2Poster() { nghttp2_session_del(session_); }
  // Sends what the session has to send in one write, as a client with a buffered writer
  // does (h2load, browsers): a request's HEADERS and DATA, and any WINDOW_UPDATE or SETTINGS
  // acknowledgement, go out as one TLS record rather than one each.
  bool send_pending() {
    outgoing_.clear();
    for (;;) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        failure_ = std::string("the client session could not send: ") + nghttp2_strerror(static_cast<int>(n));
        return false;
      }
      if (n == 0) break;
      outgoing_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (outgoing_.empty() || connection_.write(outgoing_)) return true;
    failure_ = connection_.failure();
    return false;
  }
  Http2Poster(const Http2Poster&) = delete;
  Http2Poster& operator=(const Http2Poster&) = delete;

  Answer post(const std::string& path, const std::string& body) {
    body_ = body;
    sent_ = 0;
    answer_ = {};
    closed_ = false;
    const std::string length = std::to_string(body.size()), authorization = "Bearer " + token_;
    auto field = [](std::string_view name, std::string_view value) {
      return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                        reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                        NGHTTP2_NV_FLAG_NONE};
    };
    const nghttp2_nv fields[] = {field(":method", "POST"),
                                 field(":scheme", "https"),
                                 field(":authority", "127.0.0.1"),
                                 field(":path", path),
                                 field("tarnivel-code", "0.1.0"),
                                 field("authorization", authorization),
                                 field("content-type", "application/json"),
                                 field("content-length", length)};
    nghttp2_data_provider provider{};
    provider.source.ptr = this;
    provider.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* into, std::size_t room,
                                std::uint32_t* flags, nghttp2_data_source* source, void*) -> ssize_t {
      auto* p = static_cast<Http2Poster*>(source->ptr);
      const std::size_t n = std::min(room, p->body_.size() - p->sent_);
      std::memcpy(into, p->body_.data() + p->sent_, n);
      p->sent_ += n;
      if (p->sent_ == p->body_.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    };
    if (const int submitted = nghttp2_submit_request(session_, nullptr, fields, std::size(fields), &provider, this);
        submitted < 0)
      return ended(std::string("the request could not be submitted: ") + nghttp2_strerror(submitted));
    std::string received;
    while (true) {
      if (!send_pending()) return ended(failure_);
      if (closed_) {
        if (answer_.status == 0 && answer_.ended.empty()) answer_.ended = "the stream closed without an answer";
        if (!goaway_.empty()) answer_.ended += "; " + goaway_;
        return answer_;
      }
      received.clear();
      if (!connection_.read(received)) return ended(connection_.failure());
      if (const ssize_t taken = nghttp2_session_mem_recv(
              session_, reinterpret_cast<const std::uint8_t*>(received.data()), received.size());
          taken < 0)
        return ended(std::string("the client session refused what came: ") +
                     nghttp2_strerror(static_cast<int>(taken)));
    }
  }

 private:
  Connection connection_;
  std::string token_;
  nghttp2_session* session_ = nullptr;
  std::string body_;
  std::size_t sent_ = 0;
  Answer ended(std::string why) const {
    if (!goaway_.empty()) why += "; " + goaway_;
    return {0, {}, std::move(why)};
  }

  Answer answer_;
  bool closed_ = false;
  std::string outgoing_;
  std::string failure_;  // why the last send_pending failed
  std::string goaway_;   // the server's GOAWAY, once one came
};

// A session of its own for each writer: `count` sign-ins (POST /session) spread over the
// accounts, each account's from its own address (sign-ins are paced per e-mail address and
// per remote address), four at a time; a busy answer (503) is tried again.
std::vector<std::string> sign_in(std::uint16_t port, const std::vector<FloodAccount>& accounts,
                                 const std::vector<std::string>& sources, int count) {
  std::vector<std::string> tokens(static_cast<std::size_t>(count));
  std::atomic<int> next{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int n; (n = next.fetch_add(1)) < count;) {
        const std::size_t a = static_cast<std::size_t>(n) % accounts.size();
        const hostile::Target from{port, "127.0.0.1", sources[a]};
        boost::json::object body{{"email", accounts[a].email}, {"password", served_binary::kPassword},
                                 {"device", accounts[a].device}};
        for (int attempt = 0; attempt < 100; ++attempt) {
          const hostile::Timed s = hostile::request(from, "POST", "/session", boost::json::serialize(body));
          if (s.status == 200) {
            tokens[static_cast<std::size_t>(n)] = boost::json::parse(s.body).at("token").as_string();
            break;
          }
          if (s.status != 503) {
            std::fprintf(stderr, "rows_http_bench: sign-in of %s: %d %s\n", accounts[a].email.c_str(), s.status,
                         s.body.c_str());
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
    });
  threads.clear();
  for (const std::string& token : tokens)
    if (token.empty()) fail("a writer's sign-in failed");
  return tokens;
}

// The CPU time so far of the server's blocking pool: the threads that run below the
// process's own priority (the server lowers its pool threads' priority so that the
// connections' workers get a busy core first, and the threads a pool thread starts
// inherit it). Each administration's queue of writes is drained there, one job after
// another: the serial commit path, which also hands its log flushes, and its checkpoints
// to threads of their own, to the same priority. A thread that ended meanwhile is not
// counted (the pool keeps its threads). By thread id.
std::map<std::string, double> pool_cpu_micros(pid_t pid) {
  const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
  auto main_thread = task_cpu(task_dir + "/" + std::to_string(pid) + "/stat");
  if (!main_thread) fail("no " + task_dir);
  std::map<std::string, double> by_thread;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(task_dir, ec)) {
    auto cpu = task_cpu(entry.path().string() + "/stat");
    if (cpu && cpu->nice > main_thread->nice) by_thread[entry.path().filename().string()] = cpu->micros;
  }
  return by_thread;
}

// What the pool's threads took between two readings: in all, and the one that took most.
struct PoolCpu {
  double total = 0, busiest = 0;
};
PoolCpu pool_cpu_between(const std::map<std::string, double>& before, const std::map<std::string, double>& after) {
  PoolCpu spent;
  for (const auto& [thread, micros] : after) {
    const auto was = before.find(thread);
    const double used = micros - (was == before.end() ? 0 : was->second);
    spent.total += used;
    spent.busiest = std::max(spent.busiest, used);
  }
  return spent;
}

struct Run {
  double per_second = 0, cpu_ms = 0, server_cores = 0, client_cores = 0, pool_us = 0;
  // The pool's busiest thread: its CPU an insert, and the share of the run it was on a core.
  double busiest_us = 0, busiest_share = 0;
  std::uint64_t inserts = 0, paced = 0;
};

// A writer a session: each on a kept-alive connection of its own POSTs one relation row
// (its name alone: the kind and the flags take their defaults), the next once the last is
// answered. A paced answer (429: the session's 100 requests in a calendar second) waits
// for the next second, as a client does; it is counted, not inserted. After a second of
// warm-up the inserts answered and the server process's CPU are counted for `seconds`,
// or, given `during`, while it runs.
template <class Poster>
Run run_writers(pid_t server, std::uint16_t port, std::uint64_t administration, const std::vector<std::string>& tokens,
                const std::vector<std::string>& sources, int seconds, const char* protocol,
                const std::function<void()>& during = {}, const std::string& server_log = {}) {
  const std::string path = "/a/" + std::to_string(administration) + "/rows/relation";
  const std::size_t writers = tokens.size();
  std::vector<std::atomic<std::uint64_t>> done(writers), paced(writers);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::mutex error_lock;
  std::string error;
  std::vector<std::jthread> threads;
  for (std::size_t w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      Poster poster(hostile::Target{port, "127.0.0.1", sources[w % sources.size()]}, tokens[w]);
      ++ready;
      while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (std::uint64_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        const std::string body = R"({"row":{"name":"Relatie )" + std::to_string(w) + "-" + std::to_string(n) + "\"}}";
        const Answer answer = poster.post(path, body);
        if (answer.status == 201) {
          done[w].fetch_add(1, std::memory_order_relaxed);
        } else if (answer.status == 429) {
          paced[w].fetch_add(1, std::memory_order_relaxed);
          const auto now = std::chrono::system_clock::now().time_since_epoch();
          std::this_thread::sleep_for(std::chrono::seconds(1) -
                                      (now - std::chrono::duration_cast<std::chrono::seconds>(now)));
        } else {
          std::lock_guard hold(error_lock);
          if (error.empty())
            error = std::string(protocol) + " insert: " +
                    (answer.status == 0 ? "no answer: " + answer.ended : std::to_string(answer.status) + " " + answer.body);
          stop = true;
        }
      }
    });
  while (ready.load() < static_cast<int>(writers)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto sum = [&](std::vector<std::atomic<std::uint64_t>>& counts) {
    std::uint64_t total = 0;
    for (auto& c : counts) total += c.load();
    return total;
  };
  go = true;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t done_before = sum(done), paced_before = sum(paced);
  const double cpu_before = process_cpu_micros(server), clients_before = server_cpu_micros();
  const std::map<std::string, double> pool_before = pool_cpu_micros(server);
  const auto start = std::chrono::steady_clock::now();
  if (during)
    during();
  else
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  const double cpu = process_cpu_micros(server) - cpu_before, clients = server_cpu_micros() - clients_before;
  const PoolCpu pool = pool_cpu_between(pool_before, pool_cpu_micros(server));
  Run run;
  run.inserts = sum(done) - done_before;
  run.paced = sum(paced) - paced_before;
  stop = true;
  threads.clear();
  if (!error.empty()) fail(error + (server_log.empty() ? "" : "\nthe server's log:\n" + served_binary::read_text(server_log)));
  if (run.inserts == 0) fail(std::string(protocol) + ": nothing inserted");
  run.per_second = static_cast<double>(run.inserts) / wall * 1e6;
  run.cpu_ms = cpu / 1000 / static_cast<double>(run.inserts);
  run.pool_us = pool.total / static_cast<double>(run.inserts);
  run.busiest_us = pool.busiest / static_cast<double>(run.inserts);
  run.busiest_share = pool.busiest / wall;
  run.server_cores = cpu / wall;
  run.client_cores = clients / wall;
  return run;
}

// The main write case; prints its table and its three ratio lines.
void measure(const std::string& binary, int seconds, int writers) {
  served_binary::Server server;
  const Live live(server);
  server.dir = served_binary::scratch_dir("rows-http-bench-served");
  if (server.dir.empty()) fail("no scratch directory for the server");
  if (!served_binary::start_server(server, binary, 16384)) fail(binary + " did not start");
  const hostile::Target admin{server.port, "127.0.0.1", "127.0.0.2"};
  std::string device;
  const std::string token = served_binary::enrol(admin, server.code, device);
  if (token.empty()) fail("enrolling the administrator failed");
  // An administration for each protocol, made alike: each run starts from the release's
  // shipped rows. A relation insert's commit costs more as the table grows (a path of
  // page copies a B-tree it changes, one deeper now and then), so a protocol measured
  // after the other, in the same administration, would pay for the rows the other added.
  const std::uint64_t for_h1 = served_binary::make_administration(admin, token);
  const std::uint64_t for_h2 = served_binary::make_administration(admin, token);
  if (for_h1 != 1 || for_h2 != 2) fail("making the administrations failed");
  // A user's server is the one the service starts with `run`: `install --dev` also logs a
  // line a request on its console, which a served insert then pays for.
  if (!served_binary::restart_server(server, binary, 16384)) fail(binary + " did not start again with run");
  // Sixteen sessions an account and an address an account: well within the pace of
  // successful sign-ins (30 per e-mail address, 300 per remote address in 15 minutes).
  constexpr int kSessionsPerAccount = 16;
  const int account_count = (writers + kSessionsPerAccount - 1) / kSessionsPerAccount;
  std::vector<std::string> sources;
  for (int i = 0; i < account_count; ++i) sources.push_back("127.0.0." + std::to_string(10 + i));
  const std::vector<FloodAccount> accounts =
      served_binary::flood_accounts(admin, token, account_count, sources, "writer", for_h1);
  if (static_cast<int>(accounts.size()) != account_count) fail("inviting the writers' accounts failed");
  if (static_cast<int>(served_binary::flood_accounts(admin, token, account_count, sources, "writer", for_h2).size()) !=
      account_count)
    fail("inviting the writers' accounts into the second administration failed");
  const auto signing = std::chrono::steady_clock::now();
  const std::vector<std::string> tokens = sign_in(server.port, accounts, sources, writers);
  // The writer of session n connects from its account's address.
  std::vector<std::string> writer_sources;
  for (int n = 0; n < writers; ++n) writer_sources.push_back(sources[static_cast<std::size_t>(n) % sources.size()]);
  std::printf("\nthe main case: inserts of relation rows over HTTPS into one administration of the release that "
              "ships (one made\nfor each protocol, alike),\nserved by %s (install --dev, then run as the service runs it: pid %d): every module's commit hooks for a relation insert run; "
              "%d writers,\na session each (%d accounts invited as staff, signed in %d times each from an address "
              "each, in %.1f s),\na kept-alive connection each, one row a request, the next after the answer; %d s "
              "after 1 s of warm-up\n",
              binary.c_str(), server.pid, writers, account_count, kSessionsPerAccount,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - signing).count(), seconds);
  std::fflush(stdout);
  const Run h1 =
      run_writers<Http1Poster>(server.pid, server.port, for_h1, tokens, writer_sources, seconds, "HTTP/1.1");
  const Run h2 = run_writers<Http2Poster>(server.pid, server.port, for_h2, tokens, writer_sources, seconds, "HTTP/2");
  std::printf("  %-10s %12s %18s %16s %14s %14s %12s\n", "protocol", "inserts/s", "server CPU/insert",
              "pool CPU/insert", "server cores", "writer cores", "paced (429)");
  for (const auto& [name, run] : {std::pair{"HTTP/1.1", h1}, std::pair{"HTTP/2", h2}})
    std::printf("  %-10s %12.0f %15.3f ms %13.1f us %14.2f %14.2f %12llu\n", name, run.per_second, run.cpu_ms,
                run.pool_us, run.server_cores, run.client_cores, static_cast<unsigned long long>(run.paced));
  std::printf("  (pool: the server's threads below its own priority, where the administration's writes are\n"
              "  drained one after another, and the log flushes and checkpoints the commits start: the serial\n"
              "  commit path's CPU an insert and the flushes' beside it)\n");
  // One administration's writes are drained by one job at a time, which stays on its pool
  // thread while writes wait: under load, the pool's busiest thread. On a core nearly all
  // the run, it is what bounds the inserts a second.
  for (const auto& [name, run] : {std::pair{"HTTP/1.1", h1}, std::pair{"HTTP/2", h2}})
    std::printf("  %-10s the pool's busiest thread (the administration's drainer): %.1f us an insert, on a core %.0f%% "
                "of the run, so at most %.0f inserts a second\n",
                name, run.busiest_us, 100 * run.busiest_share, run.busiest_us > 0 ? 1e6 / run.busiest_us : 0.0);
  // The figures of the stack a user runs, before the floors and experiments below: one
  // that fails does not take them with it.
  std::printf("ratio rows_insert_shipped_cpu_ms_h1 %.3f goal <=0.15\n", h1.cpu_ms);
  std::printf("ratio rows_insert_shipped_cpu_ms_h2 %.3f goal <=0.15\n", h2.cpu_ms);
  std::printf("ratio rows_insert_shipped_per_s %.0f goal 12000\n", std::max(h1.per_second, h2.per_second));
  std::fflush(stdout);
  // The floor under the served insert: the smallest HTTPS server with our threads and
  // hand-offs (bench/bare_https_server.cpp, as many serving threads as ours has workers)
  // answering each request as a durable write: its serial thread spends a given time on a
  // core for each request, a flushing thread appends and flushes each group of requests,
  // and the answers go back to the connections' threads. The same writers on the same
  // addresses, each answered with the body of our 201. What it takes beyond its serial
  // thread is what the transport, the flushes and the hand-offs cost a write served at
  // this pace on this machine.
  const Answer sample = Http1Poster(hostile::Target{server.port, "127.0.0.1", writer_sources[0]}, tokens[0])
                            .post("/a/" + std::to_string(for_h1) + "/rows/relation", R"({"row":{"name":"Relatie"}})");
  if (sample.status != 201) fail("an insert for the floor's answer: " + std::to_string(sample.status) + " " + sample.body);
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // Each protocol's floor with our drainer's time on its serial thread; then, when the
  // run gives it (scripts/bench does, from commit_path_bench before this benchmark), with
  // the serial commit path's time alone on it: the least a served insert could take on
  // this machine with our commit path and nothing else of ours.
  struct Floor {
    const char* protocol;
    const char* serial_from;
    int serial_us;
    Run run;
    double ours_ms;  // ours over this protocol; < 0: not compared
  };
  std::vector<Floor> floors;
  auto floor_run = [&]<class Poster>(const char* protocol, const char* from, int serial_us, double ours_ms) {
    served_binary::Server bare;
    const Live live(bare);
    if (!served_binary::start_bare_server(bare, threads, server.dir + "/server/tls", sample.body, serial_us))
      fail("the floor did not start: " + served_binary::read_text(bare.log));
    floors.push_back({protocol, from, serial_us,
                      run_writers<Poster>(bare.pid, bare.port, for_h1, tokens, writer_sources, seconds,
                                          (std::string("the floor over ") + protocol).c_str(), {}, bare.log),
                      ours_ms});
  };
  floor_run.operator()<Http1Poster>("HTTP/1.1", "our drainer's", static_cast<int>(std::lround(h1.busiest_us)),
                                    h1.cpu_ms);
  floor_run.operator()<Http2Poster>("HTTP/2", "our drainer's", static_cast<int>(std::lround(h2.busiest_us)),
                                    h2.cpu_ms);
  // The serial commit path's CPU a commit alone, when the run gives it; 0 when not.
  const char* alone_text = std::getenv("TARNIVEL_BENCH_COMMIT_PATH_US");
  const double alone_us = alone_text != nullptr ? std::max(0.0, std::atof(alone_text)) : 0.0;
  if (alone_us > 0) {
    const int alone = static_cast<int>(std::lround(alone_us));
    floor_run.operator()<Http1Poster>("HTTP/1.1", "the commit path's", alone, -1);
    floor_run.operator()<Http2Poster>("HTTP/2", "the commit path's", alone, -1);
  }
  std::printf("  the floor: bare_https_server with %u serving threads, its serial thread spending on each request "
              "what\n  our drainer spent on an insert (above) or what the serial commit path alone takes "
              "(commit_path_bench,\n  this run), a flushing thread, the same writers:\n",
              threads);
  std::printf("  %-10s %18s %10s %12s %18s %22s %14s\n", "protocol", "serial thread", "", "inserts/s",
              "server CPU/insert", "beside the serial one", "ours above it");
  for (const Floor& f : floors) {
    std::printf("  %-10s %18s %7d us %12.0f %15.3f ms %19.3f ms", f.protocol, f.serial_from, f.serial_us,
                f.run.per_second, f.run.cpu_ms, f.run.cpu_ms - f.serial_us / 1000.0);
    if (f.ours_ms >= 0) std::printf(" %11.3f ms", f.ours_ms - f.run.cpu_ms);
    std::printf("\n");
  }
  // The serial commit path beside this load: commit_path_bench, the program that measures
  // it alone, run while the same writers insert over HTTP/1.1 into the first
  // administration. Its loop is what our drainer runs an insert, less the request's own
  // few µs; what the loop costs beside the server's busy threads, against what it costs
  // alone, is how much of the drainer's time above the commit path alone comes from
  // running beside them rather than from the drainer's own work.
  const std::filesystem::path path_bench =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "commit_path_bench";
  if (std::filesystem::exists(path_bench)) {
    std::string output;
    const Run meanwhile = run_writers<Http1Poster>(
        server.pid, server.port, for_h1, tokens, writer_sources, seconds, "HTTP/1.1 beside the commit path",
        [&] { output = run("TARNIVEL_BENCH_COMMITS=10000 " + shell_quote(path_bench.string()) + " 2>&1"); });
    std::smatch found;
    static const std::regex kFigure(R"(ratio commit_path_us ([0-9.]+))");
    if (!std::regex_search(output, found, kFigure)) fail("commit_path_bench beside the load: " + output);
    const double beside = std::stod(found[1].str());
    // A drain ends when its queue is empty, and the next write's drain may run on another
    // pool thread: on a core well short of the whole window, the busiest thread held only
    // part of the draining, and its figure is less than the drainer's.
    std::printf("  the serial commit path beside this load (commit_path_bench, 10,000 commits a round, while the same "
                "writers\n  insert over HTTP/1.1: ours then %.0f inserts a second, the pool's busiest thread %.1f us "
                "an insert, on a core %.0f%% of the window): %.1f us a commit",
                meanwhile.per_second, meanwhile.busiest_us, 100 * meanwhile.busiest_share, beside);
    if (alone_us > 0) std::printf(", alone %.1f us (this run)", alone_us);
    std::printf("\n");
  } else {
    std::printf("  (no %s: the serial commit path beside this load is not measured)\n", path_bench.c_str());
  }
}

}  // namespace shipped

}  // namespace
}  // namespace tarnivel

int main() {
  using namespace tarnivel;
  for (const char* tool : {"h2load", "curl", "nginx"}) {
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
      fail(std::string(tool) + " is missing (scripts/setup --bench)");
  }
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  Load load{env_number("TARNIVEL_BENCH_THREADS", static_cast<int>(std::max(1u, cores / 4))),
            env_number("TARNIVEL_BENCH_CLIENTS", 10), env_number("TARNIVEL_BENCH_STREAMS", 10),
            env_number("TARNIVEL_BENCH_SECONDS", 3)};

  Scratch scratch;
  const std::string& dir = scratch.path;
  auto fill_start = std::chrono::steady_clock::now();
  std::shared_ptr<ServerTables> state = make_server(dir);
  // One session serves every connection here (see the top of the file).
  request_records(*state)->limits.lock()->pace.set_limit(std::numeric_limits<std::uint32_t>::max());
  double fill_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_start).count();
  if (auto made = make_self_signed_certificate(dir, true); !made) fail(made.error());

  Runtime runtime;
  ServeOptions options;
  options.dir = dir;
  options.address = "127.0.0.1";
  options.port = 0;
  std::shared_ptr<const ApiService> service = build_server_router(state);
  auto listener = start_listener(runtime, options, service);
  if (!listener) fail(listener.error());
  const std::string base = "https://127.0.0.1:" + std::to_string((*listener)->port());
  const std::string rows_target = "/a/1/rows/item";
  const std::string query_target = "/a/1/query";

  std::mt19937_64 random(1);
  std::vector<std::uint64_t> ids(kRandomIds);
  for (std::uint64_t& id : ids) id = 1 + random() % kRows;

  // A profile of the route alone (e.g. under callgrind, collecting ApiService::handle): N
  // point reads, then N status reads, answered in this thread with no transport.
  if (const int calls = env_number("TARNIVEL_BENCH_ROUTE_CALLS", 0); calls > 0) {
    for (int i = 0; i < 2 * calls; ++i) {
      (void)answer_of(*service, "GET",
                      i < calls ? rows_target + "?id=" + std::to_string(ids[static_cast<std::size_t>(i) % ids.size()])
                                : std::string("/status"),
                      "");
    }
    return 0;
  }
  const std::string query_body =
      R"({"table":"item","filter":{"grp":)" + std::to_string(kFilterGroup) + "}}";
  write_text(dir + "/query.json", query_body);

  const bool writes_only = std::getenv("TARNIVEL_BENCH_WRITES_ONLY") != nullptr;
  if (!writes_only) {

    // nginx's files: our answers, as the server gives them. nginx's workers run as another
    // user: the scratch directory lets them through.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
    std::filesystem::create_directories(dir + "/www/rows");
    for (std::uint64_t id : std::set<std::uint64_t>(ids.begin(), ids.end()))
      write_text(dir + "/www/rows/" + std::to_string(id),
                 answer_of(*service, "GET", rows_target + "?id=" + std::to_string(id), ""));
    const std::string filter_answer = answer_of(*service, "POST", query_target, query_body);
    if (boost::json::parse(filter_answer).as_object().at("rows").as_array().size() != static_cast<std::size_t>(kGroupSize))
      fail("query: not " + std::to_string(kGroupSize) + " rows");
    write_text(dir + "/www/query-answer", filter_answer);
    const std::uint16_t nginx_port = served_binary::free_port();
    Nginx nginx(dir, nginx_port);
    const std::string nginx_base = "https://127.0.0.1:" + std::to_string(nginx_port);

    // The answers over the wire, byte for byte the same from both.
    for (const std::string& server : {base, nginx_base}) {
      for (std::uint64_t id : {ids[0], ids[1], ids[kRandomIds - 1]}) {
        std::string target = rows_target + "?id=" + std::to_string(id);
        std::pair<int, std::string> got{0, ""};
        for (int attempt = 0; attempt < 50 && got.first != 200; ++attempt) {
          got = curl(server + target, std::nullopt);
          if (got.first != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::string expected = answer_of(*service, "GET", target, "");
        if (got.first != 200 || got.second != expected)
          fail(server + target + ": " + std::to_string(got.first) + " " + got.second + "\nexpected " + expected);
      }
      auto [status, body] = curl(server + query_target, dir + "/query.json");
      if (status != 200 || body != filter_answer)
        fail(server + query_target + ": " + std::to_string(status) + " " + body + "\nexpected " + filter_answer);
    }

    std::string uris, nginx_uris;
    for (std::uint64_t id : ids) {
      uris += base + rows_target + "?id=" + std::to_string(id) + "\n";
      nginx_uris += nginx_base + rows_target + "?id=" + std::to_string(id) + "\n";
    }
    write_text(dir + "/uris", uris);
    write_text(dir + "/nginx-uris", nginx_uris);

    std::printf("rows interface over HTTPS (TLS 1.3, h2load: %d threads, %d clients x %d streams, %d s; server: %u "
                "workers)\nagainst nginx serving the same answers as files; %d rows, filled in %.1f s\n",
                load.threads, load.clients, load.streams, load.seconds, runtime.workers(), kRows, fill_seconds);
    std::fflush(stdout);

    const std::string filter_args = "-H 'content-type: application/json' -d " + shell_quote(dir + "/query.json") + " ";
    Load http1 = load;
    http1.http1 = true;
    const Compared point =
        compare_rounds(load, "-i " + shell_quote(dir + "/uris"), "-i " + shell_quote(dir + "/nginx-uris"), "point read");
    const Compared filter = compare_rounds(load, filter_args + shell_quote(base + query_target),
                                           filter_args + shell_quote(nginx_base + query_target), "indexed filter");
    // The floor under the read over HTTP/1.1: bare_https_server (the smallest HTTPS server
    // with our threads: bench/bare_https_server.cpp) with this process's worker count, on
    // the listener's certificate, answering every request head with one row's answer as
    // ours gives it (the rows' answers differ only in their cells), in the rounds of ours
    // and nginx. What ours takes above it is the request's own work: its session, rights,
    // snapshot, row and JSON. The rate moves with the machine by a tenth from round to
    // round here, so this read runs five rounds.
    const std::string row_answer = answer_of(*service, "GET", rows_target + "?id=" + std::to_string(ids[0]), "");
    served_binary::Server bare;
    const Live live(bare);
    if (!served_binary::start_bare_server(bare, runtime.workers(), dir + "/tls", row_answer))
      fail("the floor did not start: " + served_binary::read_text(bare.log));
    const std::string bare_base = "https://127.0.0.1:" + std::to_string(bare.port);
    if (auto [status, body] = curl(bare_base + rows_target + "?id=" + std::to_string(ids[0]), std::nullopt);
        status != 200 || body != row_answer)
      fail("the floor did not answer as ours did: " + std::to_string(status) + " " + body + "\n" +
           served_binary::read_text(bare.log));
    std::string bare_uris;
    for (std::uint64_t id : ids) bare_uris += bare_base + rows_target + "?id=" + std::to_string(id) + "\n";
    write_text(dir + "/bare-uris", bare_uris);
    const Compared point1 = compare_rounds(
        http1, "-i " + shell_quote(dir + "/uris"), "-i " + shell_quote(dir + "/nginx-uris"), "point read over HTTP/1.1",
        Side{"-i " + shell_quote(dir + "/bare-uris"), [&] { return process_cpu_micros(bare.pid); }}, 5);

    std::printf("\ntarnivel / nginx (requests per second; at 1 the server is as fast as nginx's static files; "
                "three rounds each, five over HTTP/1.1 with the floor's in them, the ratio the median of theirs)\n");
    print_line("PointRead h2", "rows_point_h2", point, "0.5");
    print_line("IndexedFilter h2", "rows_filter_h2", filter, "0.5");
    // A signed-in read over HTTP/1.1 is to serve as fast as nginx serves the file.
    print_line("PointRead http/1.1", "rows_point_h1", point1, "1");
    print_floor(point1, row_answer.size(), runtime.workers(), http1.threads);
  }
  if (std::getenv("TARNIVEL_BENCH_READS_ONLY") != nullptr) return 0;

  // The main write case: the release that ships, served by the built binary.
  shipped::measure((std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tarnivel-server")
                       .string(),
                   load.seconds, env_number("TARNIVEL_BENCH_SHIPPED_WRITERS", 192));

  // The floor: 64 writers into 1, 4 and 16 administrations of the in-process stack (the
  // bench release, no hooks, one session); alone for the rate and the CPU per insert,
  // then 192 writers with one signed-in reader, for its 99th percentile.
  write_text(dir + "/insert.json", R"({"row":{"name":"written","code":"W1","grp":7}})");
  const std::string insert_args = "-H 'content-type: application/json' -d " + shell_quote(dir + "/insert.json") +
                                  " -i " + shell_quote(dir + "/insert-uris");
  const std::string read_log = dir + "/read-log";
  const std::string read_command = "h2load -D " + std::to_string(load.seconds + 1) + " -t 1 -c 1 -m 1 --log-file=" +
                                   shell_quote(read_log) + kHeaders + " " +
                                   shell_quote(base + rows_target + "?id=" + std::to_string(ids[0])) +
                                   " >/dev/null 2>&1";
  struct Written {
    int administrations;
    double per_second, cpu_ms, meanwhile_per_second, p99, switches;
    // The cores the server and h2load kept busy over the run (CPU time over wall time).
    double server_cores, h2load_cores;
    // The same 64 connections reading one row of the same administrations instead (a
    // request and an answer of the insert's size, no commit): the stack's ceiling here.
    double read_per_second, read_cpu_ms, read_server_cores, read_h2load_cores;
  };
  std::vector<Written> written;
  const std::string ceiling_body = R"({"table":"item","filter":{"grp":)" + std::to_string(kCeilingGroup) + "}}";
  write_text(dir + "/ceiling.json", ceiling_body);
  const std::string ceiling_args = "-H 'content-type: application/json' -d " + shell_quote(dir + "/ceiling.json") +
                                   " -i " + shell_quote(dir + "/ceiling-uris");
  // The writers' session makes at most some thousands of requests a second, so flipping
  // every millisecond keeps the limit out of the figure at a tenth of the reads' cost.
  // One h2load run: its rate, and the cores the server and h2load kept busy meanwhile.
  struct Busy {
    Rate rate;
    double server_cpu, server_cores, h2load_cores;
  };
  auto busy_run = [&](const Load& shape, const std::string& args, const std::string& what) {
    const double cpu_before = server_cpu_micros();
    const double children_before = children_cpu_micros();
    const auto start = std::chrono::steady_clock::now();
    Busy b{h2load_rate(shape, args, what), 0, 0, 0};
    const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    b.server_cpu = server_cpu_micros() - cpu_before;
    b.server_cores = b.server_cpu / wall;
    b.h2load_cores = (children_cpu_micros() - children_before) / wall;
    return b;
  };
  std::vector<int> counts;
  {
    const char* text = std::getenv("TARNIVEL_BENCH_WRITE_COUNTS");
    std::string list = text != nullptr ? text : "1,4,16";
    for (std::size_t at = 0; at < list.size();) {
      std::size_t end = std::min(list.find(',', at), list.size());
      int count = std::atoi(list.substr(at, end - at).c_str());
      if (count < 1 || count > kAdministrations) fail("TARNIVEL_BENCH_WRITE_COUNTS: counts from 1 to 16");
      counts.push_back(count);
      at = end + 1;
    }
  }
  // h2load's targets for `connections`, spread evenly over administrations 1..count.
  auto write_targets = [&](const std::string& file, int connections, int count, std::string_view route) {
    std::string targets;
    for (int k = 0; k < connections; ++k)
      targets += base + "/a/" + std::to_string(1 + k % count) + std::string(route) + "\n";
    write_text(dir + "/" + file, targets);
  };
  for (int count : counts) {
    write_targets("insert-uris", kWriters, count, "/rows/item");
    const Load writers{load.threads, kWriters, 1, load.seconds};
    const std::string what = "inserts into " + std::to_string(count) + " administrations";
    const std::uint64_t rows_before = items_in(*state, count);
    const double switches_before = process_switches();
    const Busy alone = busy_run(writers, insert_args, what);
    const double switches = process_switches() - switches_before;
    const double cpu = alone.server_cpu;
    const std::uint64_t inserted = items_in(*state, count) - rows_before;
    if (inserted == 0) fail(what + ": nothing inserted");
    write_targets("ceiling-uris", kWriters, count, "/query");
    const Busy ceiling = busy_run(writers, ceiling_args, "reads of one row from " + std::to_string(count) + " administrations");
    write_targets("insert-uris", kWritersBesideReader, count, "/rows/item");
    std::filesystem::remove(read_log);
    std::thread reader([&] { run(read_command); });
    const Load loaded{load.threads, kWritersBesideReader, 1, load.seconds};
    Rate meanwhile = h2load_rate(loaded, insert_args, what + " by " + std::to_string(kWritersBesideReader) +
                                                          " writers with a reader");
    reader.join();
    written.push_back({count, alone.rate.per_second, cpu / 1000 / static_cast<double>(inserted),
                       meanwhile.per_second, p99_ms(read_log), switches / static_cast<double>(inserted), alone.server_cores, alone.h2load_cores,
                       ceiling.rate.per_second,
                       ceiling.rate.per_second > 0 ? ceiling.server_cores / ceiling.rate.per_second * 1000 : 0.0,
                       ceiling.server_cores, ceiling.h2load_cores});
  }
  std::printf("\nthe floor: inserts over HTTPS into the bench release's one table (no business modules, so no commit "
              "hooks),\nthe server stack in this process, by %d writers sharing one session (h2 connections, one "
              "request each at a time)\n",
              kWriters);
  std::printf("  %-16s %12s %16s %18s %16s\n", "administrations", "commits/s", "server CPU/insert",
              ("commits/s (" + std::to_string(kWritersBesideReader) + "w)").c_str(), "read p99");
  double worst_cpu = 0, worst_p99 = 0;
  for (const Written& w : written) {
    std::printf("  %-16d %12.0f %13.3f ms %18.0f %13.2f ms   (%.1f context switches an insert)\n",
                w.administrations, w.per_second, w.cpu_ms, w.meanwhile_per_second, w.p99, w.switches);
    std::printf("  %-16s cores busy: server %.2f, h2load %.2f (of %u)\n", "", w.server_cores, w.h2load_cores, cores);
    std::printf("  %-16s the same writers reading one row instead (no commit): %.0f/s, server CPU %.3f ms a read, "
                "cores busy: server %.2f, h2load %.2f\n",
                "", w.read_per_second, w.read_cpu_ms, w.read_server_cores, w.read_h2load_cores);
    worst_cpu = std::max(worst_cpu, w.cpu_ms);
    worst_p99 = std::max(worst_p99, w.p99);
  }
  // The disk alone, beside: what flushes it gives one log, and sixteen at once.
  const double bare_one = bare_flushes_per_second(dir, 1, 2), bare_sixteen = bare_flushes_per_second(dir, 16, 2);
  std::printf("  the disk alone (600-byte append + fdatasync, a thread a file): 1 file %.0f flushes/s, 16 files %.0f/s "
              "(%.2fx)\n",
              bare_one, bare_sixteen, bare_one > 0 ? bare_sixteen / bare_one : 0.0);
  if (written.front().administrations == 1 && written.back().administrations == kAdministrations) {
    // The most a server could give 16 administrations here: every log's flush carries all
    // of its writers' commits, answered the moment it ends, and they come back after no
    // more than a read's round trip through the stack (the reads' line above, 64
    // connections reading instead of inserting). A writer waits for a flush begun after
    // its commit, so none can do better than one flush and one round trip a commit.
    constexpr int per_file = kWriters / kAdministrations;
    const Written& sixteen = written.back();
    const double round_trip = sixteen.read_per_second > 0 ? kWriters / sixteen.read_per_second : 0.0;
    const double best = per_file * bare_flushes_per_second(dir, kAdministrations, 2, per_file,
                                                           std::chrono::nanoseconds(std::llround(round_trip * 1e9)));
    std::printf("  the best a server could do at 16 (a thread a file flushing %d commits' bytes at once, then "
                "pausing the reads' round trip of %.2f ms): %.0f commits/s, %.2fx the 1-administration figure\n",
                per_file, round_trip * 1000, best, written.front().per_second > 0 ? best / written.front().per_second : 0.0);
    std::printf("ratio rows_insert_16_vs_1 %.2f goal 4\n",
                written.front().per_second > 0 ? written.back().per_second / written.front().per_second : 0.0);
    std::printf("  (reads of one row instead, 16 against 1 administration: %.2f)\n",
                written.front().read_per_second > 0 ? written.back().read_per_second / written.front().read_per_second
                                                    : 0.0);
  }
  // No goal: what the stack costs an insert with nothing of the product's work in it.
  std::printf("  the floor's server CPU per insert: %.3f ms (the worst count's)\n", worst_cpu);
  std::printf("ratio rows_read_p99_ms %.2f goal <=5\n", worst_p99);
  return 0;
}

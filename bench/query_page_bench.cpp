// A query's page over a large table, measured from outside on the built server: a seed of
// 200,000 relations, all of kind "client", installed with `install --dev --seed`; the
// administrator enrolled with the printed code; then
//
//   POST /a/1/query {"table": "relation", "filter": {"kind": "client"},
//                    "limit": 1000, "from": F}
//
// for F = 0, 1,000, 100,000 and 199,000, in the ids' order and sorted by name. Beside each
// page, what reading the rows up to the page's end costs, (F + 1,000) / 1,000 times the
// page from 0: the most a page at F may cost. The install's process is stopped once the
// administrator is enrolled and the server started again with `run`, as a user's is.
// Each request is made three times on a new TLS connection (the client's), timed from
// the start of the client's request (it makes a TLS context of its own, then connects)
// to the whole answer; the best of three is printed, and the first of three beside it.
// The page from 0 in id order is the first query after the start, so its first time is a
// cold start's. A GET /status gives the cost of the connection alone, with the group of
// its key exchange (the client's and the server's TLS library settings choose it). A
// thread samples the server's anonymous memory (RssAnon) every 2 ms from before the first
// query to after the last. Right after the first page's three, the floor under it: its
// answer, byte for byte, from bare_https_server (the smallest HTTPS server with our
// threads, on the same certificate: no parsing, no session, no query), asked the same way
// by the same client in turns with ours, three times each, each side's best.
//
// Printed: "ratio query_first_page_ms <ms> goal <=10" (the best of three), per page "ratio
// query_page_<order>_<from>_vs_reading <page / reading> goal <=1" (above 1 only by the
// noise of small times), and "ratio query_peak_anon_mib <MiB> goal <=64"; before them, the
// floor's time beside the first page's.
//
// Usage: query_page_bench [--server PATH] [--rows N]
//   --server  the server binary (default: tarnivel-server beside this program's directory)
//   --rows    the relations seeded (default 200000)
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "served_binary.h"

namespace tarnivel::query_page_bench {
namespace {

using served_binary::Server;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;

bool write_seed(const std::string& path, std::uint64_t rows) {
  std::ofstream out(path);
  out << R"({"settings": [{"name": "Groothandel", "language": "nl"}], "relation": [)";
  for (std::uint64_t i = 0; i < rows; ++i)
    // Names out of the ids' order, so that a sort by name is not the scan's order.
    out << (i ? "," : "") << R"({"kind": "client", "name": "Klant )" << (i * 7919) % rows << R"("})";
  out << "]}";
  return static_cast<bool>(out);
}

std::string query(std::uint64_t from, std::uint64_t limit, bool by_name) {
  boost::json::object body{{"table", "relation"},
                           {"filter", boost::json::object{{"kind", "client"}}},
                           {"limit", limit},
                           {"from", from}};
  if (by_name) body["sort"] = boost::json::array{boost::json::object{{"key", "name"}}};
  return boost::json::serialize(body);
}

struct Asked {
  double first = 0;  // seconds
  double best = 0;
  std::size_t rows = 0;
  bool ok = true;
  std::string answer;  // the first answer's body
};

Asked ask(const hostile::Target& target, const std::string& token, const std::string& body, std::size_t times = 3) {
  Asked asked;
  for (std::size_t i = 0; i < times; ++i) {
    hostile::Timed t = hostile::request(target, "POST", "/a/1/query", body, token);
    if (t.status != 200) {
      std::fprintf(stderr, "query_page_bench: %s answered %d %s\n", body.c_str(), t.status, t.body.substr(0, 300).c_str());
      asked.ok = false;
      return asked;
    }
    if (i == 0) {
      asked.first = t.seconds;
      asked.best = t.seconds;
      asked.rows = boost::json::parse(t.body).at("rows").as_array().size();
      asked.answer = std::move(t.body);
    }
    asked.best = std::min(asked.best, t.seconds);
  }
  return asked;
}

// The floor under a page: `body` POSTed as the page was, to ours and to bare_https_server
// (on our server's certificate, answering with the page's `answer`) in turns, three times each;
// each side's best. Below 0 when the floor did not serve.
struct Floor {
  double ours = -1;  // seconds
  double bare = -1;
};

Floor under_the_page(const served_binary::Server& ours, const std::string& token, const std::string& body,
                     const std::string& answer) {
  namespace served = served_binary;
  served::Server bare;
  if (!served::start_bare_server(bare, 2, ours.dir + "/server/tls", answer)) {
    std::fprintf(stderr, "query_page_bench: the floor did not start: %s\n", served::read_text(bare.log).c_str());
    return {};
  }
  const hostile::Target ours_target{ours.port, "127.0.0.1", ""}, bare_target{bare.port, "127.0.0.1", ""};
  Floor best{1e9, 1e9};
  for (int i = 0; i < 3; ++i) {
    const hostile::Timed by_ours = hostile::request(ours_target, "POST", "/a/1/query", body, token);
    const hostile::Timed by_bare = hostile::request(bare_target, "POST", "/a/1/query", body, token);
    if (by_ours.status != 200 || by_bare.status != 200 || by_bare.body != answer) {
      std::fprintf(stderr, "query_page_bench: the floor did not answer as ours did (%d, %d): %s\n", by_ours.status,
                   by_bare.status, served::read_text(bare.log).c_str());
      return {};
    }
    best.ours = std::min(best.ours, by_ours.seconds);
    best.bare = std::min(best.bare, by_bare.seconds);
  }
  return best;
}

}  // namespace
}  // namespace tarnivel::query_page_bench

int main(int argc, char** argv) {
  using namespace tarnivel::query_page_bench;
  namespace served = tarnivel::served_binary;
  std::string binary = std::string(argv[0]);
  binary = binary.substr(0, binary.rfind('/') + 1) + "../tarnivel-server";
  std::uint64_t rows = 200000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--server") binary = value;
    else if (flag == "--rows") rows = std::stoull(value);
  }
  ::signal(SIGPIPE, SIG_IGN);

  Server server;
  server.dir = served::scratch_dir("query-page");
  const std::string seed = server.dir + "/seed.json";
  if (server.dir.empty() || !write_seed(seed, rows)) {
    std::fprintf(stderr, "query_page_bench: the seed could not be written\n");
    return 1;
  }
  const auto installing = Clock::now();
  if (!served::start_server(server, binary, 1024, {"--seed", seed}, 600)) {
    std::fprintf(stderr, "query_page_bench: %s did not start\n", binary.c_str());
    return 1;
  }
  std::printf("%llu relations installed in %.1f s; server %s on port %u, pid %d\n",
              static_cast<unsigned long long>(rows),
              std::chrono::duration<double>(Clock::now() - installing).count(), binary.c_str(), server.port,
              server.pid);
  const tarnivel::hostile::Target client{server.port, "127.0.0.1", ""};
  std::string device;
  const std::string token = served::enrol(client, server.code, device);
  if (token.empty()) {
    std::fprintf(stderr, "query_page_bench: enrolling failed\n");
    return 1;
  }

  // The install's process made the seed; a user's server is the one started after it.
  if (!served::restart_server(server, binary, 1024)) {
    std::fprintf(stderr, "query_page_bench: %s did not start again\n", binary.c_str());
    return 1;
  }
  std::printf("  started again with run, pid %d\n", server.pid);
  std::fflush(stdout);

  std::atomic<bool> sampling{true};
  std::atomic<double> peak{0};
  const double before = served::status_bytes(server.pid, "RssAnon");
  std::thread sampler([&] {
    while (sampling.load()) {
      const double now = served::status_bytes(server.pid, "RssAnon");
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  double connection = 1e9;
  std::string key_exchange;
  for (int i = 0; i < 3; ++i) {
    const tarnivel::hostile::Timed status = tarnivel::hostile::request(client, "GET", "/status");
    connection = std::min(connection, status.seconds);
    key_exchange = status.key_exchange;
  }
  std::printf("  GET /status on a new connection: %.2f ms (the connection's own cost in every figure below; its key "
              "exchange %s, as the TLS library's settings on this machine chose it)\n",
              connection * 1e3, key_exchange.empty() ? "unknown" : key_exchange.c_str());

  bool ok = true;
  double first_page = 0, very_first = 0;
  Floor floor;
  bool floor_failed = false;  // under_the_page said why
  std::string first_answer;
  const std::vector<std::uint64_t> froms{0, 1000, rows / 2, rows > 1000 ? rows - 1000 : 0};
  for (bool by_name : {false, true}) {
    if (floor_failed) break;
    const char* order = by_name ? "name" : "id";
    double page_at_0 = 0;
    for (std::uint64_t from : froms) {
      const Asked page = ask(client, token, query(from, 1000, by_name));
      ok = ok && page.ok && page.rows == std::min<std::uint64_t>(1000, rows - std::min(rows, from));
      if (!page.ok) break;
      if (from == 0) page_at_0 = page.best;
      if (!by_name && from == 0) {
        first_page = page.best;
        very_first = page.first;
        first_answer = page.answer;
        // The floor at once, while the machine is as it was for our page.
        if (ok) floor = under_the_page(server, token, query(0, 1000, false), first_answer);
        floor_failed = ok && floor.bare < 0;
        if (floor_failed) break;
      }
      // Reading the rows up to the page's end: that many first pages' worth.
      const double reading = page_at_0 * static_cast<double>(from + 1000) / 1000.0;
      std::printf("  by %s, from %llu: %.2f ms (first %.2f ms, %zu rows); reading its %llu rows: %.2f ms\n", order,
                  static_cast<unsigned long long>(from), page.best * 1e3, page.first * 1e3, page.rows,
                  static_cast<unsigned long long>(from + 1000), reading * 1e3);
      std::printf("ratio query_page_%s_%llu_vs_reading %.2f goal <=1\n", order, static_cast<unsigned long long>(from),
                  page.best / reading);
    }
  }
  sampling = false;
  sampler.join();
  const double after = served::status_bytes(server.pid, "RssAnon");
  std::printf("  server anonymous memory: %.1f MiB before, %.1f MiB at the peak, %.1f MiB after\n", before / kMiB,
              peak.load() / kMiB, after / kMiB);
  std::printf("  the first query after the start: %.2f ms (its pages read from the disk's cache)\n",
              very_first * 1e3);
  if (floor_failed) return 1;
  if (ok)
    std::printf("  the floor under the first page: its %.0f KB from bare_https_server, asked alike, %.2f ms; ours in "
                "turn with it %.2f ms, %.2f ms above it\n",
                static_cast<double>(first_answer.size()) / 1024.0, floor.bare * 1e3, floor.ours * 1e3,
                (floor.ours - floor.bare) * 1e3);
  std::printf("ratio query_first_page_ms %.2f goal <=10\n", first_page * 1e3);
  std::printf("ratio query_peak_anon_mib %.1f goal <=64\n", peak.load() / kMiB);
  if (!ok) std::fprintf(stderr, "query_page_bench: a page did not hold what it should\n");
  return ok ? 0 : 1;
}

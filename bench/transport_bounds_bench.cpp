// The transport's bounds against hostile callers, on the built server: each attack is
// made at full size against `tarnivel-server install --dev` in a fresh directory, while a
// legitimate client from another address asks for /status and a signed-in row read every
// half second (and signs in every 20 s, during the attack on the sessionless shares). Printed per
// attack: the server's resident memory before, at its peak and once the attack is gone,
// what the attackers got, when the server ended the attack, and how the legitimate client
// fared. One line per figure with a goal: "ratio <name> <value> goal <goal>".
//
// The server starts with a soft descriptor limit of 1,024 and a hard one of 16,384, as a
// service without LimitNOFILE would (its hard limit held to what the unit now sets).
//
// Usage: transport_bounds_bench [--server PATH] [--cases 1,2,...] [--watch SECONDS]
//                               [--settle SECONDS] [--soft DESCRIPTORS]
//   --server  the server binary (default: tarnivel-server beside this program's directory)
//   --cases   which attacks (default: all): 1 streams that never end, 2a/2b the sessionless
//             shares held over HTTP/2 and HTTP/1.1, 3 answers never read, 4 slow HTTP/1.1
//             bodies, 5 idle connections, 6 duplicate JSON keys, 7 sessionless bodies that
//             never come from eight addresses past the connection cap, 8 signed-in uploads
//             that never end (and the disk their files hold), 9 right-password sign-ins of sixty
//             other accounts from eight addresses for 8 s, 10 sixty-four right-password
//             sign-ins of four accounts from sixty-four addresses, released at once
//   --watch   how long an attack is watched at most (default 75 s); a server that has not
//             ended it by then is reported so and the attack is stopped
//   --settle  how long after the attack stops the memory is measured (default 20 s)
//   --soft    the server's soft descriptor limit at its start (default 1024)
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/password_hash.h"
#include "server/http/hostile_client.h"
#include "server/http/transport_limits.h"
#include "served_binary.h"

namespace tarnivel::transport_bounds_bench {
namespace {

using hostile::Attack;
using hostile::Kind;
using hostile::Target;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;
using served_binary::enrol;
using served_binary::flood_accounts;
using served_binary::FloodAccount;
using served_binary::make_administration;
using served_binary::pair;
using served_binary::kEmail;
using served_binary::kPassword;
using served_binary::read_text;
using served_binary::resident;
using served_binary::Server;
using served_binary::start_server;

struct Legit {
  int asked = 0;
  int failed = 0;
  double slowest = 0;
  int sign_ins = 0;
  int signed_in = 0;
  double slowest_sign_in = 0;
};

void ask(Legit& legit, const hostile::Timed& t, int expected) {
  ++legit.asked;
  if (t.status != expected) ++legit.failed;
  legit.slowest = std::max(legit.slowest, t.seconds);
}

// The legitimate client signs in with its own account and device.
void sign_in(Legit& legit, const Target& target, const std::string& device) {
  boost::json::object body{{"email", kEmail}, {"password", kPassword}, {"device", device}};
  hostile::Timed s = hostile::request(target, "POST", "/session", boost::json::serialize(body));
  ++legit.sign_ins;
  if (s.status == 200) ++legit.signed_in;
  legit.slowest_sign_in = std::max(legit.slowest_sign_in, s.seconds);
}

struct Case {
  std::string name;
  std::string bound;
  Attack attack;
  bool sign_in = false;  // the legitimate client also signs in
  // The attack is over when the server has closed every connection (else: when it has
  // ended every stream or request, by reset or refusal, with connections left idle).
  bool ends_with_connections = true;
  unsigned threads = 4;
  // The attack is made from each of these source addresses at once (default: the
  // attacker's one).
  std::vector<std::string> sources = {};
  // The most the attack keeps on disk in the administrations' pending folders is printed,
  // with this goal in MiB (0: not watched).
  double pending_goal_mib = 0;
};

// The bytes of the files in every "pending" folder under the server's directory: the
// uploads written as they arrive, finished or not.
double pending_bytes_under(const std::string& root) {
  std::error_code failed;
  std::uint64_t bytes = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(root, failed);
       !failed && it != std::filesystem::recursive_directory_iterator(); it.increment(failed)) {
    std::error_code unreadable;
    if (it->path().parent_path().filename() == "pending" && it->is_regular_file(unreadable))
      bytes += it->file_size(unreadable);
  }
  return static_cast<double>(bytes);
}

void run_case(const Case& c, pid_t pid, const std::string& server_dir, const Target& attacker,
              const Target& legit_target, const std::string& token, const std::string& device, double watch,
              double settle) {
  const double before = resident(pid);
  double peak = before;
  const double pending_before = c.pending_goal_mib > 0 ? pending_bytes_under(server_dir) : 0;
  double pending_peak = pending_before;
  Legit legit;
  hostile::Tally tally;
  double ended_at = -1;
  {
    std::vector<std::unique_ptr<hostile::Crowd>> crowds;
    if (c.sources.empty()) crowds.push_back(std::make_unique<hostile::Crowd>(attacker, c.attack, c.threads));
    for (const std::string& source : c.sources)
      crowds.push_back(std::make_unique<hostile::Crowd>(Target{attacker.port, attacker.address, source}, c.attack,
                                                        c.threads));
    auto crowd_tally = [&] {
      hostile::Tally sum;
      for (const auto& crowd : crowds) {
        const hostile::Tally t = crowd->tally();
        sum.connected += t.connected;
        sum.open += t.open;
        sum.closed += t.closed;
        sum.answers += t.answers;
        sum.refusals += t.refusals;
        sum.refused += t.refused;
        sum.cancelled += t.cancelled;
        sum.goaways += t.goaways;
        sum.data_bytes += t.data_bytes;
        sum.last_event = std::max(sum.last_event, t.last_event);
      }
      return sum;
    };
    const std::size_t requests = crowds.size() * static_cast<std::size_t>(c.attack.connections * c.attack.streams);
    const auto start = Clock::now();
    auto last_sign_in = start;
    while (std::chrono::duration<double>(Clock::now() - start).count() < watch) {
      peak = std::max(peak, resident(pid));
      if (c.pending_goal_mib > 0) pending_peak = std::max(pending_peak, pending_bytes_under(server_dir));
      ask(legit, hostile::request(legit_target, "GET", "/status"), 200);
      ask(legit, hostile::request(legit_target, "GET", "/a/1/rows/relation", {}, token), 200);
      // Sign-ins are paced per e-mail address (30 in 15 minutes), so the legitimate client
      // signs in every 20 s, as often as a real one never does, and stays under the pace.
      if (c.sign_in && (legit.sign_ins == 0 || Clock::now() - last_sign_in >= std::chrono::seconds(20))) {
        last_sign_in = Clock::now();
        sign_in(legit, legit_target, device);
      }
      peak = std::max(peak, resident(pid));
      tally = crowd_tally();
      const bool over = c.ends_with_connections
                            ? tally.connected > 0 && tally.open == 0
                            : tally.connected > 0 &&
                                  tally.refused + tally.cancelled + tally.refusals + tally.answers >= requests;
      if (over) {
        ended_at = tally.last_event;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    tally = crowd_tally();
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));
  const double after = resident(pid);
  std::printf("\n%s\n  bound: %s\n", c.name.c_str(), c.bound.c_str());
  std::printf("  server memory: %.1f MiB before, %.1f MiB at the peak (+%.1f), %.1f MiB %.0f s after the attack (+%.1f)\n",
              before / kMiB, peak / kMiB, (peak - before) / kMiB, after / kMiB, settle, (after - before) / kMiB);
  std::printf("  attackers: %zu connections made, %zu closed by the server, %zu answers begun (%zu refusals), "
              "%zu streams refused, %zu reset, %.1f MiB of answers received\n",
              tally.connected, tally.closed, tally.answers, tally.refusals, tally.refused, tally.cancelled,
              static_cast<double>(tally.data_bytes) / kMiB);
  if (ended_at >= 0) {
    std::printf("  ended by the server after %.1f s\n", ended_at);
  } else {
    std::printf("  NOT ended by the server within %.0f s (%zu connections still open)\n", watch, tally.open);
  }
  std::printf("  legitimate client: %d of %d requests (/status, row read) answered as expected, slowest %.2f s",
              legit.asked - legit.failed, legit.asked, legit.slowest);
  if (c.sign_in) std::printf("; %d of %d sign-ins succeeded, slowest %.2f s", legit.signed_in, legit.sign_ins,
                             legit.slowest_sign_in);
  std::printf("\n");
  std::string key = c.name.substr(0, c.name.find(':'));
  for (char& ch : key)
    if (ch == ' ') ch = '_';
  std::printf("ratio bounds_%s_growth_mib %.1f goal <=64\n", key.c_str(), (peak - before) / kMiB);
  std::printf("ratio bounds_%s_after_mib %.1f goal <=64\n", key.c_str(), (after - before) / kMiB);
  std::printf("ratio bounds_%s_legit_slowest_s %.2f goal <=1\n", key.c_str(), legit.slowest);
  if (c.pending_goal_mib > 0) {
    std::printf("  on disk in pending: %.1f MiB before, %.1f MiB at the peak (+%.1f)\n", pending_before / kMiB,
                pending_peak / kMiB, (pending_peak - pending_before) / kMiB);
    std::printf("ratio bounds_%s_pending_mib %.1f goal <=%.0f\n", key.c_str(), (pending_peak - pending_before) / kMiB,
                c.pending_goal_mib);
  }
  std::printf("  all served: %s\n",
              legit.failed == 0 && legit.signed_in == legit.sign_ins ? "yes" : "NO");
  std::fflush(stdout);
}

std::vector<Case> cases(const std::string& token) {
  using std::chrono::milliseconds;
  return {
      {"case1: HTTP/2 streams that never end, without a session",
       "sessionless heads and bodies held within 64 KiB + one head per connection, 1 MiB per address, 16 MiB per "
       "server; a sessionless request complete within 30 s of its first frame",
       Attack{.kind = Kind::Http2, .connections = 200, .streams = 100, .path = "/pair", .pad = 15 * 1000},
       false, false},
      {"case2a: the sessionless shares held over HTTP/2, a sign-in from elsewhere",
       "1 MiB of sessionless bytes per address; an address holding less takes the place of one holding more",
       Attack{.kind = Kind::Http2, .connections = 400, .streams = 4, .path = "/enrol", .length = 16 * 1024}, true,
       false},
      {"case2b: the sessionless shares held over HTTP/1.1, a sign-in from elsewhere",
       "as case 2a; an HTTP/1.1 body complete within 30 s without a session",
       Attack{.kind = Kind::Http1, .connections = 1030, .path = "/enrol", .length = 16 * 1024, .sent = 1}, true},
      {"case3: answers never read (signed in, zero window)",
       "4 MiB of waiting answers or 2 handlers per connection, 32 MiB on the server; a stream whose peer takes no "
       "byte for 30 s is reset, a connection on which nothing moves for 30 s closed",
       Attack{.kind = Kind::Http2,
              .connections = 3,
              .streams = 100,
              .method = "GET",
              .path = "/release",
              .token = token,
              .end_stream = true,
              .zero_window = true}},
      {"case4: slow HTTP/1.1 bodies",
       "a body read within 30 s between two reads and 30 s in all without a session (300 s with one)",
       Attack{.kind = Kind::Http1,
              .connections = 300,
              .path = "/session",
              .length = 1000,
              .sent = 1,
              .trickle = milliseconds(5000)}},
      {"case5: idle connections",
       "the soft descriptor limit raised to the hard one; at most three quarters of it in connections, the longest "
       "idle closed to make room; a connection without a complete head closed after 30 s",
       Attack{.kind = Kind::IdleTcp, .connections = 5000}, false, true, 2},
      {"case7: sessionless bodies that never come, from eight addresses, past the connection cap",
       "512 connections per address; at the cap a connection whose sessionless request waits for its body makes "
       "room like an idle one, the address holding most first; each sessionless request holds at least 16 KiB of "
       "its address's 1 MiB",
       Attack{.kind = Kind::Http1, .connections = 1600, .path = "/pair", .length = 10}, true, true, 4,
       {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9", "127.0.0.10"}},
      {"case8: ten signed-in uploads of 30 MiB over HTTP/1.1 that never end",
       "signed-in bodies held within 40 MiB per session and 96 MiB on the server; 4 uploads of a session open at "
       "once, the rest refused on the head, so at most 4 unfinished files on disk; a body read within 30 s "
       "between two reads",
       Attack{.kind = Kind::Http1,
              .connections = 10,
              .path = "/a/1/attachments",
              .token = token,
              .length = 30 * 1024 * 1024,
              .sent = 30 * 1024 * 1024 - 1},
       true,
       true,
       4,
       {},
       4 * 30 + 1},
  };
}

// What the server's password checks may add to its resident memory at once: Argon2's 19 MiB
// for each check its turns let run together (the processors, within 128 MiB), and 32 MiB
// for everything else the sign-ins hold.
struct PasswordCheckBound {
  std::uint64_t at_once = 0;
  double mib = 0;
};
PasswordCheckBound password_check_bound() {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  PasswordCheckBound bound;
  bound.at_once = std::clamp<std::uint64_t>(kArgon2Memory / kArgon2Bytes, 1, processors);
  bound.mib = static_cast<double>(bound.at_once * kArgon2Bytes) / kMiB + 32;
  return bound;
}

// Right-password sign-ins of other accounts than the legitimate client's, from many
// threads and several addresses, for `length` seconds: sign-in n is made by account
// n mod the accounts from address n mod the addresses, so that each account and each
// address reaches its pace (30 and 300 in 15 minutes) only at accounts × 30 sign-ins.
void sign_in_flood(pid_t pid, const Target& legit_target, const std::string& token, const std::string& device,
                   double length, double settle) {
  const std::vector<std::string> sources = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14",
                                            "127.0.0.15", "127.0.0.16", "127.0.0.17", "127.0.0.18"};
  constexpr int kAccounts = 60;
  const std::vector<FloodAccount> accounts = flood_accounts(legit_target, token, kAccounts, sources, "flood");
  std::printf("\ncase9: right-password sign-ins of %zu other accounts from %zu addresses, 16 threads, %.0f s\n",
              accounts.size(), sources.size(), length);
  const PasswordCheckBound bound = password_check_bound();
  std::printf("  bound: successful sign-ins paced at 30 per e-mail address and 300 per remote address in 15 "
              "minutes; Argon2's memory mapped and unmapped per check, at most %llu checks at once (+%.0f MiB)\n",
              static_cast<unsigned long long>(bound.at_once), bound.mib);
  if (accounts.empty()) {
    std::printf("  no account could be made\n");
    return;
  }
  const double before = resident(pid);
  double peak = before;
  Legit legit;
  std::atomic<std::uint64_t> next{0}, ok{0}, paced{0}, other{0};
  std::atomic<bool> stop{false};
  const auto start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 16; ++t)
      threads.emplace_back([&] {
        while (!stop.load()) {
          const std::uint64_t n = next.fetch_add(1);
          const FloodAccount& a = accounts[n % accounts.size()];
          const Target from{legit_target.port, legit_target.address, sources[n % sources.size()]};
          boost::json::object body{{"email", a.email}, {"password", kPassword}, {"device", a.device}};
          const hostile::Timed s = hostile::request(from, "POST", "/session", boost::json::serialize(body));
          (s.status == 200 ? ok : s.status == 429 ? paced : other).fetch_add(1);
        }
      });
    auto last_sign_in = start;
    while (std::chrono::duration<double>(Clock::now() - start).count() < length) {
      peak = std::max(peak, resident(pid));
      ask(legit, hostile::request(legit_target, "GET", "/status"), 200);
      ask(legit, hostile::request(legit_target, "GET", "/a/1/rows/relation", {}, token), 200);
      if (legit.sign_ins == 0 || Clock::now() - last_sign_in >= std::chrono::seconds(4)) {
        last_sign_in = Clock::now();
        sign_in(legit, legit_target, device);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    stop = true;
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  peak = std::max(peak, resident(pid));
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));
  const double after = resident(pid);
  std::printf("  server memory: %.1f MiB before, %.1f MiB at the peak (+%.1f), %.1f MiB %.0f s after the attack (+%.1f)\n",
              before / kMiB, peak / kMiB, (peak - before) / kMiB, after / kMiB, settle, (after - before) / kMiB);
  std::printf("  attackers: %llu sign-ins in %.1f s (%.0f a second): %llu signed in, %llu paced (429), %llu other\n",
              static_cast<unsigned long long>(ok + paced + other), took, (ok + paced + other) / took,
              static_cast<unsigned long long>(ok.load()), static_cast<unsigned long long>(paced.load()),
              static_cast<unsigned long long>(other.load()));
  std::printf("  legitimate client: %d of %d requests (/status, row read) answered as expected, slowest %.2f s; "
              "%d of %d sign-ins succeeded, slowest %.2f s\n",
              legit.asked - legit.failed, legit.asked, legit.slowest, legit.signed_in, legit.sign_ins,
              legit.slowest_sign_in);
  std::printf("ratio bounds_case9_growth_mib %.1f goal <=%.0f\n", (peak - before) / kMiB, bound.mib);
  std::printf("ratio bounds_case9_after_mib %.1f goal <=64\n", (after - before) / kMiB);
  std::printf("ratio bounds_case9_legit_slowest_s %.2f goal <=1\n", legit.slowest);
  std::printf("  all served: %s\n", legit.failed == 0 && legit.signed_in == legit.sign_ins ? "yes" : "NO");
  std::fflush(stdout);
}

// Sixty-four right-password sign-ins of four accounts, each from an address of its own,
// released together: the password checks that run at once, and so the memory Argon2 maps,
// are bounded by the server's turns, whatever the callers. The peak is the kernel's
// high-water mark of the server's resident memory, reset before the sign-ins.
void sign_ins_at_once(pid_t pid, const Target& legit_target, const std::string& token) {
  constexpr int kAccounts = 4, kCalls = 64;
  const std::vector<FloodAccount> accounts =
      flood_accounts(legit_target, token, kAccounts, {"127.0.0.21", "127.0.0.22", "127.0.0.23", "127.0.0.24"}, "once");
  const PasswordCheckBound bound = password_check_bound();
  const std::uint64_t at_once = bound.at_once;
  const double bound_mib = bound.mib;
  std::printf("\ncase10: %d right-password sign-ins of %zu accounts from %d addresses, released at once\n", kCalls,
              accounts.size(), kCalls);
  std::printf("  bound: at most %llu password checks at once (the processors, within %llu MiB), so the peak stays "
              "within the resident memory before + %llu x 19 MiB + 32 MiB\n",
              static_cast<unsigned long long>(at_once), static_cast<unsigned long long>(kArgon2Memory >> 20),
              static_cast<unsigned long long>(at_once));
  if (accounts.size() != static_cast<std::size_t>(kAccounts)) {
    std::printf("  the accounts could not be made\n");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";  // resets the high-water mark
  const double before = resident(pid);
  std::atomic<int> ok{0}, busy{0}, other{0}, ready{0};
  std::atomic<bool> go{false};
  const auto start = Clock::now();
  double slowest = 0;
  {
    std::vector<double> took(kCalls, 0);
    std::vector<std::jthread> threads;
    for (int i = 0; i < kCalls; ++i)
      threads.emplace_back([&, i] {
        const FloodAccount& a = accounts[static_cast<std::size_t>(i % kAccounts)];
        const Target from{legit_target.port, legit_target.address, "127.0.1." + std::to_string(i + 1)};
        boost::json::object body{{"email", a.email}, {"password", kPassword}, {"device", a.device}};
        const std::string text = boost::json::serialize(body);
        ++ready;
        while (!go.load()) std::this_thread::yield();
        const hostile::Timed s = hostile::request(from, "POST", "/session", text);
        took[static_cast<std::size_t>(i)] = s.seconds;
        (s.status == 200 ? ok : s.status == 503 ? busy : other).fetch_add(1);
      });
    while (ready.load() < kCalls) std::this_thread::yield();
    go = true;
    threads.clear();
    slowest = *std::ranges::max_element(took);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double peak = served_binary::status_bytes(pid, "VmHWM");
  std::printf("  server memory: %.1f MiB before, %.1f MiB at the peak (+%.1f)\n", before / kMiB, peak / kMiB,
              (peak - before) / kMiB);
  std::printf("  sign-ins: %d signed in, %d busy (503), %d other, in %.2f s; slowest %.2f s\n", ok.load(), busy.load(),
              other.load(), seconds, slowest);
  std::printf("ratio bounds_case10_growth_mib %.1f goal <=%.0f\n", (peak - before) / kMiB, bound_mib);
  std::printf("  all signed in: %s\n", ok.load() == kCalls ? "yes" : "NO");
  std::fflush(stdout);
}

void duplicate_keys(const Target& target, const std::string& token) {
  hostile::Timed t =
      hostile::request(target, "POST", "/a/1/rows/relation", R"({"row":{"name":"a","name":"b"}})", token);
  std::printf("\ncase6: duplicate JSON keys\n  POST /a/1/rows/relation {\"row\":{\"name\":\"a\",\"name\":\"b\"}}: %d %s\n",
              t.status, t.body.c_str());
  std::fflush(stdout);
}

}  // namespace
}  // namespace tarnivel::transport_bounds_bench

int main(int argc, char** argv) {
  using namespace tarnivel::transport_bounds_bench;
  std::string binary = std::string(argv[0]);
  binary = binary.substr(0, binary.rfind('/') + 1) + "../tarnivel-server";
  std::string wanted;
  double watch = 75, settle = 20;
  rlim_t soft = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--server") binary = value;
    else if (flag == "--cases") wanted = "," + value + ",";
    else if (flag == "--watch") watch = std::stod(value);
    else if (flag == "--settle") settle = std::stod(value);
    else if (flag == "--soft") soft = static_cast<rlim_t>(std::stoul(value));
  }
  // The attackers need descriptors of their own.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::signal(SIGPIPE, SIG_IGN);

  Server server;
  server.dir = tarnivel::served_binary::scratch_dir("transport-bounds");
  if (!start_server(server, binary, soft)) {
    std::fprintf(stderr, "transport_bounds_bench: %s did not start\n", binary.c_str());
    return 1;
  }
  const tarnivel::hostile::Target attacker{server.port, "127.0.0.1", "127.0.0.1"};
  const tarnivel::hostile::Target legit{server.port, "127.0.0.1", "127.0.0.2"};
  std::string device;
  const std::string token = enrol(legit, server.code, device);
  if (token.empty() || make_administration(legit, token) == 0) {
    std::fprintf(stderr, "transport_bounds_bench: enrolling or making the administration failed\n");
    return 1;
  }
  std::printf("server %s on port %u, pid %d\n", binary.c_str(), server.port, server.pid);
  for (const Case& c : cases(token)) {
    const std::string key = c.name.substr(4, c.name.find(':') - 4);
    if (!wanted.empty() && wanted.find("," + key + ",") == std::string::npos &&
        wanted.find("," + key.substr(0, 1) + ",") == std::string::npos)
      continue;
    run_case(c, server.pid, server.dir, attacker, legit, token, device, watch, settle);
  }
  if (wanted.empty() || wanted.find(",6,") != std::string::npos) duplicate_keys(legit, token);
  if (wanted.empty() || wanted.find(",9,") != std::string::npos) sign_in_flood(server.pid, legit, token, device, 8, settle);
  if (wanted.empty() || wanted.find(",10,") != std::string::npos) sign_ins_at_once(server.pid, legit, token);
  return 0;
}

// The built server as a user runs it, for the benchmarks that measure it from outside:
// `tarnivel-server install --dev` in a fresh scratch directory, its administrator enrolled
// with the printed pairing code over the pairing exchange (the tests' client), an
// administration made and accounts invited into it as a user makes them, and the
// process's memory read from /proc.
//
// Header-only, for the benchmarks built with tests/server/http/hostile_client.cpp.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/codes.h"
#include "crypto/pairing_exchange.h"
#include "crypto/sealing.h"
#include "crypto/spake2_client.h"
#include "server/http/free_port.h"
#include "server/http/hostile_client.h"
#include "types/hex.h"

namespace tarnivel::served_binary {

inline const std::string kEmail = "bench@example.nl";
inline const std::string kPassword = "a long bench pass phrase";

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A field of /proc/<pid>/status given in kB ("VmRSS", "RssAnon", "VmHWM"), in bytes; 0
// when the process is gone.
inline double status_bytes(pid_t pid, const std::string& field) {
  const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  std::smatch m;
  if (!std::regex_search(status, m, std::regex(field + R"(:\s+(\d+) kB)"))) return 0;
  return std::stod(m[1].str()) * 1024.0;
}

// The resident memory of a process, in bytes.
inline double resident(pid_t pid) { return status_bytes(pid, "VmRSS"); }

// The tests' port picker: outside the range the kernel hands to outgoing connections and
// reserved for this process, so that no connection of another program takes the port
// between the pick and the server's bind (nor while a restart leaves it unbound).
using test_ports::free_port;

// The server process and its scratch directory, both gone with this object.
struct Server {
  pid_t pid = -1;
  std::string dir;
  std::string log;
  std::uint16_t port = 0;
  std::string code;  // the administrator's pairing code

  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// Scratch under $TARNIVEL_BENCH_TMP, as every benchmark's, else /var/tmp; "" when it
// cannot be made.
inline std::string scratch_dir(const std::string& name) {
  const char* base = std::getenv("TARNIVEL_BENCH_TMP");
  std::string pattern = std::string(base && *base ? base : "/var/tmp") + "/" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// Starts `args` (the binary first) with a soft descriptor limit of `soft` (the hard one
// held to 16,384, as the service's unit sets it), its output to `server.log`.
inline void spawn(Server& server, rlim_t soft, const std::vector<std::string>& args) {
  // Emptied here, not in the child, so that the caller never reads the last run's lines.
  std::ofstream(server.log, std::ios::trunc).close();
  std::fflush(nullptr);  // nothing buffered is written twice
  server.pid = ::fork();
  if (server.pid != 0) return;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_max = std::min<rlim_t>(limit.rlim_max, 16384);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, soft);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::freopen(server.log.c_str(), "a", stdout);
  std::freopen(server.log.c_str(), "a", stderr);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(argv.front(), argv.data());
  _exit(127);
}

// `binary install --dev` into `server.dir`/server (the scratch directory, made when empty),
// with a soft descriptor limit of `soft` and `extra` arguments after the install's own;
// true once it serves and has printed the administrator's pairing code, within `wait`
// seconds.
inline bool start_server(Server& server, const std::string& binary, rlim_t soft,
                         const std::vector<std::string>& extra = {}, int wait = 30) {
  if (server.dir.empty()) server.dir = scratch_dir("served");
  if (server.dir.empty()) return false;
  server.log = server.dir + "/server.log";
  server.port = free_port();
  const std::string dir = server.dir + "/server", port = std::to_string(server.port);
  std::vector<std::string> args{binary, "install", "--dev", "--dir", dir, "--port", port};
  args.insert(args.end(), extra.begin(), extra.end());
  spawn(server, soft, args);
  for (int i = 0; i < wait * 10; ++i) {
    const std::string text = read_text(server.log);
    std::smatch m;
    if (text.find("serving ") != std::string::npos &&
        std::regex_search(text, m, std::regex("administrator: ([0-9A-Z]{4}-[0-9A-Z]{4})"))) {
      server.code = m[1].str();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::cerr << read_text(server.log);
  return false;
}

// bench/bare_https_server (beside this benchmark's binary) in a scratch directory of its
// own with `threads` serving threads, on the certificate and key in `tls_dir`, answering
// every request with `answer` as its body; true once it serves, within 10 seconds. Given
// `serial_us`, it answers as a durable write (201 once flushed, a file in that directory
// its log), its serial thread spending that many microseconds on each request.
inline bool start_bare_server(Server& bare, unsigned threads, const std::string& tls_dir, const std::string& answer,
                              std::optional<int> serial_us = std::nullopt) {
  bare.dir = scratch_dir("bare-server");
  if (bare.dir.empty()) return false;
  bare.log = bare.dir + "/bare.log";
  bare.port = free_port();
  const std::string answer_file = bare.dir + "/answer.json";
  if (!(std::ofstream(answer_file, std::ios::binary) << answer)) return false;
  const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bare_https_server";
  std::vector<std::string> args{binary.string(), std::to_string(bare.port), std::to_string(threads),
                                tls_dir + "/cert.pem", tls_dir + "/key.pem", answer_file};
  if (serial_us) {
    args.push_back(bare.dir + "/log");
    args.push_back(std::to_string(*serial_us));
  }
  spawn(bare, 1024, args);
  for (int i = 0; i < 100; ++i) {
    if (read_text(bare.log).find("serving") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Stops the server and starts it again from its directory with `run`, as a user's
// service runs; true once it serves, within `wait` seconds.
inline bool restart_server(Server& server, const std::string& binary, rlim_t soft, int wait = 120) {
  if (server.pid > 0) {
    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);
    server.pid = -1;
  }
  const std::string dir = server.dir + "/server", port = std::to_string(server.port);
  spawn(server, soft, {binary, "run", "--dir", dir, "--port", port});
  for (int i = 0; i < wait * 10; ++i) {
    if (read_text(server.log).find("serving ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::cerr << read_text(server.log);
  return false;
}

// Proves a pairing code over the pairing exchange; the pairing token, or "".
inline std::string pair(const hostile::Target& target, const std::string& code) {
  spake2_test::Spake2ClientA a(normalise_code(code), pairing_client_identity, pairing_server_identity);
  boost::json::object first{{"msg", to_hex(a.message())}};
  hostile::Timed opened = hostile::request(target, "POST", "/pair", boost::json::serialize(first));
  if (opened.status != 200) return "";
  const boost::json::value answer = boost::json::parse(opened.body);
  boost::json::array confirm;
  std::vector<std::array<std::uint8_t, 32>> keys;
  for (const auto& m : answer.at("msgs").as_array()) {
    auto key = a.finish(spake2_test::unhex(std::string(m.as_string())));
    if (!key) return "";
    keys.push_back(*key);
    confirm.emplace_back(pairing_confirmation(*key));
  }
  boost::json::object second{{"exchange", answer.at("exchange")}, {"confirm", confirm}};
  hostile::Timed sealed = hostile::request(target, "POST", "/pair", boost::json::serialize(second));
  if (sealed.status != 200) return "";
  const std::string text(boost::json::parse(sealed.body).at("sealed").as_string());
  std::string token;
  for (const auto& key : keys)
    if (auto clear = unseal(pairing_sealing_key(key), text))
      token = boost::json::parse(std::string(clear->begin(), clear->end())).at("token").as_string();
  return token;
}

// The administrator enrols with the printed code; the session token, or "", and the
// secret of the device it paired.
inline std::string enrol(const hostile::Target& target, const std::string& code, std::string& device) {
  const std::string token = pair(target, code);
  if (token.empty()) return "";
  boost::json::object body{{"token", token}, {"email", kEmail}, {"password", kPassword}, {"device_name", "bench"}};
  hostile::Timed enrolled = hostile::request(target, "POST", "/enrol", boost::json::serialize(body));
  if (enrolled.status != 200) return "";
  const boost::json::value answer_of_enrol = boost::json::parse(enrolled.body);
  device = std::string(answer_of_enrol.at("device").as_string());
  return std::string(answer_of_enrol.at("token").as_string());
}

// A new administration named "Bench" owned by the enrolled administrator, made as a user
// makes one (it is given the release's shipped rows); its number, or 0.
inline std::uint64_t make_administration(const hostile::Target& target, const std::string& token) {
  hostile::Timed accounts = hostile::request(target, "GET", "/accounts", {}, token);
  if (accounts.status != 200) return 0;
  const std::uint64_t owner = boost::json::parse(accounts.body).at(0).at("id").to_number<std::uint64_t>();
  boost::json::object body{{"name", "Bench"}, {"owner", owner}, {"language", "nl"}};
  hostile::Timed made = hostile::request(target, "POST", "/administrations", boost::json::serialize(body), token);
  if (made.status != 201) return 0;
  return boost::json::parse(made.body).at("id").to_number<std::uint64_t>();
}

// An account invited into an administration as staff, its invitation accepted from a
// device of its own.
struct FloodAccount {
  std::string email;
  std::string device;
};

// Invites `count` accounts into `administration` and accepts each from one of the given
// addresses in turn (the pairing exchange is paced per address); those made. An account
// that exists already (the same prefix again, another administration) accepts with its
// password and gains access to this administration too.
inline std::vector<FloodAccount> flood_accounts(const hostile::Target& legit, const std::string& token, int count,
                                                const std::vector<std::string>& sources, const std::string& prefix,
                                                std::uint64_t administration = 1) {
  std::vector<FloodAccount> made;
  for (int i = 0; i < count; ++i) {
    const std::string email = prefix + std::to_string(i) + "@example.nl";
    boost::json::object invite{{"administration", administration}, {"email", email}, {"role", "staff"}};
    hostile::Timed invited = hostile::request(legit, "POST", "/invites", boost::json::serialize(invite), token);
    if (invited.status != 200) {
      std::fprintf(stderr, "  inviting %s: %d %s\n", email.c_str(), invited.status, invited.body.c_str());
      continue;
    }
    const hostile::Target from{legit.port, legit.address, sources[static_cast<std::size_t>(i) % sources.size()]};
    const std::string pairing = pair(from, std::string(boost::json::parse(invited.body).at("code").as_string()));
    if (pairing.empty()) {
      std::fprintf(stderr, "  pairing for %s failed\n", email.c_str());
      continue;
    }
    boost::json::object accept{{"token", pairing}, {"password", kPassword}, {"device_name", "flood"}};
    hostile::Timed accepted = hostile::request(from, "POST", "/accept", boost::json::serialize(accept));
    if (accepted.status != 200) {
      std::fprintf(stderr, "  accepting for %s: %d %s\n", email.c_str(), accepted.status, accepted.body.c_str());
      continue;
    }
    made.push_back({email, std::string(boost::json::parse(accepted.body).at("device").as_string())});
  }
  return made;
}

}  // namespace tarnivel::served_binary

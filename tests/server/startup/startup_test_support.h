// Helpers of the start-up tests: the built release, an installed server directory opened
// in this process, and the real tarnivel-server binary run as a child process.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/codes.h"
#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "platform/files.h"
#include "platform/private_file.h"
#include "platform/test_dir.h"
#include "release/release_document.h"
#include "server/administrations/open_server.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"
#include "server/http/tls_setup.h"
#include "server/http/free_port.h"

namespace tarnivel::startup_test {

inline std::string server_binary() { return std::string(TARNIVEL_BINARY_DIR) + "/tarnivel-server"; }
inline std::string release_file() { return std::string(TARNIVEL_BINARY_DIR) + "/release/release.json"; }

inline Release test_release() {
  auto release = read_release_file(release_file());
  if (!release) ADD_FAILURE() << release.error();
  return release ? std::move(*release) : Release{};
}

// What install leaves, made in this process: tls/, secret.key and administrations/.
inline void lay_out_installed(const std::string& dir) {
  ASSERT_TRUE(make_directories(join_path(dir, "administrations")));
  auto tls = make_self_signed_certificate(dir, true);
  ASSERT_TRUE(tls) << tls.error();
  auto key = random_bytes();
  ASSERT_TRUE(write_private_file(join_path(dir, "secret.key"),
                                 std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
}

inline std::shared_ptr<ServerTables> open_installed(const std::string& dir) {
  auto state = open_server(dir, test_release(), true, 4730);
  if (!state) ADD_FAILURE() << state.error();
  return state ? *state : nullptr;
}

// Adds one row of named values to the table and commits; answers its id (0 on failure).
inline std::uint64_t insert_row(Engine& engine, std::string_view table,
                                std::vector<std::pair<std::string_view, Value>> values) {
  WriteTransaction w = begin_write(engine, TransactionContext{});
  std::optional<FoundTable> found = w.table_by_name(table);
  if (!found) {
    ADD_FAILURE() << "no table " << table;
    return 0;
  }
  std::uint64_t id = add_row(w, found->number, row_from_named_values(found->table, std::move(values)));
  const std::vector<Table> tables = w.catalogue().tables;
  auto committed = commit(std::move(w));
  if (!committed) {
    ADD_FAILURE() << engine_error_text(committed.error(), &tables);
    return 0;
  }
  return id;
}

// Replaces named cells of a row and commits (as a client unless the context says otherwise).
inline void change_cells(Engine& engine, std::string_view table, std::uint64_t id,
                         std::vector<std::pair<std::string_view, Value>> values, TransactionContext context = {}) {
  WriteTransaction w = begin_write(engine, context);
  std::optional<FoundTable> found = w.table_by_name(table);
  ASSERT_TRUE(found);
  std::optional<Row> row = w.get_row(found->number, id);
  ASSERT_TRUE(row);
  for (auto& [name, cell] : values) row->values[*visible_column_position(found->table, name)] = std::move(cell);
  change_row(w, found->number, id, row->tx, std::move(row->values));
  const std::vector<Table> tables = w.catalogue().tables;
  auto committed = commit(std::move(w));
  ASSERT_TRUE(committed) << engine_error_text(committed.error(), &tables);
}

// An account row with the two flags.
inline std::uint64_t add_account(Engine& server, const std::string& email, bool administrator, bool active) {
  return insert_row(server, "account",
                    {{"email", Value::Checked{email}},
                     {"password", Value::Password{"$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaA"}},
                     {"administrator", Value::Boolean{administrator}},
                     {"active", Value::Boolean{active}}});
}

// An administration row (language "nl").
inline std::uint64_t add_administration(Engine& server, const std::string& name, const std::string& directory,
                                        bool active = true) {
  return insert_row(server, "administration",
                    {{"name", Value::Text{name}}, {"directory", Value::Text{directory}},
                     {"active", Value::Boolean{active}}});
}

using test_ports::free_port;

// A port held by a listening socket of the test for as long as the value lives.
class TakenPort {
 public:
  explicit TakenPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "port " << port;
    EXPECT_EQ(::listen(fd_, 1), 0);
  }
  ~TakenPort() { ::close(fd_); }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;

 private:
  int fd_;
};

inline std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Starts the program with the arguments; its standard output and error go to the files.
// INVOCATION_ID is removed from its environment so that it never thinks itself a service.
inline pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::string& out_path,
                   const std::string& err_path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::unsetenv("INVOCATION_ID");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

struct BinaryRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the server binary to its end.
inline BinaryRun run_binary(const std::vector<std::string>& args) {
  std::string dir = make_test_dir("run");
  std::string out = join_path(dir, "out"), err = join_path(dir, "err");
  pid_t pid = spawn(server_binary(), args, out, err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  BinaryRun r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  r.out = read_file(out).value_or("");
  r.err = read_file(err).value_or("");
  return r;
}

// A server binary running in the background until the test ends it (SIGTERM).
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& args) : ServerProcess(server_binary(), args) {}
  // Another program that ends up serving (a script that execs the server).
  ServerProcess(const std::string& program, const std::vector<std::string>& args) {
    dir_ = make_test_dir("proc");
    out_ = join_path(dir_, "out");
    err_ = join_path(dir_, "err");
    pid_ = spawn(program, args, out_, err_);
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::string out() const { return read_file(out_).value_or(""); }
  std::string err() const { return read_file(err_).value_or(""); }

  // Waits until the standard output holds `text` (true) or the process ended or the
  // seconds passed (false).
  bool wait_for_output(const std::string& text, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (out().find(text) != std::string::npos) return true;
      if (exited()) return out().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      pid_ = -1;
      return true;
    }
    return false;
  }

  // Sends the signal (SIGTERM unless named) and answers the exit code.
  int stop(int signal = SIGTERM) {
    if (pid_ > 0) {
      ::kill(pid_, signal);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      pid_ = -1;
    }
    return exit_code_;
  }

 private:
  std::string dir_, out_, err_;
  pid_t pid_ = -1;
  int exit_code_ = -1;
};

// `curl` fetches an HTTPS path from the loopback port; the body, or none when it fails.
inline std::optional<std::string> https_get(std::uint16_t port, const std::string& path) {
  std::string command = "curl -sk --max-time 10 -H 'tarnivel-code: 0.1.0' https://127.0.0.1:" +
                        std::to_string(port) + path;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string body = read_all(::fileno(pipe));
  if (::pclose(pipe) != 0) return std::nullopt;
  return body;
}

}  // namespace tarnivel::startup_test

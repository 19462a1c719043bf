// A server of 1,000 administrations: how long the built tarnivel-server takes from its
// start until it answers with every administration open, and its resident memory at rest.
//
// The server directory is installed by the server binary itself (install --dev, stopped
// once it serves); the administrations are then created in this process the way
// POST /administrations creates them (the release the binary carries, its shipped rows),
// each in its own directory. The binary is started on it (run) and timed from the start
// until GET /status answers: the server opens every active administration before it
// listens, so an answer means all are open. Then, after a pause with no requests, its
// resident memory (VmRSS) is read, beside that of the same server with no
// administration. Printed: the figures and, per goal, "ratio <name> <value> goal <goal>":
// the start in seconds (goal <= 5) and the resident MiB per idle administration, the
// empty server's resident memory taken off (goal <= 2).
//
// Environment: TARNIVEL_BENCH_ADMINISTRATIONS (default 1000), TARNIVEL_BENCH_TMP
// (scratch, default /var/tmp). Needs curl. Arguments are ignored.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "release/release_document.h"
#include "server/administrations/administrations.h"
#include "server/administrations/open_server.h"
#include "server/http/free_port.h"
#include "server/state/server_state.h"

namespace tarnivel {
namespace {

// Picked at the start, as the tests pick theirs: free, and outside the range the kernel
// hands to outgoing connections, one of which could otherwise hold a fixed port.
std::uint16_t bench_port = 0;

std::string scratch_path;  // removed by fail() too

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "administrations_bench: %s\n", why.c_str());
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

struct Scratch {
  std::string path;
  Scratch() {
    const char* base = std::getenv("TARNIVEL_BENCH_TMP");
    path = std::string(base && *base ? base : "/var/tmp") + "/administrations-bench-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) fail("mkdtemp " + path);
    scratch_path = path;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The server binary beside this benchmark's directory: <build>/bench/x -> <build>/tarnivel-server.
std::string server_binary() {
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  std::filesystem::path server = self.parent_path().parent_path() / "tarnivel-server";
  if (!std::filesystem::exists(server)) fail("no " + server.string() + " (build the target tarnivel-server)");
  return server.string();
}

// The server binary running with `words`, its output in `log`; stopped when dropped.
class ServerProcess {
 public:
  ServerProcess(const std::string& binary, std::vector<std::string> words, const std::string& log) {
    words.insert(words.begin(), binary);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int started = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) fail("cannot start " + binary);
  }
  ~ServerProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = 0;
};

std::string read_text(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether GET /status answers 200 now.
bool status_answers() {
  std::string command = "curl -sk -o /dev/null -w '%{http_code}' --max-time 5 -H 'tarnivel-code: 0.1.0' "
                        "https://127.0.0.1:" + std::to_string(bench_port) + "/status";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) fail("cannot run curl");
  char code[8] = {};
  std::size_t n = std::fread(code, 1, sizeof code - 1, pipe);
  ::pclose(pipe);
  return std::string(code, n) == "200";
}

// Seconds from the start of `server` until /status answers.
double seconds_until_answering(ServerProcess& server, const std::string& log,
                               std::chrono::steady_clock::time_point start) {
  for (;;) {
    if (status_answers()) return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!server.running()) fail("the server stopped:\n" + read_text(log));
    if (std::chrono::steady_clock::now() - start > std::chrono::minutes(5)) fail("no answer in 5 minutes");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The resident memory of `pid` in MiB.
double resident_mib(pid_t pid) {
  std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("VmRSS:");
  if (at == std::string::npos) fail("no VmRSS");
  return std::atof(status.c_str() + at + 6) / 1024.0;
}

struct Measured {
  double start_seconds, resident;
};

Measured measure_run(const std::string& binary, const std::string& dir) {
  const std::string log = dir + "/run.log";
  auto start = std::chrono::steady_clock::now();
  ServerProcess server(binary, {"run", "--dir", dir + "/server", "--port", std::to_string(bench_port)}, log);
  double seconds = seconds_until_answering(server, log, start);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // at rest
  return {seconds, resident_mib(server.pid())};
}

}  // namespace
}  // namespace tarnivel

int main() {
  using namespace tarnivel;
  if (std::system("command -v curl >/dev/null 2>&1") != 0) fail("curl is missing (scripts/setup --bench)");
  const int count = env_number("TARNIVEL_BENCH_ADMINISTRATIONS", 1000);
  const std::string binary = server_binary();
  bench_port = test_ports::free_port();
  if (bench_port == 0) fail("no free port outside the ephemeral range");
  Scratch scratch;
  const std::string& dir = scratch.path;

  {
    const std::string log = dir + "/install.log";
    auto start = std::chrono::steady_clock::now();
    ServerProcess install(binary, {"install", "--dev", "--dir", dir + "/server", "--port", std::to_string(bench_port)},
                          log);
    seconds_until_answering(install, log, start);
  }
  Measured empty = measure_run(binary, dir);

  auto fill_start = std::chrono::steady_clock::now();
  {
    auto release = load_release(std::nullopt, binary);
    if (!release) fail(release.error());
    auto state = open_server(dir + "/server", std::move(*release), false, bench_port);
    if (!state) fail(state.error());
    for (int i = 0; i < count; ++i) {
      auto made = create_administration(**state, "Administration " + std::to_string(i + 1), "nl", {});
      if (!made) fail("administration " + std::to_string(i + 1) + ": " + std::string(made.error().code));
    }
  }
  double fill_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_start).count();

  Measured full = measure_run(binary, dir);
  double per_administration = (full.resident - empty.resident) / count;
  std::printf("a server of %d administrations (made in %.1f s)\n", count, fill_seconds);
  std::printf("  start until answering   empty %6.2f s   with %d: %6.2f s\n", empty.start_seconds, count,
              full.start_seconds);
  std::printf("  resident at rest        empty %6.1f MiB with %d: %6.1f MiB  (%.2f MiB per administration)\n",
              empty.resident, count, full.resident, per_administration);
  std::printf("ratio administrations_start_seconds %.2f goal <=5\n", full.start_seconds);
  std::printf("ratio administrations_mib_each %.2f goal <=2\n", per_administration);
  return 0;
}

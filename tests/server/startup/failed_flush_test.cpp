// A log flush that fails in the real server binary. The failure comes from a library the
// test preloads (failing_flush_shim.c), which makes fdatasync of an administration's log
// segments fail with EIO once the test says so; the binary itself carries no way to
// fail a flush on purpose.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include "logic/core/accessors.h"
#include "platform/service.h"
#include "server/administrations/administration_test_support.h"
#include "server/administrations/administrations.h"
#include "server/http/https_test_support.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::failed_flush_test {
namespace {

using namespace startup_test;

std::int64_t monotonic_nanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Sets environment variables for the child processes started while it lives.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(std::vector<std::pair<std::string, std::string>> values) : values_(std::move(values)) {
    for (const auto& [name, value] : values_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ChildEnvironment() {
    for (const auto& [name, value] : values_) ::unsetenv(name.c_str());
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// A row written over HTTPS after the server has started: its commit's flush fails. The
// answer is an error, a second write meanwhile is refused too, and the process ends with
// the exit code that has the service restart it, seconds after the failure: the watch
// looks every second. (Ten seconds: a loaded machine stops the server later than an idle
// one, and a watch that looked once a minute or never still fails it.) Opened again with
// every write the kernel took (the process ended, the machine did not), the server has the
// row answered as stored and not the one answered as failed: a client that sends the failed
// write again stores it once.
TEST(FailedFlushBinary, EndsTheServerWithSeventyFiveSecondsAfterTheFailure) {
  auto document = read_file(release_file());
  ASSERT_TRUE(document);
  administration_test::Server made(boost::json::parse(*document).as_object());
  const std::uint64_t admin = made.account("admin@example.nl", true);
  auto shop = create_administration(*made.state, "Shop", "nl", {admin});
  ASSERT_TRUE(shop) << render_error_body(shop.error());
  // No scheduled backup writes to the administration's log meanwhile.
  Value off;
  {
    ReadTransaction reader = begin_read(*shop->engine, TransactionContext{});
    off = enum_value(reader.table_by_name("settings")->table, "backup_schedule", "off");
  }
  change_cells(*shop->engine, "settings", 1, {{"backup_path", Value{}}, {"backup_schedule", std::move(off)}});
  const std::string token = made.session(admin).substr(std::string("Bearer ").size());
  shop->engine.reset();
  made.state.reset();

  const std::string base = make_test_dir("failed-flush");
  const std::string failing = join_path(base, "failing");
  const std::string failed_at = join_path(base, "failed-at");
  const std::string shim = std::string(TARNIVEL_BINARY_DIR) + "/libtarnivel_failing_flush.so";
  ASSERT_TRUE(path_exists(shim)) << shim;
  const std::uint16_t port = free_port();
  std::optional<ServerProcess> server;
  {
    // A sanitizer build's runtime would otherwise insist on coming first.
    ChildEnvironment env({{"LD_PRELOAD", shim},
                          {"TARNIVEL_FLUSH_FAILS_ONCE", failing},
                          {"TARNIVEL_FLUSH_FAILED_AT", failed_at},
                          {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    server.emplace(std::vector<std::string>{"run", "--dir", made.dir, "--port", std::to_string(port)});
  }
  ASSERT_TRUE(server->wait_for_output("serving ")) << server->out() << server->err();
  const https_test::Reply stored = https_test::post(port, "/a/1/rows/relation", R"({"row": {"name": "Stored"}})", token);
  ASSERT_EQ(stored.status, 201) << stored.body;

  ASSERT_TRUE(write_file_durably(failing, ""));
  const https_test::Reply lost = https_test::post(port, "/a/1/rows/relation", R"({"row": {"name": "Lost"}})", token);
  EXPECT_GE(lost.status, 500) << lost.body;
  const https_test::Reply after = https_test::post(port, "/a/1/rows/relation", R"({"row": {"name": "After"}})", token);
  EXPECT_NE(after.status, 201) << after.body;

  std::int64_t ended = 0;
  for (int i = 0; i < 6000 && !ended; ++i) {
    if (server->exited()) ended = monotonic_nanos();
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(ended, 0) << "still running 30 s after the failure\n" << server->out() << server->err();
  EXPECT_EQ(server->stop(), kStoppedExitCode) << server->err();
  const auto failed_text = read_file(failed_at);
  ASSERT_TRUE(failed_text) << "no flush failed\n" << server->err();
  const std::int64_t failed = std::stoll(*failed_text);
  EXPECT_LT(ended - failed, 10'000'000'000) << "ended " << (ended - failed) / 1'000'000 << " ms after the failure";
  std::printf("ended %lld ms after the failure\n", static_cast<long long>((ended - failed) / 1'000'000));
  EXPECT_NE(server->err().find("administration 1 takes no more writes (the log could not be flushed (Input/output "
                               "error)); the server ends so that it is opened again\n"),
            std::string::npos)
      << server->err();

  made.open(boost::json::parse(*document).as_object());
  std::shared_ptr<Engine> reopened = made.state->administrations.find(1);
  ASSERT_TRUE(reopened);
  std::set<std::string> names;
  {
    ReadTransaction reader = begin_read(*reopened, TransactionContext{});
    std::optional<FoundTable> relations = reader.table_by_name("relation");
    ASSERT_TRUE(relations);
    const std::optional<std::size_t> name_at = visible_column_position(relations->table, "name");
    ASSERT_TRUE(name_at);
    for (const Row& row : reader.rows_of_table(relations->number))
      if (const auto* name = row.values[*name_at].get_if<Value::Text>()) names.insert(name->text);
  }
  EXPECT_TRUE(names.contains("Stored"));
  EXPECT_FALSE(names.contains("Lost")) << "a write answered as failed is there after a restart";
  EXPECT_FALSE(names.contains("After"));
}

}  // namespace
}  // namespace tarnivel::failed_flush_test

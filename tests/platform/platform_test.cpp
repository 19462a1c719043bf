#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/child_process.h"
#include "platform/dir_lock.h"
#include "platform/environment.h"
#include "platform/private_file.h"
#include "platform/service.h"
#include "platform/test_dir.h"

namespace tarnivel::platform_test {
namespace {

TEST(DirectoryLock, SecondHolderIsRefusedUntilTheFirstGoes) {
  std::string dir = make_test_dir("lock");
  auto first = DirectoryLock::acquire(dir);
  ASSERT_TRUE(first);
  auto second = DirectoryLock::acquire(dir);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().first, LockFailure::Held);
  *first = DirectoryLock();
  EXPECT_TRUE(DirectoryLock::acquire(dir));
  auto missing = DirectoryLock::acquire(dir + "/no/such");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().first, LockFailure::Io);
}

TEST(PrivateFile, IsOwnerOnlyAndReplacesTheOld) {
  std::string dir = make_test_dir("key");
  std::string p = join_path(dir, "secret.key");
  ASSERT_TRUE(write_file_durably(p, "old"));
  ASSERT_TRUE(write_private_file(p, std::string(32, 'k')));
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(p).value(), std::string(32, 'k'));
  EXPECT_FALSE(write_private_file(dir + "/no/such/key", "x"));
}

TEST(Environment, DefaultDirectoryFollowsProgramData) {
  const char* old = std::getenv("ProgramData");
  std::string saved = old ? old : "";
  ::setenv("ProgramData", "/srv/data", 1);
  EXPECT_EQ(default_server_directory(), "/srv/data/Tarnivel");
  ::unsetenv("ProgramData");
  EXPECT_EQ(default_server_directory(), "/var/lib/tarnivel");
  if (old) ::setenv("ProgramData", saved.c_str(), 1);
}

TEST(ChildProcess, RendersRunsAndReportsFailures) {
  EXPECT_EQ(render_command({"sc", {"create", "a \"b\"", "c\\d"}}), R"("sc" "create" "a \"b\"" "c\\d")");
  EXPECT_TRUE(run_command({"true", {}}));
  auto failed = run_command({"sh", {"-c", "echo out; echo err >&2; exit 3"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "\"sh\" \"-c\" \"echo out; echo err >&2; exit 3\": out\nerr\n");
  auto missing = run_command({"/no/such/program", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "\"/no/such/program\": No such file or directory");
  EXPECT_EQ(to_valid_utf8("a\xff" "b\xc3\xa9"), "a\xef\xbf\xbd" "b\xc3\xa9");
}

TEST(Service, InstallWritesTheUnitAndRunsTheManager) {
  std::string dir = make_test_dir("svc");
  std::vector<std::string> ran;
  ServiceManager manager;
  manager.unit_directory = dir;
  manager.run = [&](const Command& c) -> std::expected<void, std::string> {
    ran.push_back(render_command(c));
    return {};
  };
  auto msg = install_service(manager, "/opt/tarnivel server/tarnivel-server",
                             {"run", "--dir", "/var/lib/tarnivel", "--port", "4730"});
  ASSERT_TRUE(msg) << msg.error();
  EXPECT_EQ(ran, (std::vector<std::string>{R"("systemctl" "daemon-reload")",
                                          R"("systemctl" "enable" "--now" "tarnivel")"}));
  auto unit = read_file(join_path(dir, "tarnivel.service")).value();
  EXPECT_NE(unit.find("ExecStart=\"/opt/tarnivel server/tarnivel-server\" run --dir /var/lib/tarnivel "
                      "--port 4730 --service\n"),
            std::string::npos)
      << unit;

  manager.run = [](const Command& c) -> std::expected<void, std::string> {
    return std::unexpected(render_command(c) + ": failed");
  };
  auto refused = install_service(manager, "/x", {"run"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "\"systemctl\" \"daemon-reload\": failed");
}

}  // namespace
}  // namespace tarnivel

// The scratch root a test process makes for itself when no caller names one: removed
// once its tests pass, kept and named when one fails. A test binary run by hand made its
// directories straight under /tmp and never removed them (1.6 GB a run of the suite).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/test_dir.h"

extern char** environ;

namespace tarnivel::test_dir_test {
namespace {

// Run as it stands, and by the case below in a child of this binary: its directory goes
// under the process's root; asked to, it fails after making it.
TEST(TestDirChild, MakesItsDirectoryUnderTheRoot) {
  const std::string dir = make_test_dir("child");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(std::filesystem::path(dir).parent_path(), std::filesystem::path(test_root()));
  std::ofstream(dir + "/kept") << "bytes";
  if (const char* role = std::getenv("TARNIVEL_TEST_DIR_CHILD"); role != nullptr && std::string_view(role) == "fail")
    ADD_FAILURE() << "failing as asked";
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TestDir, AProcessRootIsRemovedOnlyWhenItsTestsPass) {
  const ScratchDir scratch;
  struct Case {
    const char* role;
    int status;
    bool kept;
  };
  for (const Case& c : {Case{"pass", 0, false}, Case{"fail", 1, true}}) {
    SCOPED_TRACE(c.role);
    const std::string tmp = scratch / c.role;
    std::filesystem::create_directories(tmp);
    // The caller's environment without a root of its own, as a test run by hand has it.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("TARNIVEL_TEST_TMP=") || entry.starts_with("TMPDIR=") ||
          entry.starts_with("TARNIVEL_TEST_DIR_CHILD=") || entry.starts_with("GTEST_"))
        continue;
      env.emplace_back(entry);
    }
    env.push_back("TMPDIR=" + tmp);
    env.push_back(std::string("TARNIVEL_TEST_DIR_CHILD=") + c.role);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=TestDirChild.*";
    std::vector<char*> argv{const_cast<char*>(self.c_str()), filter.data(), nullptr};
    const std::string err = scratch / (std::string(c.role) + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);

    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) left.push_back(entry.path());
    if (!c.kept) {
      EXPECT_TRUE(left.empty()) << left.front();
      continue;
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.front().filename().string().starts_with("tarnivel-tests-"));
    EXPECT_EQ(std::filesystem::status(left.front()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                  std::filesystem::perms::others_exec);
    std::vector<std::filesystem::path> inside;
    for (const auto& entry : std::filesystem::directory_iterator(left.front())) inside.push_back(entry.path());
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(read_all((inside.front() / "kept").string()), "bytes");
    EXPECT_NE(read_all(err).find("the failed tests' files: " + left.front().string()), std::string::npos)
        << read_all(err);
  }
}

}  // namespace
}  // namespace tarnivel::test_dir_test

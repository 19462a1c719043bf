#include <gtest/gtest.h>

#include "server/startup/command_line.h"
#include "server/startup/dispatch_command.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::dispatch_command_test {
namespace {

using startup_test::run_binary;

// The command line through the real binary: every refusal is one line on the standard
// error stream and exit code 1, and nothing is written before parsing succeeded.
TEST(DispatchCommandBinary, RefusalsPrintOneLineAndExitOne) {
  const std::string dir = make_test_dir("cli");
  const std::string untouched = join_path(dir, "untouched");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string usage = usage_text() + "\n";
  const Case cases[] = {
      {{}, usage},
      {{"run", "--port", "70000", "--dir", untouched}, "--port: a number\n"},
      {{"run", "--dir", untouched, "--port"}, "--port needs a value\n"},
      {{"run", "--dir", untouched, "--port", "-1"}, "--port: a number\n"},
      {{"frobnicate", "--port", "x", "--dir", untouched}, "--port: a number\n"},
      {{"frobnicate", "--dir", untouched}, usage},
      {{"Run", "--dir", untouched}, usage},
      {{"restore", "--unknown", "b", "--dir", untouched}, usage},
      {{"restore", "--dir", untouched}, usage},
      {{"run", "--dir", untouched, "--mcp", "all"}, "--mcp: off, local or any\n"},
      {{"run", "--dir", untouched, "--domain", "localhost"}, "--domain: not a DomainName\n"},
      {{"run", "--dir", untouched, "--service"}, "--service is for the system service manager alone\n"},
      {{"recover", "--dir", untouched, "--release", join_path(dir, "absent.json")},
       join_path(dir, "absent.json") + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    auto r = run_binary(c.args);
    EXPECT_EQ(r.exit_code, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
  }
  // Only the last case, which parsed, may have made the directory and its lock.
  auto names = list_directory(untouched);
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, std::vector<std::string>{"lock"});
}

TEST(DispatchCommand, DomainCheckFoldsAndRefuses) {
  EXPECT_EQ(check_domain_option("Example.NL"), "example.nl");
  EXPECT_FALSE(check_domain_option("localhost"));
}

}  // namespace
}  // namespace tarnivel

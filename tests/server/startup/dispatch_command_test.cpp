#include <gtest/gtest.h>

#include "server/startup/command_line.h"
#include "server/startup/dispatch_command.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::dispatch_command_test {
namespace {

using startup_test::run_binary;

// The command line through the real binary: every refusal is its line(s) on the standard
// error stream and exit code 1, and a command that fails on a directory that is not
// installed leaves nothing behind: neither the directory nor a lock in it.
TEST(DispatchCommandBinary, RefusalsExitOneAndLeaveNothingBehind) {
  const std::string dir = make_test_dir("cli");
  const std::string untouched = join_path(dir, "untouched");
  const std::string deeper = join_path(untouched, "a/b");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string usage = usage_text() + "\n";
  const std::string not_installed = untouched + " is not installed here: run install first\n";
  const Case cases[] = {
      {{}, usage},
      {{"run", "--port", "70000", "--dir", untouched}, "--port: a number\n"},
      {{"run", "--dir", untouched, "--port"}, "--port needs a value\n"},
      {{"run", "--dir", untouched, "--port", "-1"}, "--port: a number\n"},
      {{"frobnicate", "--port", "x", "--dir", untouched}, "--port: a number\n"},
      {{"frobnicate", "--dir", untouched}, usage},
      {{"Run", "--dir", untouched}, usage},
      {{"restore", "--dir", untouched}, usage},
      {{"run", "--dir", untouched, "--mcp", "all"}, "--mcp: off, local or any\n"},
      {{"run", "--dir", untouched, "--domain", "localhost"}, "--domain: not a DomainName\n"},
      {{"run", "--dir", untouched, "--service"}, "--service is for the system service manager alone\n"},
      // A mistyped option never lets the command act on its defaults.
      {{"run", "--dri", untouched}, "unknown option --dri\n" + usage},
      {{"install", "--dev", "--dir", untouched, "--prot", "4800"}, "unknown option --prot\n" + usage},
      {{"restore", "--unknown", "b", "--dir", untouched}, "unknown option --unknown\n" + usage},
      {{"verify", "--dir", untouched, "--"}, "unknown option --\n" + usage},
      {{"backup", "--dir=" + untouched}, "unknown option --dir=" + untouched + "\n" + usage},
      // Commands on a directory that was never installed.
      {{"run", "--dir", untouched}, not_installed},
      {{"run", "--dir", untouched, "--dev"}, not_installed},
      {{"recover", "--dir", untouched, "--release", join_path(dir, "absent.json")}, not_installed},
      {{"backup", "--dir", untouched}, not_installed},
      {{"rechain", "--dir", untouched}, not_installed},
      {{"restore", join_path(dir, "no-backup"), "--dir", deeper},
       join_path(dir, "no-backup") + ": No such file or directory\n"},
      {{"restore", join_path(dir, "no-backup"), "--dir", deeper, "--release", join_path(dir, "absent.json")},
       join_path(dir, "absent.json") + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    auto r = run_binary(c.args);
    EXPECT_EQ(r.exit_code, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    EXPECT_FALSE(path_exists(untouched)) << testing::PrintToString(c.args);
  }
}

// --help and -h print the usage on the standard output and end with exit code 0, before
// any directory is looked at; the command word and other options do not matter.
TEST(DispatchCommandBinary, HelpPrintsTheUsageAndTouchesNothing) {
  const std::string dir = make_test_dir("help");
  const std::string untouched = join_path(dir, "untouched");
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"-h"},
      {"install", "--help"},
      {"install", "--dir", untouched, "-h"},
      {"run", "--help", "--dir", untouched},
      {"restore", "--help"},
      {"verify", "--dir", untouched, "--help"},
      {"frobnicate", "--help"},
  };
  for (const auto& args : cases) {
    auto r = run_binary(args);
    EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(args);
    EXPECT_EQ(r.out, usage_text() + "\n") << testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << testing::PrintToString(args);
    EXPECT_FALSE(path_exists(untouched)) << testing::PrintToString(args);
  }
}

TEST(DispatchCommand, DomainCheckFoldsAndRefuses) {
  EXPECT_EQ(check_domain_option("Example.NL"), "example.nl");
  EXPECT_FALSE(check_domain_option("localhost"));
}

}  // namespace
}  // namespace tarnivel

#include <gtest/gtest.h>

#include <regex>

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
  // An empty directory named where --dir was meant.
  const std::string existing = join_path(dir, "existing");
  ASSERT_TRUE(make_directories(existing));
  const std::string meant_dir = "unexpected argument " + existing + "; did you mean --dir " + existing + "?\n" + usage;
  const std::string no_server = deeper + " holds no installed server, and a backup does not carry the server's key "
                                         "or certificate: run install --dir " + deeper +
                                " first (or copy the old server directory there whole), stop the server, then "
                                "restore the backup into it\n";
  // A file where a directory is meant, a directory where a file is.
  const std::string plain_file = join_path(dir, "plain-file");
  ASSERT_TRUE(write_file_durably(plain_file, "x"));
  const std::string absent = join_path(dir, "absent.json");
  auto refusal = [&usage](const std::string& reason) { return reason + "\n" + usage; };
  const Case cases[] = {
      {{}, refusal("a command is needed")},
      {{"run", "--port", "70000", "--dir", untouched}, refusal("--port: a number")},
      {{"run", "--dir", untouched, "--port"}, refusal("--port needs a value")},
      {{"run", "--dir", untouched, "--port", "-1"}, refusal("--port: a number")},
      {{"frobnicate", "--port", "x", "--dir", untouched}, refusal("--port: a number")},
      {{"frobnicate", "--dir", untouched}, refusal("unknown command frobnicate")},
      {{"Run", "--dir", untouched}, refusal("unknown command Run")},
      {{"restore", "--dir", untouched}, refusal("restore needs the <backup> to put back")},
      {{"run", "--dir", untouched, "--mcp", "all"}, refusal("--mcp: off, local or any")},
      {{"run", "--dir", untouched, "--domain", "localhost"}, refusal("--domain: not a DomainName")},
      {{"run", "--dir", untouched, "--service"}, "--service is for the system service manager alone\n"},
      // An empty value never stands for the working directory, nor for any other path.
      {{"install", "--dev", "--dir", untouched, "--dir", ""}, refusal("--dir: an empty value")},
      {{"verify", "--dir", ""}, refusal("--dir: an empty value")},
      {{"run", "--dir", untouched, "--release", ""}, refusal("--release: an empty value")},
      {{"install", "--dev", "--dir", untouched, "--seed", ""}, refusal("--seed: an empty value")},
      {{"run", "--dir", untouched, "--mcp-origin", ""}, refusal("--mcp-origin: an empty value")},
      {{"install", "--dev", "--dir", untouched, "--acme", ""}, refusal("--acme: an empty value")},
      {{"run", "--dir", untouched, "--domain", ""}, refusal("--domain: an empty value")},
      {{"restore", "", "--dir", untouched}, refusal("an empty argument names nothing")},
      // A path that names nothing the command can use.
      {{"install", "--dev", "--dir", plain_file}, refusal("--dir: " + plain_file + " is not a directory")},
      {{"verify", "--dir", plain_file}, refusal("--dir: " + plain_file + " is not a directory")},
      {{"install", "--dev", "--dir", untouched, "--seed", absent}, refusal("--seed: " + absent + " is not a file")},
      {{"install", "--dev", "--dir", untouched, "--release", existing},
       refusal("--release: " + existing + " is not a file")},
      {{"--version", "--release", absent}, refusal("--release: " + absent + " is not a file")},
      {{"--version", "--dir", untouched}, refusal("unknown option --dir for --version")},
      // A mistyped option never lets the command act on its defaults.
      {{"run", "--dri", untouched}, "unknown option --dri\n" + usage},
      {{"install", "--dev", "--dir", untouched, "--prot", "4800"}, "unknown option --prot\n" + usage},
      {{"restore", "--unknown", "b", "--dir", untouched}, "unknown option --unknown\n" + usage},
      {{"verify", "--dir", untouched, "--"}, "unknown option --\n" + usage},
      {{"backup", "--dir=" + untouched}, "unknown option --dir=" + untouched + "\n" + usage},
      // A single-dash word, an option the command does not list, a word it does not take.
      {{"install", "--dev", "-dir", untouched}, "unknown option -dir\n" + usage},
      {{"install", "--dev", "--dir", untouched, "-help"}, "unknown option -help\n" + usage},
      {{"install", "--dev", "--dir", untouched, "--service"}, "unknown option --service for install\n" + usage},
      {{"verify", "--dir", untouched, "--port", "4800"}, "unknown option --port for verify\n" + usage},
      {{"backup", "--dir", untouched, "--port", "4800"}, "unknown option --port for backup\n" + usage},
      {{"run", "--dir", untouched, "extra"}, "unexpected argument extra\n" + usage},
      {{"install", "--dev", existing}, meant_dir},
      {{"run", existing}, meant_dir},
      {{"recover", existing}, meant_dir},
      {{"verify", existing}, meant_dir},
      {{"rechain", existing}, meant_dir},
      {{"backup", existing}, meant_dir},
      {{"restore", join_path(dir, "no-backup"), existing}, meant_dir},
      // Commands on a directory that was never installed, each saying so alike.
      {{"run", "--dir", untouched}, not_installed},
      {{"run", "--dir", untouched, "--dev"}, not_installed},
      {{"recover", "--dir", untouched}, not_installed},
      {{"verify", "--dir", untouched}, not_installed},
      {{"backup", "--dir", untouched}, not_installed},
      {{"rechain", "--dir", untouched}, not_installed},
      // A backup holds no server key: restore onto a directory without a server is refused.
      {{"restore", join_path(dir, "no-backup"), "--dir", deeper}, no_server},
  };
  for (const Case& c : cases) {
    auto r = run_binary(c.args);
    EXPECT_EQ(r.exit_code, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    EXPECT_FALSE(path_exists(untouched)) << testing::PrintToString(c.args);
    EXPECT_EQ(list_directory(existing).value_or(std::vector<std::string>{"?"}), std::vector<std::string>{})
        << testing::PrintToString(c.args);
    EXPECT_EQ(read_file(plain_file).value_or(""), "x") << testing::PrintToString(c.args);
  }
}

// --version names the release the binary carries (or --release's) and the code's version.
TEST(DispatchCommandBinary, VersionNamesTheReleaseAndTheCode) {
  auto r = run_binary({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("release tarnivel [0-9]+\\.[0-9]+, code [0-9.]+\n"))) << r.out;
  EXPECT_EQ(r.err, "");
}

// A server database whose key was not copied with it: every command that needs the key
// says how to go on, since install would call the directory installed already.
TEST(DispatchCommandBinary, AServerDatabaseWithoutItsKeyIsNamed) {
  const std::string dir = make_test_dir("keyless");
  ASSERT_TRUE(make_directories(join_path(dir, "server")));
  const std::string err = dir + " holds a server database but no secret.key: copy the old server directory's "
                                "secret.key and tls/ there, or move " + join_path(dir, "server") +
                          " away and run install\n";
  for (const char* command : {"run", "recover", "backup", "rechain"}) {
    auto r = run_binary({command, "--dir", dir});
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_EQ(r.err, err) << command;
  }
  EXPECT_EQ(list_directory(dir).value_or(std::vector<std::string>{}), std::vector<std::string>{"server"});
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

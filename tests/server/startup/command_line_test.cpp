/*
 * Feeds word lists straight to parse_command_line and checks either the complete refusal text or
 * the fields of the parsed command. Both paths go through one local helper, which passes in a
 * small domain check so that the expected results for --domain are settled here. The tests share
 * no mutable state and can run in any order. Only the directory hint test relies on something
 * outside the words, a directory that exists on disk.
 */
#include <gtest/gtest.h>

#include "server/startup/command_line.h"

namespace tarnivel::command_line_test {
namespace {

// Returns the lowered name, so a caller can tell whether the parser keeps the check's result or
// the raw word: "Example.NL" must come out as "example.nl". A word without a dot, such as
// "localhost", fails with text that the parser puts after "--domain: ".
std::expected<std::string, std::string> fake_domain_check(const std::string& v) {
  std::string lower;
  // Adding 32 maps 'A' to 'Z' (65 to 90) onto 'a' to 'z' (97 to 122); other characters pass
  // unchanged, whatever the locale.
  for (char c : v) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (lower.find('.') == std::string::npos) return std::unexpected(std::string("not a DomainName"));
  return lower;
}

// The words start at the command, with no program name in front.
std::expected<ParsedCommand, std::string> parse(std::vector<std::string> words) {
  return parse_command_line(words, fake_domain_check);
}

// Several cases hold two mistakes and so fix which one is reported. A bad option value wins over
// an unknown command ("nonsense --port x"), and a bad option wins over a --help that follows it.
TEST(CommandLine, Refusals) {
  struct Case { std::vector<std::string> words; std::string error; };
  const std::string& usage = usage_text();
  // For --port, 70000 is above the 16-bit limit of 65535 and 0 is refused too. A lone "+" has no
  // digits, though "+80" is accepted in the Options test. A missing value and an empty one have
  // different messages.
  Case cases[] = {
      {{}, "a command is needed\n" + usage},
      {{"Run"}, "unknown command Run\n" + usage},
      {{"start"}, "unknown command start\n" + usage},
      {{"run", "--port"}, "--port needs a value\n" + usage},
      {{"run", "--port", "70000"}, "--port: a number\n" + usage},
      {{"run", "--port", "-1"}, "--port: a number\n" + usage},
      {{"run", "--port", ""}, "--port: an empty value\n" + usage},
      {{"run", "--port", "+"}, "--port: a number\n" + usage},
      {{"run", "--port", "8a0"}, "--port: a number\n" + usage},
      {{"run", "--port", "0"}, "--port: a number\n" + usage},
      {{"nonsense", "--port", "x"}, "--port: a number\n" + usage},
      {{"run", "--mcp", "all"}, "--mcp: off, local or any\n" + usage},
      {{"run", "--domain", "localhost"}, "--domain: not a DomainName\n" + usage},
      {{"restore"}, "restore needs the <backup> to put back\n" + usage},
      {{"restore", "--unknown", "a"}, "unknown option --unknown\n" + usage},
      {{"run", "--dir"}, "--dir needs a value\n" + usage},
      {{"run", "--dri", "./data"}, "unknown option --dri\n" + usage},
      {{"run", "--DEV"}, "unknown option --DEV\n" + usage},
      {{"run", "--port=80"}, "unknown option --port=80\n" + usage},
      {{"verify", "--"}, "unknown option --\n" + usage},
      {{"run", "--dri", "x", "--help"}, "unknown option --dri\n" + usage},
      {{"run", "--port", "x", "--help"}, "--port: a number\n" + usage},
      // Each command takes the words its usage line lists and no others.
      {{"install", "--dev", "-dir", "x"}, "unknown option -dir\n" + usage},
      {{"install", "--dev", "-help"}, "unknown option -help\n" + usage},
      {{"restore", "-x"}, "unknown option -x\n" + usage},
      {{"install", "--service"}, "unknown option --service for install\n" + usage},
      {{"verify", "--port", "4800"}, "unknown option --port for verify\n" + usage},
      {{"rechain", "--release", "r.json"}, "unknown option --release for rechain\n" + usage},
      {{"backup", "--dev"}, "unknown option --dev for backup\n" + usage},
      {{"recover", "--seed", "s.json"}, "unknown option --seed for recover\n" + usage},
      {{"restore", "b", "--port", "1"}, "unknown option --port for restore\n" + usage},
      {{"verify", "plain"}, "unexpected argument plain\n" + usage},
      {{"run", "--dir", "a", "b"}, "unexpected argument b\n" + usage},
      {{"restore", "a", "b"}, "unexpected argument b\n" + usage},
      {{"run", "--owner-backups", "relative/dir"}, "--owner-backups: an absolute path\n" + usage},
      {{"run", "--owner-backups", ""}, "--owner-backups: an empty value\n" + usage},
      {{"install", "--owner-backups", "/srv/a\nb"}, "--owner-backups: an absolute path\n" + usage},
      // An empty value names nothing: never the working directory.
      {{"run", "--dir", ""}, "--dir: an empty value\n" + usage},
      {{"install", "--dir", "x", "--dir", ""}, "--dir: an empty value\n" + usage},
      {{"run", "--seed", ""}, "--seed: an empty value\n" + usage},
      {{"--version", "--dev"}, "unknown option --dev for --version\n" + usage},
      {{"verify", "--owner-backups", "/srv/b"}, "unknown option --owner-backups for verify\n" + usage},
  };
  for (const auto& c : cases) {
    auto r = parse(c.words);
    // Stops at the first accepted line, because error() may not be read from a result that holds a
    // value.
    ASSERT_FALSE(r) << testing::PrintToString(c.words);
    EXPECT_EQ(r.error(), c.error) << testing::PrintToString(c.words);
  }
}

// --help or -h as an option, or as the command word, asks for the usage alone; a value
// option still takes the next word whatever it is, so "--release --help" names a file.
TEST(CommandLine, Help) {
  // An unknown command word does not stand in the way of help: "frobnicate --help" succeeds.
  const std::vector<std::vector<std::string>> asks = {
      {"--help"}, {"-h"}, {"install", "--help"}, {"run", "--dir", "x", "-h"}, {"frobnicate", "--help"}};
  for (const auto& words : asks) {
    auto r = parse(words);
    ASSERT_TRUE(r) << testing::PrintToString(words) << r.error();
    EXPECT_EQ(r->command, CommandWord::Help) << testing::PrintToString(words);
  }
  auto named = parse({"run", "--release", "--help"});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->command, CommandWord::Run);
  EXPECT_EQ(named->options.release, "--help");
  // A lone "-" counts as a positional, while "-x" is refused as an unknown option.
  auto positional = parse({"restore", "-"});
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->options.positionals, std::vector<std::string>{"-"});
}

// A positional word that names a directory was most likely meant as --dir.
TEST(CommandLine, APositionalDirectoryIsRefusedWithAHint) {
  const std::string dir = ::testing::TempDir();
  // restore is left out because it takes a positional of its own.
  for (const char* command : {"install", "run", "recover", "verify", "rechain", "backup"}) {
    auto r = parse({command, dir});
    ASSERT_FALSE(r) << command;
    EXPECT_EQ(r.error(), "unexpected argument " + dir + "; did you mean --dir " + dir + "?\n" + usage_text())
        << command;
  }
}

TEST(CommandLine, Options) {
  // A repeated --dir keeps the last value, while --mcp-origin collects each one in order.
  // "--release" takes "--dev" as its value, so the dev flag must stay false.
  auto r = parse({"run", "--port", "+80", "--dir", "a", "--dir", "b", "--mcp-origin", "x", "--mcp-origin", "y",
                  "--release", "--dev", "--domain", "Example.NL", "--mcp", "local"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->command, CommandWord::Run);
  EXPECT_EQ(r->options.port, 80);
  EXPECT_EQ(r->options.dir, "b");
  EXPECT_EQ(r->options.mcp_origins, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(r->options.release, "--dev");
  EXPECT_FALSE(r->options.dev);
  EXPECT_EQ(r->options.domain, "example.nl");
  EXPECT_TRUE(r->options.positionals.empty());
  EXPECT_TRUE(r->options.port_given);
  // The order is that of exposure_arguments, not of the command line: --mcp was typed last yet
  // comes first. The port, directory and release are not passed on.
  EXPECT_EQ(exposure_arguments(r->options),
            (std::vector<std::string>{"--mcp", "local", "--mcp-origin", "x", "--mcp-origin", "y", "--domain",
                                      "example.nl"}));

  // The positional may stand before the options.
  auto restore = parse({"restore", "backups/1", "--release", "r.json", "--dir", "d"});
  ASSERT_TRUE(restore);
  EXPECT_EQ(restore->command, CommandWord::Restore);
  EXPECT_EQ(restore->options.positionals, std::vector<std::string>{"backups/1"});

  // recover takes --port, which verify and restore refuse.
  auto recover = parse({"recover", "--port", "4800", "--dir", "d"});
  ASSERT_TRUE(recover) << recover.error();
  EXPECT_EQ(recover->options.port, 4800);

  auto service = parse({"run", "--service", "--dir", "d"});
  ASSERT_TRUE(service) << service.error();
  EXPECT_TRUE(service->options.service);

  // The operator's folder for owners' backups goes to the service's run as it was given.
  auto owners = parse({"install", "--owner-backups", "/srv/backups", "--dir", "d"});
  ASSERT_TRUE(owners) << owners.error();
  EXPECT_EQ(owners->options.owner_backups, "/srv/backups");
  // With --mcp not given, no "--mcp off" pair is written out.
  EXPECT_EQ(exposure_arguments(owners->options), (std::vector<std::string>{"--owner-backups", "/srv/backups"}));

  // port_given tells the default 4730 apart from the same number typed by the operator.
  auto verify = parse({"verify", "--dir", "d"});
  ASSERT_TRUE(verify);
  EXPECT_EQ(verify->options.port, 4730);
  EXPECT_FALSE(verify->options.port_given);
  EXPECT_EQ(verify->options.mcp, McpExposure::Off);
}

}  // namespace
}  // namespace tarnivel

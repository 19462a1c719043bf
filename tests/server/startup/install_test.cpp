#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "platform/environment.h"
#include "server/startup/install.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::install_test {
namespace {

using namespace startup_test;

unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// install without --dev, with the service manager replaced by a recorder: the directory is
// prepared, the unit file names the run with the service's options and the manager is
// asked to reload and to enable and start the service.
TEST(Install, WritesTheUnitAndStartsTheService) {
  const std::string base = make_test_dir("install");
  const std::string units = join_path(base, "units");
  ASSERT_TRUE(make_directories(units));
  std::vector<std::string> commands;
  ServiceManager manager;
  manager.unit_directory = units;
  manager.run = [&commands](const Command& command) -> std::expected<void, std::string> {
    commands.push_back(render_command(command));
    return {};
  };

  ServerOptions options;
  options.dir = join_path(base, "my data/./srv/../srv");  // a blank, and not yet canonical
  options.port = 4731;
  options.release = release_file();
  options.seed = "never-written.json";
  options.mcp = McpExposure::Local;
  options.mcp_origins = {"https://assistant.example"};
  options.domain = "books.example.nl";

  testing::internal::CaptureStdout();
  auto done = install(options, manager);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << done.error();

  const std::string dir = join_path(base, "my data/srv");
  const std::regex printed(
      "Pairing code for the administrator: [23456789CFGHJMPQRVWX]{4}-[23456789CFGHJMPQRVWX]{4}\n"
      "  at https://[^\n]+:4731, good for ten minutes and three attempts\\.\n"
      "the key files are readable by root, the service's account alone\n"
      "registered and started the system service tarnivel, which runs as root\n");
  EXPECT_TRUE(std::regex_match(out, printed)) << out;

  const std::vector<std::string> words{"run", "--dir", dir, "--port", "4731", "--release", plain_path(release_file()),
                                       "--mcp", "local", "--mcp-origin", "https://assistant.example",
                                       "--domain", "books.example.nl"};
  EXPECT_EQ(service_words(options), words);
  auto unit = read_file(join_path(units, "tarnivel.service"));
  ASSERT_TRUE(unit) << unit.error();
  EXPECT_EQ(*unit, service_unit_text(*executable_path(), words));
  EXPECT_NE(unit->find("--dir \"" + dir + "\" --port 4731"), std::string::npos) << *unit;
  EXPECT_EQ(unit->find("--seed"), std::string::npos);
  EXPECT_EQ(unit->find("--dev"), std::string::npos);
  EXPECT_EQ(commands, (std::vector<std::string>{R"("systemctl" "daemon-reload")",
                                                R"("systemctl" "enable" "--now" "tarnivel")"}));

  auto key = read_file(join_path(dir, "secret.key"));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(mode_of(join_path(dir, "secret.key")), 0600u);
  EXPECT_EQ(mode_of(join_path(dir, "tls/key.pem")), 0600u);
  EXPECT_TRUE(path_exists(join_path(dir, "administrations")));

  // A second install changes nothing and points to recover.
  testing::internal::CaptureStdout();
  auto second = install(options, manager);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), options.dir +
                                " is installed already; to enrol a new administrator, stop the service and run recover");
  EXPECT_EQ(commands.size(), 2u);
  EXPECT_EQ(read_file(join_path(dir, "secret.key")), key);
}

TEST(Install, AServiceManagerFailureIsTheCommandsText) {
  const std::string base = make_test_dir("install");
  ServiceManager manager;
  manager.unit_directory = base;
  manager.run = [](const Command& command) -> std::expected<void, std::string> {
    return std::unexpected(render_command(command) + ": Failed to connect to bus");
  };
  ServerOptions options;
  options.dir = join_path(base, "srv");
  options.release = release_file();
  testing::internal::CaptureStdout();
  auto done = install(options, manager);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), R"("systemctl" "daemon-reload": Failed to connect to bus)");
}

}  // namespace
}  // namespace tarnivel

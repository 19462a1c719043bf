/*
 * Checks how a server start turns an installed directory into a running state, and what it refuses
 * or reports on the way. The tests that look at administrations register them through a first
 * state, which is let go at the end of its block, then change the disk by hand and open the
 * directory again. Faults of the server itself, in the key, the certificate or the release's
 * tables, come back as the error of open_server. Faults of one administration, and a role without
 * rights, only put a line on the standard error stream, so those tests capture it around the open.
 */
#include <gtest/gtest.h>

#include "crypto/digests.h"
#include "server/administrations/open_server.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::open_server_test {
namespace {

using namespace startup_test;

TEST(OpenServer, RefusesDirectoriesThatAreNotInstalled) {
  const std::string base = make_test_dir("open");
  // A path that does not exist must be refused without being created: a mistyped directory would
  // otherwise turn into an empty server.
  const std::string absent = join_path(base, "absent");
  auto missing = open_server(absent, test_release(), false, 4730);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), absent + " is not installed here: run install first");
  EXPECT_FALSE(path_exists(absent));

  // One byte too few, one too many and an empty file: the length must be exactly 32. Each round
  // overwrites the same secret.key.
  for (std::size_t size : {31u, 33u, 0u}) {
    ASSERT_TRUE(write_file_durably(join_path(base, "secret.key"), std::string(size, 'k')));
    auto wrong = open_server(base, test_release(), false, 4730);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "secret.key is not 32 bytes");
  }

  // With 32 bytes the key passes, so the start gets as far as the certificate, which this
  // directory lacks. Only the start of the message is compared, and the server directory must not
  // have been made by then.
  ASSERT_TRUE(write_file_durably(join_path(base, "secret.key"), std::string(32, 'k')));
  auto no_certificate = open_server(base, test_release(), false, 4730);
  ASSERT_FALSE(no_certificate);
  EXPECT_EQ(no_certificate.error().rfind("the certificate: ", 0), 0u) << no_certificate.error();
  EXPECT_FALSE(path_exists(join_path(base, "server")));

  // The directory is a full installation here, so the refusal can only come from the release,
  // whose server tables no longer include account.
  Release lacking = test_release();
  std::erase_if(lacking.server_tables, [](const Table& t) { return t.name == "account"; });
  lay_out_installed(join_path(base, "other"));
  auto refused = open_server(join_path(base, "other"), std::move(lacking), false, 4730);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the server's account");
}

// Entries of `administrations` that no administration is registered with (a creation a
// crash cut short) are set aside at start, each with its line: removed when they hold
// no file, else moved to `administrations-aside`. Registered ones, active or not, stay.
TEST(OpenServer, SetsAsideWhatNoAdministrationIsRegisteredWith) {
  const std::string dir = make_test_dir("open");
  lay_out_installed(dir);
  {
    auto state = open_installed(dir);
    ASSERT_TRUE(state);
    add_administration(*state->server, "Active", "1");
    add_administration(*state->server, "Resting", "2", false);
  }
  // 1 and 2 are registered. 3 has nested directories but no file, so it is removed. 4 holds the
  // file pages, so it must be kept, but elsewhere.
  const std::string administrations = join_path(dir, "administrations");
  ASSERT_TRUE(make_directories(join_path(administrations, "1/log")));
  ASSERT_TRUE(make_directories(join_path(administrations, "2/log")));
  ASSERT_TRUE(make_directories(join_path(administrations, "3/attachments/pending")));
  ASSERT_TRUE(make_directories(join_path(administrations, "4/log")));
  ASSERT_TRUE(write_file_durably(join_path(administrations, "4/pages"), "p"));
  // The name 4 is already taken among the set-aside entries, so the newcomer must become 4.2 and
  // not replace or mix with what lies there.
  ASSERT_TRUE(make_directories(join_path(dir, "administrations-aside/4")));

  testing::internal::CaptureStderr();
  auto state = open_installed(dir);
  const std::string lines = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state);
  EXPECT_NE(lines.find(join_path(administrations, "3") + " belongs to no registered administration and held no file: removed\n"),
            std::string::npos)
      << lines;
  const std::string aside = join_path(dir, "administrations-aside/4.2");
  EXPECT_NE(lines.find(join_path(administrations, "4") + " belongs to no registered administration: moved aside to " + aside + "\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(list_directory(administrations).value(), (std::vector<std::string>{"1", "2"}));
  // The file must have moved along with its directory, contents intact; a missing file reads as
  // the empty string and fails the comparison.
  EXPECT_EQ(read_file(join_path(aside, "pages")).value_or(""), "p");
}

TEST(OpenServer, StateCarriesTheKeyAndTheCertificateFingerprint) {
  const std::string dir = make_test_dir("open");
  lay_out_installed(dir);
  auto state = open_server(dir, test_release(), true, 4999);
  ASSERT_TRUE(state) << state.error();
  const ServerTables& s = **state;
  auto key = read_file(join_path(dir, "secret.key"));
  EXPECT_EQ(std::string(s.key.begin(), s.key.end()), *key);
  auto der = load_tls_certificate(dir);
  ASSERT_TRUE(der);
  // The fingerprint is the hexadecimal SHA-256 of the certificate bytes as load_tls_certificate
  // returns them, so the test computes it from the same source.
  EXPECT_EQ(s.certificate, sha256_hex(std::span<const std::uint8_t>(*der)));
  EXPECT_EQ(s.port, 4999);
  EXPECT_TRUE(s.dev());
  EXPECT_EQ(s.exposure.mcp, McpExposure::Off);
  EXPECT_TRUE(s.administrations.snapshot().empty());
  // Opening a fresh installation also lays out the server's own log, while no administration is
  // open yet.
  EXPECT_TRUE(path_exists(join_path(dir, "server/log")));
}

// Every active administration whose engine is on disk is opened. One whose engine refuses
// is reported on the standard error stream and left out, and the others open. One whose
// directory is gone (a deleted folder) or holds no log (a disk not mounted on its empty
// mount point) is reported and not laid out anew, and a deactivated one is left out.
TEST(OpenServer, OpensEveryActiveAdministrationThatIsThere) {
  const std::string dir = make_test_dir("open");
  lay_out_installed(dir);
  {
    auto state = open_installed(dir);
    ASSERT_TRUE(state);
    EXPECT_EQ(add_administration(*state->server, "Bakkerij", "1"), 1u);
    EXPECT_EQ(add_administration(*state->server, "Gesloten", "2", false), 2u);
    EXPECT_EQ(add_administration(*state->server, "Kapot", "3"), 3u);
    // Taken as a path, \"..\" under administrations would be the server directory itself. The
    // check for a pages file at the end proves that no engine was laid out there.
    EXPECT_EQ(add_administration(*state->server, "Buiten", ".."), 4u);
    EXPECT_EQ(add_administration(*state->server, "Verdwenen", "5"), 5u);
    EXPECT_EQ(add_administration(*state->server, "Leeg", "6"), 6u);
    // The deactivated 2 gets a working engine too, so that its absence later is due to its being
    // deactivated and not to a missing directory.
    for (const char* directory : {"1", "2"}) ASSERT_TRUE(open_administration(*state, directory));
  }
  // The third's log is a file where its directory belongs.
  ASSERT_TRUE(make_directories(join_path(dir, "administrations/3")));
  ASSERT_TRUE(write_file_durably(join_path(dir, "administrations/3/log"), "not a directory"));
  ASSERT_TRUE(make_directories(join_path(dir, "administrations/6")));

  testing::internal::CaptureStderr();
  auto state = open_server(dir, test_release(), false, 4730);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state) << state.error();
  auto open = (*state)->administrations.snapshot();
  // Of the six registered, just number 1 is both active and intact. The snapshot pairs an id with
  // its engine, hence the comparison of first.
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].first, 1u);
  EXPECT_NE(err.find("administration Kapot is not opened: "), std::string::npos) << err;
  EXPECT_NE(err.find("administration Buiten is not opened: its directory \"..\" is not one name inside administrations\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("administration Verdwenen is not opened: its directory " + join_path(dir, "administrations/5") +
                     " is missing\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("administration Leeg is not opened: its directory " + join_path(dir, "administrations/6") +
                     " holds no log\n"),
            std::string::npos)
      << err;
  // Being deactivated is no fault, so it earns no line at all.
  EXPECT_EQ(err.find("Gesloten"), std::string::npos) << err;
  EXPECT_FALSE(path_exists(join_path(dir, "administrations/5")));
  // The empty directory must stay empty: files laid out in an unmounted mount point would be
  // hidden once the disk is mounted over it.
  EXPECT_EQ(list_directory(join_path(dir, "administrations/6")).value(), std::vector<std::string>{});
  EXPECT_FALSE(path_exists(join_path(dir, "pages")));
}

TEST(OpenServer, ReportsAccessRolesThatTheClientSchemaGivesNoRights) {
  const std::string dir = make_test_dir("open");
  lay_out_installed(dir);
  Release release = test_release();
  // A role without rights does not stop the start; it is only reported, so the state must still
  // open.
  release.roles.erase("owner");
  testing::internal::CaptureStderr();
  auto state = open_server(dir, std::move(release), false, 4730);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state) << state.error();
  EXPECT_NE(err.find("the role owner may do nothing: the release's client schema gives it no rights\n"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace tarnivel

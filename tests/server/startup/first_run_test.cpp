// The README's path for a newcomer, walked as written: `scripts/run` on a directory
// that was never installed installs it for development and prints the administrator's
// pairing code; a client pairs with that code, enrols, logs in on the paired device,
// makes an administration and writes and reads a row over HTTPS. The second
// `scripts/run` serves the same directory without a new code. The client types the code
// as printed and puts it in its normal form by the README's rule, not by the server's
// own helper, so that the README is what is tested.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include "quiet_regex.h"
#include <string>

#include "crypto/codes.h"
#include "crypto/pairing_exchange.h"
#include "crypto/sealing.h"
#include "crypto/sha256.h"
#include "crypto/spake2.h"
#include "crypto/spake2_client.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "types/hex.h"
#include "server/http/https_test_support.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::first_run_test {
namespace {

using namespace https_test;
using startup_test::free_port;
using startup_test::ServerProcess;

std::string run_script() { return std::string(TARNIVEL_SOURCE_DIR) + "/scripts/run"; }

// POST with a JSON body; the answer, which must have the status.
boost::json::value posted(std::uint16_t port, const std::string& path, const boost::json::value& body,
                          std::optional<std::string> token, int status) {
  Reply reply = post(port, path, boost::json::serialize(body), std::move(token));
  EXPECT_EQ(reply.status, status) << path << ": " << reply.body;
  return reply.body.empty() ? boost::json::value(nullptr) : reply.json();
}

// The README's rule for the normal form of a pairing code, as a client author reads it
// there: keep the ASCII letters and digits, letters in upper case; drop everything else.
std::string readme_normal_form(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    if (c >= 'a' && c <= 'z') out.push_back(static_cast<char>(c - 'a' + 'A'));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

std::string readme() { return read_file(std::string(TARNIVEL_SOURCE_DIR) + "/README.md").value_or(""); }

// The README's worked pairing vector, computed here by the server's own SPAKE2 side and
// an independent client side: every value the README shows must be what the code gives.
TEST(FirstRun, TheReadmesPairingVectorHolds) {
  const std::string password = readme_normal_form("6FQ9-XGC6");
  ASSERT_EQ(password, "6FQ9XGC6");
  EXPECT_EQ(normalise_code("6FQ9-XGC6"), password);  // the server's rule is the README's
  Spake2Scalar x{}, y{};
  x[0] = 7;
  y[0] = 11;
  const spake2_test::Spake2ClientA client(password, pairing_client_identity, pairing_server_identity, x);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
  Spake2Start server = spake2_start_b_with_scalar(bytes, spake2_test::bytes_of(pairing_client_identity),
                                                  spake2_test::bytes_of(pairing_server_identity), y);
  const Spake2Message server_message = server.message;
  auto key = spake2_finish(std::move(server.state), client.message());
  ASSERT_TRUE(key);
  EXPECT_EQ(client.finish(server_message), *key);
  // The README's description of the exchange, followed step by step: K = x·(Y − w·N),
  // and the key is SHA-256 of the transcript it describes. The client's M and N agree
  // with the server's, or the keys above would differ.
  const Spake2Scalar w = spake2_password_scalar(bytes);
  const std::array<std::uint8_t, 32> y_point = spake2_test::unhex_array<32>(to_hex(server_message).substr(2));
  const std::array<std::uint8_t, 32> x_point = spake2_test::unhex_array<32>(to_hex(client.message()).substr(2));
  std::array<std::uint8_t, 32> wn{}, unblinded{}, k{};
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(wn.data(), w.data(), spake2_test::kClientN.data()), 0);
  ASSERT_EQ(crypto_core_ed25519_sub(unblinded.data(), y_point.data(), wn.data()), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(k.data(), x.data(), unblinded.data()), 0);
  Sha256 transcript;
  transcript.update(sha256(bytes));
  transcript.update(sha256(spake2_test::bytes_of(pairing_client_identity)));
  transcript.update(sha256(spake2_test::bytes_of(pairing_server_identity)));
  transcript.update(x_point);
  transcript.update(y_point);
  transcript.update(k);
  EXPECT_EQ(transcript.finish(), *key);
  const std::string text = readme();
  for (const std::string& value :
       {to_hex(bytes), to_hex(w), to_hex(x), to_hex(client.message()), to_hex(y), to_hex(server_message), to_hex(k),
        to_hex(*key), pairing_confirmation(*key), to_hex(spake2_test::kClientM), to_hex(spake2_test::kClientN)})
    EXPECT_NE(text.find("`" + value + "`"), std::string::npos) << "the README lacks " << value;
}

TEST(FirstRun, ScriptsRunInstallsShowsTheCodeAndServesAClient) {
  const std::string dir = join_path(make_test_dir("first-run"), "data");
  const std::uint16_t port = free_port();
  // The script builds the server into the build directory of these tests (nothing is
  // left to build by then) and runs it from there.
  ASSERT_EQ(::setenv("TARNIVEL_BUILD_DIR", TARNIVEL_BINARY_DIR, 1), 0);
  const std::vector<std::string> args{"--dir", dir, "--port", std::to_string(port)};

  std::string token;
  std::uint64_t row = 0;
  {
    ServerProcess first(run_script(), args);
    ASSERT_TRUE(first.wait_for_output("serving ", 300)) << first.out() << first.err();
    const std::string printed = first.out();
    std::smatch code;
    const std::regex shown("Pairing code for the administrator: ([0-9A-Z]{4}-[0-9A-Z]{4})");
    ASSERT_TRUE(std::regex_search(printed, code, shown)) << printed;
    EXPECT_NE(printed.find("the key files are readable by this user alone"), std::string::npos) << printed;

    // The pairing exchange: the client's SPAKE2 message, then its confirmations.
    // The code as the user types it, put in its normal form by the README's rule.
    const spake2_test::Spake2ClientA client(readme_normal_form(code[1].str()), pairing_client_identity,
                                           pairing_server_identity);
    const boost::json::value opened =
        posted(port, "/pair", {{"msg", to_hex(client.message())}}, std::nullopt, 200);
    ASSERT_TRUE(opened.is_object());
    boost::json::array confirm;
    std::vector<Spake2Key> keys;
    for (const auto& message : opened.at("msgs").as_array()) {
      auto key = client.finish(spake2_test::unhex(std::string(message.as_string())));
      ASSERT_TRUE(key);
      keys.push_back(*key);
      confirm.emplace_back(pairing_confirmation(*key));
    }
    const boost::json::value sealed =
        posted(port, "/pair", {{"exchange", opened.at("exchange")}, {"confirm", confirm}}, std::nullopt, 200);
    std::optional<boost::json::object> granted;
    for (const Spake2Key& key : keys)
      if (auto clear = unseal(pairing_sealing_key(key), sealed.at("sealed").as_string()))
        granted = boost::json::parse(std::string(clear->begin(), clear->end())).as_object();
    ASSERT_TRUE(granted) << "the pairing's reply does not unseal";
    // The fingerprint a client pins is the one the server printed at start.
    EXPECT_NE(printed.find("certificate " + std::string(granted->at("fingerprint").as_string()) + "\n"),
              std::string::npos)
        << printed;

    // Enrolment makes the administrator's account and this device, and signs it in.
    const boost::json::value enrolled = posted(port, "/enrol",
                                               {{"token", granted->at("token")},
                                                {"email", "eigenaar@bakkerij.nl"},
                                                {"password", "brood en banket sinds 1921"},
                                                {"device_name", "kantoor"}},
                                               std::nullopt, 200);
    ASSERT_TRUE(enrolled.is_object()) << boost::json::serialize(enrolled);
    ASSERT_TRUE(enrolled.as_object().contains("device")) << boost::json::serialize(enrolled);
    const std::string device(enrolled.at("device").as_string());

    // A later sign-in on the same device.
    const boost::json::value session = posted(port, "/session",
                                              {{"email", "eigenaar@bakkerij.nl"},
                                               {"password", "brood en banket sinds 1921"},
                                               {"device", device}},
                                              std::nullopt, 200);
    token = std::string(session.at("token").as_string());
    const boost::json::value wrong = posted(
        port, "/session", {{"email", "eigenaar@bakkerij.nl"}, {"password", "fout"}, {"device", device}}, std::nullopt,
        401);
    EXPECT_EQ(wrong.at("code"), "session") << boost::json::serialize(wrong);

    const boost::json::value accounts = get(port, "/accounts", token).json();
    const boost::json::value made = posted(
        port, "/administrations",
        {{"name", "Bakkerij Jansen"}, {"owner", accounts.at(0).at("id")}, {"language", "nl"}}, token, 201);
    const std::string rows = "/a/" + std::to_string(made.at("id").to_number<std::uint64_t>()) + "/rows/relation";
    const boost::json::value inserted =
        posted(port, rows, {{"row", {{"kind", "client"}, {"name", "Jansen Horeca"}}}}, token, 201);
    row = inserted.at("row").at("id").to_number<std::uint64_t>();
    Reply read = get(port, rows + "?id=" + std::to_string(row), token);
    EXPECT_EQ(read.json().at("rows").at(0).at("name"), "Jansen Horeca") << read.body;
    // A change names the version it saw; a stale one is refused with the row as it is.
    const std::uint64_t tx = inserted.at("row").at("tx").to_number<std::uint64_t>();
    const std::string one = rows + "/" + std::to_string(row);
    auto change = [&](std::uint64_t expect) {
      const boost::json::object body{{"expect", expect}, {"set", {{"name", "Jansen Horeca BV"}}}};
      return call(port, "PATCH", one, boost::json::serialize(body), token);
    };
    Reply stale = change(tx + 100);
    EXPECT_EQ(stale.status, 409) << stale.body;
    EXPECT_EQ(stale.json().at("row").at("name"), "Jansen Horeca") << stale.body;
    Reply changed = change(tx);
    EXPECT_EQ(changed.status, 200) << changed.body;
    Reply bad = post(port, rows, R"({"row": {"kind": "client", "nmae": "x"}})", token);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(boost::json::serialize(bad.json()), R"({"code":"unknown","params":{},"column":"nmae"})");
    EXPECT_EQ(first.stop(), 0);
  }

  // The second run serves the installed directory: no install, no new code, the row kept.
  ServerProcess second(run_script(), args);
  ASSERT_TRUE(second.wait_for_output("serving ", 300)) << second.out() << second.err();
  EXPECT_EQ(second.out().find("Pairing code"), std::string::npos) << second.out();
  EXPECT_NE(second.out().find("directory " + dir), std::string::npos) << second.out();
  Reply kept = get(port, "/a/1/rows/relation?id=" + std::to_string(row), token);
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(kept.json().at("rows").at(0).at("name"), "Jansen Horeca BV") << kept.body;
  EXPECT_EQ(second.stop(), 0);
}

// `scripts/run --dir reldata` keeps the data where the user stands, not in the checkout,
// and the server's first line names that directory as an absolute path.
TEST(FirstRun, ScriptsRunTakesARelativeDirectoryFromTheCaller) {
  const std::string here = make_test_dir("first-run-here");
  ASSERT_EQ(::setenv("TARNIVEL_BUILD_DIR", TARNIVEL_BINARY_DIR, 1), 0);
  ServerProcess server("/bin/bash", {"-c", "cd '" + here + "' && exec '" + run_script() + "' --dir reldata --port " +
                                               std::to_string(free_port())});
  ASSERT_TRUE(server.wait_for_output("serving ", 300)) << server.out() << server.err();
  const std::string data = join_path(here, "reldata");
  EXPECT_NE(server.out().find("directory " + data + "\n"), std::string::npos) << server.out();
  EXPECT_TRUE(path_exists(join_path(data, "secret.key")));
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace tarnivel::first_run_test

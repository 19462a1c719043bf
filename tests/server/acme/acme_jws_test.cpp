#include <gtest/gtest.h>

#include <deque>

#include "server/acme/acme_test_support.h"
#include "server/acme/acme_jws.h"

namespace tarnivel::acme_jws_test {
namespace {

using namespace acme_test;

// The P-256 key of RFC 6979 appendix A.2.5 and its public point in base64url.
constexpr const char* kRfc6979Scalar = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
constexpr const char* kRfc6979X = "YP7UuiVanTHJYet0xjVtaMBJuJI7Yfps5mliLmDyn7Y";
constexpr const char* kRfc6979Y = "eQP-EAi4vJmkGunpVii8ZPLxsgwtfp9Rd6PClNRGIpk";

TEST(AcmeBase64url, Vectors) {
  struct Case {
    std::string bytes, text;
  };
  Case cases[] = {
      {"", ""},          {"a", "YQ"},          {"abc", "YWJj"},        {"\xfb\xff", "-_8"},
      {"f", "Zg"},       {"fo", "Zm8"},        {"foo", "Zm9v"},        {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"{}", "e30"}, {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64url(c.bytes), c.text) << c.text;
    EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
  }
  // No encoding has these: a padding sign, the standard alphabet's letters, one lone digit.
  for (std::string_view bad : {"YQ==", "+/8", "Y", "YWJjZ"}) EXPECT_FALSE(base64url_decode(bad)) << bad;
}

TEST(AcmeAccountKey, KnownKeyGivesItsJwkAndThumbprint) {
  auto key = AccountKey::from_pkcs8(pkcs8_of_scalar(kRfc6979Scalar));
  ASSERT_TRUE(key) << key.error();
  AcmeAccount account{std::nullopt, std::move(*key)};
  json::object jwk = account_jwk(account);
  EXPECT_EQ(json::serialize(jwk), std::string(R"({"crv":"P-256","kty":"EC","x":")") + kRfc6979X + R"(","y":")" +
                                      kRfc6979Y + R"("})");
  EXPECT_EQ(jwk_thumbprint(jwk), "DOvxvJiAdIqVWIkFt5hDtCunXLF0BV4-JGv4f-ALSm0");

  // RFC 7638 section 3.1: the thumbprint of its RSA example key, whatever the member order.
  json::object rsa{
      {"kty", "RSA"},
      {"n", "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiF"
            "V4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9"
            "c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1j"
            "F44-csFCur-kEgU8awapJzKnqDKgw"},
      {"e", "AQAB"},
      {"alg", "RS256"},
      {"kid", "2011-04-29"},
  };
  rsa.erase("alg");
  rsa.erase("kid");
  EXPECT_EQ(jwk_thumbprint(rsa), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
}

TEST(AcmeAccountKey, SignsEs256) {
  // The verifier first: it accepts the signature of RFC 7515 appendix A.3 and refuses it
  // with one bit changed.
  const json::object rfc7515{{"crv", "P-256"},
                             {"kty", "EC"},
                             {"x", "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU"},
                             {"y", "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"}};
  const std::string input =
      "eyJhbGciOiJFUzI1NiJ9.eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0"
      "cnVlfQ";
  std::string published =
      *base64url_decode("DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q");
  EXPECT_TRUE(verify_es256(rfc7515, input, published));
  published[10] ^= 1;
  EXPECT_FALSE(verify_es256(rfc7515, input, published));

  auto key = AccountKey::from_pkcs8(pkcs8_of_scalar(kRfc6979Scalar));
  ASSERT_TRUE(key) << key.error();
  AcmeAccount account{std::nullopt, std::move(*key)};
  auto first = account.key.sign(input), second = account.key.sign(input);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(verify_es256(account_jwk(account), input, bytes_text(*first)));
  EXPECT_TRUE(verify_es256(account_jwk(account), input, bytes_text(*second)));
  EXPECT_NE(*first, *second);  // a fresh random value per signature
  EXPECT_FALSE(verify_es256(account_jwk(account), input + "x", bytes_text(*first)));
}

TEST(AcmeAccountKey, Pkcs8Documents) {
  auto made = AccountKey::generate_pkcs8();
  ASSERT_TRUE(made) << made.error();
  auto loaded = AccountKey::from_pkcs8(*made);
  ASSERT_TRUE(loaded) << loaded.error();
  auto again = AccountKey::from_pkcs8(*made);
  EXPECT_EQ(loaded->x(), again->x());
  EXPECT_EQ(loaded->y(), again->y());
  EXPECT_NE(*AccountKey::generate_pkcs8(), *made);

  auto pkcs8_of = [](EVP_PKEY* k) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(k);
    unsigned char* der = nullptr;
    int len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY_free(k);
    return out;
  };
  auto refused = [](std::string_view der) {
    auto r = AccountKey::from_pkcs8(der);
    return r ? std::string("loaded") : r.error();
  };
  EXPECT_EQ(refused(pkcs8_of(EVP_EC_gen("P-384"))), "not a P-256 key");
  EXPECT_EQ(refused(pkcs8_of(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))), "not a P-256 key");
  for (std::string_view garbage : {std::string_view(""), std::string_view("not a key"),
                                   std::string_view(*made).substr(0, made->size() - 3)}) {
    std::string text = refused(garbage);
    EXPECT_NE(text, "loaded");
    EXPECT_FALSE(text.empty());
  }
}

TEST(AcmeBodyJson, OneDocumentOrNull) {
  EXPECT_TRUE(body_json(R"({"a":1})").is_object());
  EXPECT_EQ(body_json("[1, 2]"), (json::array{1, 2}));
  for (std::string_view none : {"", "<html>error</html>", "{} {}", "{\"a\":"}) EXPECT_TRUE(body_json(none).is_null());
}

// A connection that answers from a queue and records what it was sent.
class QueuedConnection : public CaConnection {
 public:
  struct Sent {
    std::string method, url, body;
  };
  mutable std::deque<std::expected<CaResponse, std::string>> answers;
  mutable std::vector<Sent> sent;

  asio::awaitable<std::expected<CaResponse, std::string>> request(std::string method, std::string url,
                                                                  std::optional<std::string> body) const override {
    sent.push_back(Sent{method, url, body.value_or("<none>")});
    auto next = std::move(answers.front());
    answers.pop_front();
    co_return next;
  }
};

struct Jws {
  json::object header;
  std::string protected_part, payload_part, signature_part;
  std::vector<std::string> body_members;
};

Jws take_apart(const std::string& body) {
  Jws j;
  json::object o = json::parse(body).as_object();
  for (const auto& m : o) j.body_members.emplace_back(m.key());
  j.protected_part = o.at("protected").as_string();
  j.payload_part = o.at("payload").as_string();
  j.signature_part = o.at("signature").as_string();
  j.header = json::parse(*base64url_decode(j.protected_part)).as_object();
  return j;
}

std::vector<std::string> keys_of(const json::object& o) {
  std::vector<std::string> out;
  for (const auto& m : o) out.emplace_back(m.key());
  return out;
}

CaResponse answer(std::uint16_t status, std::string body, std::optional<std::string> nonce) {
  CaResponse r;
  r.status = status;
  r.body = std::move(body);
  r.replay_nonce = std::move(nonce);
  return r;
}

class AcmePostJws : public ::testing::Test {
 protected:
  std::shared_ptr<QueuedConnection> ca = std::make_shared<QueuedConnection>();
  AcmeAccount account = fresh_account();
  AcmeClient client{"n0", json::object{}, ca, account};

  std::expected<CaResponse, std::string> post(const std::string& url, std::optional<json::value> payload) {
    return run(post_jws(client, url, payload));
  }
};

// The request shape of RFC 8555 section 6.2: a flattened JWS whose protected header
// carries alg, nonce, url and then the JWK (newAccount) or the account URL (the rest).
TEST_F(AcmePostJws, RequestShape) {
  const std::string url = "https://ca.test/new-acct";
  ca->answers.push_back(answer(201, "{}", "n1"));
  auto created = post(url, json::object{{"termsOfServiceAgreed", true}});
  ASSERT_TRUE(created) << created.error();
  ASSERT_EQ(ca->sent.size(), 1u);
  EXPECT_EQ(ca->sent[0].method, "POST");
  EXPECT_EQ(ca->sent[0].url, url);
  Jws first = take_apart(ca->sent[0].body);
  EXPECT_EQ(first.body_members, (std::vector<std::string>{"protected", "payload", "signature"}));
  EXPECT_EQ(*base64url_decode(first.protected_part),
            R"({"alg":"ES256","nonce":"n0","url":")" + url + R"(","jwk":)" + json::serialize(account_jwk(account)) + "}");
  EXPECT_EQ(first.payload_part, base64url(R"({"termsOfServiceAgreed":true})"));
  EXPECT_EQ(first.signature_part.size(), 86u);
  EXPECT_TRUE(verify_es256(account_jwk(account), first.protected_part + "." + first.payload_part,
                           *base64url_decode(first.signature_part)));
  EXPECT_EQ(ca->sent[0].body, R"({"protected":")" + first.protected_part + R"(","payload":")" + first.payload_part +
                                  R"(","signature":")" + first.signature_part + R"("})");
  EXPECT_EQ(client.nonce, "n1");

  // Once the account has its URL: "kid" and no "jwk"; a POST-as-GET has an empty payload;
  // an empty object is "e30".
  account.kid = "https://ca.test/acct/7";
  ca->answers.push_back(answer(200, "{}", "n2"));
  ca->answers.push_back(answer(200, "{}", "n3"));
  ASSERT_TRUE(post("https://ca.test/authz/1", std::nullopt));
  ASSERT_TRUE(post("https://ca.test/chall/1", json::object{}));
  Jws get = take_apart(ca->sent[1].body), empty = take_apart(ca->sent[2].body);
  EXPECT_EQ(keys_of(get.header), (std::vector<std::string>{"alg", "nonce", "url", "kid"}));
  EXPECT_EQ(get.header.at("kid"), "https://ca.test/acct/7");
  EXPECT_EQ(get.header.at("nonce"), "n1");
  EXPECT_EQ(get.payload_part, "");
  EXPECT_TRUE(verify_es256(account_jwk(account), get.protected_part + ".", *base64url_decode(get.signature_part)));
  EXPECT_EQ(empty.header.at("nonce"), "n2");
  EXPECT_EQ(empty.payload_part, "e30");
}

TEST_F(AcmePostJws, StatusesAndNonces) {
  const std::string url = "https://ca.test/x";
  const std::string bad_nonce = R"({"type":"urn:ietf:params:acme:error:badNonce","detail":"stale"})";
  struct Case {
    std::string name;
    std::vector<std::expected<CaResponse, std::string>> answers;
    std::string error;  // "": success
    std::size_t requests;
    std::string nonce_after;
  };
  Case cases[] = {
      {"399 is success", {answer(399, "", "a")}, "", 1, "a"},
      {"a problem document under 2xx is success",
       {answer(200, R"({"type":"urn:ietf:params:acme:error:malformed"})", "a")}, "", 1, "a"},
      {"400 fails with the body", {answer(400, R"({"detail":"no"})", "a")}, url + R"(: 400 {"detail":"no"})", 1, "a"},
      {"500 without nonce keeps the nonce", {answer(500, "oops", std::nullopt)}, url + ": 500 oops", 1, "start"},
      {"badNonce once is repeated", {answer(400, bad_nonce, "b1"), answer(200, "ok", "b2")}, "", 2, "b2"},
      {"badNonce twice fails", {answer(400, bad_nonce, "b1"), answer(400, bad_nonce, "b2")}, url + ": 400 " + bad_nonce,
       2, "b2"},
      {"badNonce type under another status is a refusal too",
       {answer(503, bad_nonce, "c1"), answer(200, "{}", "c2")}, "", 2, "c2"},
      {"a non-JSON 400 is not retried", {answer(400, "badNonce", "d1")}, url + ": 400 badNonce", 1, "d1"},
      {"invalid UTF-8 is replaced", {answer(403, "a\xff" "b", "e1")}, url + ": 403 a\xef\xbf\xbd" "b", 1, "e1"},
      {"transport failure is passed on", {std::unexpected(std::string("ca.test: Connection refused"))},
       "ca.test: Connection refused", 1, "start"},
  };
  for (Case& c : cases) {
    ca->sent.clear();
    ca->answers.assign(c.answers.begin(), c.answers.end());
    client.nonce = "start";
    auto r = post(url, std::nullopt);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
    EXPECT_EQ(ca->sent.size(), c.requests) << c.name;
    EXPECT_EQ(client.nonce, c.nonce_after) << c.name;
    // A repeat is signed with the nonce of the refusal.
    if (c.requests == 2) {
      EXPECT_EQ(take_apart(ca->sent[0].body).header.at("nonce"), "start") << c.name;
      EXPECT_EQ(take_apart(ca->sent[1].body).header.at("nonce"), json::value(c.answers[0]->replay_nonce.value())) << c.name;
    }
  }

  // An answer without a nonce leaves the stored one, and the next request repeats it.
  ca->sent.clear();
  client.nonce = "kept";
  ca->answers.push_back(answer(200, "", std::nullopt));
  ca->answers.push_back(answer(200, "", std::nullopt));
  ASSERT_TRUE(post(url, std::nullopt));
  ASSERT_TRUE(post(url, std::nullopt));
  EXPECT_EQ(take_apart(ca->sent[0].body).header.at("nonce"), "kept");
  EXPECT_EQ(take_apart(ca->sent[1].body).header.at("nonce"), "kept");

  // The answer comes back whole.
  CaResponse whole = answer(202, "raw \x01 body", "z");
  whole.location = "https://ca.test/where";
  ca->answers.push_back(whole);
  auto r = post(url, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 202);
  EXPECT_EQ(r->location, "https://ca.test/where");
  EXPECT_EQ(r->replay_nonce, "z");
  EXPECT_EQ(r->body, "raw \x01 body");
}

}  // namespace
}  // namespace tarnivel

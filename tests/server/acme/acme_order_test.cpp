#include <gtest/gtest.h>

#include "server/acme/acme_test_support.h"
#include "server/acme/acme_order.h"

namespace tarnivel::acme_order_test {
namespace {

using namespace acme_test;

constexpr const char* kDomain = "example.test";

class AcmeOrder : public ::testing::Test {
 protected:
  AcmeOrder() {
    PemPair own_pair = self_signed({"own.test"});
    own = *certified_key_from_pem(own_pair.cert, own_pair.key);
    certs = std::make_shared<Certs>(own, std::string(kDomain));
    ca = std::make_shared<ScriptedCa>(certs, kDomain);
    handle = std::make_shared<ScriptedConnection>(ca);
  }

  std::expected<OrderedCertificate, std::string> order() {
    return run(order_certificate(std::chrono::milliseconds(0), handle, ca->base + "/dir", account, kDomain, certs));
  }

  std::string url(const std::string& path) const { return ca->base + path; }

  // Replaces the answer of one URL by a fixed one.
  void answer(const std::string& path, std::expected<CaResponse, std::string> fixed) {
    ca->answers[url(path)] = [fixed](const Seen&) { return fixed; };
  }

  SharedCertifiedKey own;
  std::shared_ptr<Certs> certs;
  std::shared_ptr<ScriptedCa> ca;
  CaHandle handle;
  AcmeAccount account = fresh_account();
};

TEST_F(AcmeOrder, CarriesAnOrderThrough) {
  auto got = order();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->chain, ca->chain);  // byte for byte as downloaded
  EXPECT_TRUE(ca->csr_ok);
  EXPECT_EQ(ca->authorization_status, "valid");  // the challenge certificate was presented
  EXPECT_EQ(certs->challenge(), nullptr);
  EXPECT_EQ(account.kid, url("/acct/1"));

  // The key is a PKCS#8 P-256 key whose public half the request carried.
  EXPECT_TRUE(got->key.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  auto key = pem_private_key(got->key);
  ASSERT_TRUE(key) << key.error();
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, *key);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  EXPECT_EQ(std::string(data, static_cast<std::size_t>(n)), ca->csr_key_pem);
  BIO_free(bio);
  EVP_PKEY_free(*key);

  struct Step {
    std::string method, path, payload;
  };
  std::vector<Step> want = {
      {"GET", "/dir", ""},
      {"HEAD", "/nonce", ""},
      {"POST", "/account", R"({"termsOfServiceAgreed":true})"},
      {"POST", "/order", R"({"identifiers":[{"type":"dns","value":"example.test"}]})"},
      {"POST", "/authz/1", ""},
      {"POST", "/chall/1", "{}"},
      {"POST", "/authz/1", ""},
      {"POST", "/finalize/1", "csr"},
      {"POST", "/order/1", ""},
      {"POST", "/cert/1", ""},
  };
  ASSERT_EQ(ca->seen.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Seen& s = ca->seen[i];
    EXPECT_EQ(s.method, want[i].method) << i;
    EXPECT_EQ(s.url, url(want[i].path)) << i;
    if (s.method != "POST") {
      EXPECT_FALSE(s.body) << i;
      continue;
    }
    EXPECT_TRUE(s.signed_well) << i;
    EXPECT_EQ(s.header.contains("jwk"), i == 2) << i;
    EXPECT_EQ(s.header.contains("kid"), i != 2) << i;
    if (want[i].payload == "csr") {
      ASSERT_TRUE(s.payload && s.payload->is_object());
      EXPECT_EQ(s.payload->as_object().size(), 1u);
      EXPECT_EQ(std::string(s.payload->at("csr").as_string()).find('='), std::string::npos);
    } else {
      EXPECT_EQ(s.payload_text, want[i].payload) << i;
    }
  }
}

TEST_F(AcmeOrder, PollsWhileWaiting) {
  // The authorization shows "processing" twice after the answer; the order "ready" and
  // then "processing" before it turns valid.
  int authorization_fetches = 0;
  auto authorization = ca->answers[url("/authz/1")];
  ca->answers[url("/authz/1")] = [&, authorization](const Seen& s) {
    ++authorization_fetches;
    if (authorization_fetches == 2 || authorization_fetches == 3)
      return std::expected<CaResponse, std::string>(json_answer(200, json::object{{"status", "processing"}}));
    return authorization(s);
  };
  int order_fetches = 0;
  auto order_state = ca->answers[url("/order/1")];
  ca->answers[url("/order/1")] = [&, order_state](const Seen& s) {
    ++order_fetches;
    if (order_fetches <= 2)
      return std::expected<CaResponse, std::string>(
          json_answer(200, json::object{{"status", order_fetches == 1 ? "ready" : "processing"}}));
    return order_state(s);
  };
  auto got = order();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(authorization_fetches, 4);
  EXPECT_EQ(order_fetches, 3);
}

TEST_F(AcmeOrder, SkipsWhatNeedsNoChallenge) {
  // An authorization that is valid already is neither challenged nor polled.
  ca->authorization_status = "valid";
  ASSERT_TRUE(order());
  EXPECT_EQ(ca->requests_to(url("/authz/1")).size(), 1u);
  EXPECT_TRUE(ca->requests_to(url("/chall/1")).empty());

  // No authorizations at all: straight to finalize.
  ca->seen.clear();
  answer("/order", json_answer(201, json::object{{"authorizations", json::array{}}, {"finalize", url("/finalize/1")}},
                               url("/order/1")));
  ASSERT_TRUE(order());
  EXPECT_TRUE(ca->requests_to(url("/authz/1")).empty());
  EXPECT_EQ(ca->requests_to(url("/finalize/1")).size(), 1u);
}

TEST_F(AcmeOrder, TheFirstTlsAlpnChallengeIsAnswered) {
  answer("/authz/1",
         json_answer(200, json::object{{"status", "pending"},
                                       {"challenges", json::array{json::object{{"type", "dns-01"}, {"url", url("/chall/9")}},
                                                                  json::object{{"type", "tls-alpn-01"},
                                                                               {"url", url("/chall/1")},
                                                                               {"token", "tok-1"}},
                                                                  json::object{{"type", "tls-alpn-01"},
                                                                               {"url", url("/chall/2")},
                                                                               {"token", "tok-2"}}}}}));
  // The authorization is polled from the fixed answer: make the poll see "valid".
  ca->answers[url("/chall/1")] = [this](const Seen&) {
    bool ok = ca->validates("tok-1");
    answer("/authz/1", json_answer(200, json::object{{"status", ok ? "valid" : "invalid"}}));
    return std::expected<CaResponse, std::string>(json_answer(200, json::object{}));
  };
  auto got = order();
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(ca->requests_to(url("/chall/2")).empty());
  EXPECT_TRUE(ca->requests_to(url("/chall/9")).empty());
}

TEST_F(AcmeOrder, Refusals) {
  const std::string order_body_start = R"({"status":"pending","authorizations":[")";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  };
  auto tls_alpn = [&](json::object challenge) {
    json::object authz{{"status", "pending"}, {"challenges", json::array{challenge}}};
    answer("/authz/1", json_answer(200, authz));
  };
  const std::string refused_body = R"({"type":"urn:ietf:params:acme:error:unauthorized","detail":"no"})";
  CaResponse refusal = json_answer(403, json::parse(refused_body));
  std::shared_ptr<ScriptedCa> pending_ca;
  Case cases[] = {
      {"directory not JSON", [&] { answer("/dir", CaResponse{200, {}, {}, "<html>busy</html>"}); },
       "the directory has no newNonce"},
      {"directory an error page", [&] { answer("/dir", CaResponse{503, {}, {}, R"({"detail":"down"})"}); },
       "the directory has no newNonce"},
      {"directory without newAccount",
       [&] { answer("/dir", json_answer(200, json::object{{"newNonce", url("/nonce")}, {"newOrder", url("/order")}})); },
       "the directory has no newAccount"},
      {"directory with a newOrder that is no string",
       [&] {
         answer("/dir", json_answer(200, json::object{{"newNonce", url("/nonce")},
                                                      {"newAccount", url("/account")},
                                                      {"newOrder", 7}}));
       },
       "the directory has no newOrder"},
      {"no first nonce", [&] { ca->silent.insert(url("/nonce")); }, "no Replay-Nonce"},
      {"directory unreachable", [&] { answer("/dir", std::unexpected(std::string("ca.test: Connection refused"))); },
       "ca.test: Connection refused"},
      {"account refused", [&] { answer("/account", refusal); }, url("/account") + ": 403 " + refused_body},
      {"account without Location", [&] { answer("/account", json_answer(201, json::object{})); },
       "the account has no Location"},
      {"order without Location",
       [&] {
         answer("/order", json_answer(201, json::object{{"authorizations", json::array{url("/authz/1")}},
                                                        {"finalize", url("/finalize/1")}}));
       },
       "the order has no Location"},
      {"order without authorizations",
       [&] { answer("/order", json_answer(201, json::object{{"finalize", url("/finalize/1")}}, url("/order/1"))); },
       "the order has no authorizations"},
      {"authorization that is no URL",
       [&] {
         answer("/order", json_answer(201, json::object{{"authorizations", json::array{1}}, {"finalize", url("/f")}},
                                      url("/order/1")));
       },
       "an authorization is a URL"},
      {"only other challenges", [&] { tls_alpn(json::object{{"type", "http-01"}, {"url", url("/c")}, {"token", "t"}}); },
       "the CA offers no tls-alpn-01 challenge"},
      {"challenges not an array",
       [&] { answer("/authz/1", json_answer(200, json::object{{"status", "pending"}, {"challenges", "tls-alpn-01"}})); },
       "the CA offers no tls-alpn-01 challenge"},
      {"challenge without token", [&] { tls_alpn(json::object{{"type", "tls-alpn-01"}, {"url", url("/chall/1")}}); },
       "the challenge has no token"},
      {"challenge without url", [&] { tls_alpn(json::object{{"type", "tls-alpn-01"}, {"token", "tok-1"}}); },
       "the challenge has no url"},
      {"challenge answer refused", [&] { answer("/chall/1", refusal); }, url("/chall/1") + ": 403 " + refused_body},
      {"validation fails",
       [&] {
         ca->answers[url("/chall/1")] = [&](const Seen&) {
           ca->authorization_status = ca->validates("another-token") ? "valid" : "invalid";
           return std::expected<CaResponse, std::string>(json_answer(200, json::object{}));
         };
       },
       std::string(kDomain) + R"( was not validated: {"status":"invalid","challenges":[{"type":"http-01","url":")" +
           url("/chall/0") + R"(","token":"wrong"},{"type":"tls-alpn-01","url":")" + url("/chall/1") +
           R"(","token":"tok-1"}]})"},
      {"authorization stays pending",
       [&] {
         pending_ca = ca;
         ca->answers[url("/chall/1")] = [](const Seen&) {
           return std::expected<CaResponse, std::string>(json_answer(200, json::object{}));
         };
       },
       url("/authz/1") + ": still pending"},
      {"order without finalize",
       [&] {
         answer("/order", json_answer(201, json::object{{"authorizations", json::array{url("/authz/1")}}}, url("/order/1")));
       },
       "the order has no finalize"},
      {"finalize refused", [&] { answer("/finalize/1", refusal); }, url("/finalize/1") + ": 403 " + refused_body},
      {"order turns invalid", [&] { answer("/order/1", json_answer(200, json::object{{"status", "invalid"}})); },
       R"(the order did not become valid: {"status":"invalid"})"},
      {"chain not UTF-8", [&] { ca->chain = "-----BEGIN CERTIFICATE-----\n\xff\xfe\n"; },
       "the certificate chain is not UTF-8 text"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ca = std::make_shared<ScriptedCa>(certs, kDomain);
    handle = std::make_shared<ScriptedConnection>(ca);
    account.kid.reset();
    c.arrange();
    auto got = order();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(certs->challenge(), nullptr);
  }
  // A pending authorization is fetched once, then 60 times while it waits.
  EXPECT_EQ(pending_ca->requests_to(url("/authz/1")).size(), 1u + 60u);
}

TEST(AcmeChallenge, CertificateAndKeyAuthorization) {
  AcmeAccount account = fresh_account();
  std::string authorization = key_authorization("tok-1", account);
  EXPECT_EQ(authorization, "tok-1." + jwk_thumbprint(account_jwk(account)));
  EXPECT_EQ(authorization.size(), std::string("tok-1.").size() + 43);

  auto certificate = make_challenge_certificate(kDomain, authorization);
  ASSERT_TRUE(certificate) << certificate.error();
  X509* leaf = (*certificate)->leaf();
  EXPECT_EQ(alt_names(leaf), std::vector<std::string>{"DNS:example.test"});
  Digest digest = sha256(authorization);
  EXPECT_EQ(acme_identifier(leaf), std::string("\x04\x20") + std::string(digest.begin(), digest.end()));
  EXPECT_EQ(X509_get_signature_nid(leaf), NID_ecdsa_with_SHA256);
  EVP_PKEY* pub = X509_get0_pubkey(leaf);
  char group[64] = {};
  std::size_t len = 0;
  EVP_PKEY_get_group_name(pub, group, sizeof group, &len);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_verify(leaf, pub), 1);
  EXPECT_EQ(EVP_PKEY_eq((*certificate)->key(), pub), 1);
  // A new key for every challenge.
  auto second = make_challenge_certificate(kDomain, authorization);
  EXPECT_NE(EVP_PKEY_eq((*second)->key(), pub), 1);

  EXPECT_FALSE(make_challenge_certificate("b\xc3\xa4r.test", authorization));
}

TEST(AcmeDirectory, UrlOfAMember) {
  json::value directory = json::object{{"newOrder", "https://ca.test/o"}, {"newAccount", 3}};
  EXPECT_EQ(directory_url(directory, "newOrder"), "https://ca.test/o");
  EXPECT_EQ(directory_url(directory, "newAccount").error(), "the directory has no newAccount");
  EXPECT_EQ(directory_url(directory, "newNonce").error(), "the directory has no newNonce");
  EXPECT_EQ(directory_url(json::array{"newNonce"}, "newNonce").error(), "the directory has no newNonce");
}

}  // namespace
}  // namespace tarnivel

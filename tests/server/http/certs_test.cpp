#include <gtest/gtest.h>

#include "server/acme/acme_test_support.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "server/http/certs.h"
#include "server/http/tls_setup.h"

namespace tarnivel::certs_test {
namespace {

struct Pair {
  std::string cert, key;
};

// A fresh self-signed certificate and its key, as PEM.
Pair fresh_pair() {
  std::string dir = make_test_dir("certs");
  EXPECT_TRUE(make_self_signed_certificate(dir, true));
  return Pair{*read_file(dir + "/tls/cert.pem"), *read_file(dir + "/tls/key.pem")};
}

SharedCertifiedKey fresh_key() {
  Pair p = fresh_pair();
  auto k = certified_key_from_pem(p.cert, p.key);
  EXPECT_TRUE(k) << k.error();
  return k ? *k : nullptr;
}

std::string alpn(std::initializer_list<std::string_view> names) {
  std::string wire;
  for (std::string_view n : names) {
    wire.push_back(static_cast<char>(n.size()));
    wire.append(n);
  }
  return wire;
}

TEST(CertsResolver, ChoosesBySniAndAlpn) {
  SharedCertifiedKey own = fresh_key(), issued = fresh_key(), challenge = fresh_key();
  Certs plain(own, std::nullopt);
  Certs domain(own, std::string("example.test"));
  const std::string h2 = alpn({"h2", "http/1.1"}), acme = alpn({"acme-tls/1"}), both = alpn({"h2", "acme-tls/1"});

  struct Case {
    std::string name;
    const Certs* certs;
    std::optional<std::string_view> sni;
    std::string alpn;
    const CertifiedKey* want;
  };
  auto run = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      ClientHello hello{c.sni, c.alpn};
      EXPECT_EQ(resolve_certificate(*c.certs, hello).get(), c.want) << c.name;
    }
  };
  // Nothing issued yet: the domain gets no certificate.
  run({
      {"no domain, no SNI", &plain, std::nullopt, h2, own.get()},
      {"no domain, any SNI", &plain, "example.test", h2, own.get()},
      {"no domain, acme", &plain, "example.test", acme, own.get()},
      {"domain before issue", &domain, "example.test", h2, nullptr},
      {"validation outside a challenge", &domain, "example.test", acme, nullptr},
      {"other name", &domain, "other.test", h2, own.get()},
      {"no SNI", &domain, std::nullopt, h2, own.get()},
  });
  set_issued_certificate(domain, issued);
  run({
      {"domain", &domain, "example.test", h2, issued.get()},
      {"domain in other case", &domain, "EXAMPLE.test", h2, issued.get()},
      {"domain without ALPN", &domain, "example.test", "", issued.get()},
      {"trailing dot", &domain, "example.test.", h2, own.get()},
      {"subdomain", &domain, "www.example.test", h2, own.get()},
      {"address", &domain, "192.0.2.1", h2, own.get()},
      {"acme-tls/1 after h2 still asks the challenge slot", &domain, "example.test", both, nullptr},
      {"acme-tls/1 with another name", &domain, "other.test", acme, own.get()},
  });
  set_challenge_certificate(domain, challenge);
  run({
      {"validation", &domain, "Example.Test", acme, challenge.get()},
      {"validation after h2", &domain, "example.test", both, challenge.get()},
      {"ordinary client during a validation", &domain, "example.test", h2, issued.get()},
  });
  set_challenge_certificate(domain, nullptr);
  run({{"challenge removed", &domain, "example.test", acme, nullptr}});
  EXPECT_EQ(domain.issued().get(), issued.get());
}

TEST(CertsResolver, HandshakeKeepsItsKeyWhenTheSlotIsReplaced) {
  SharedCertifiedKey own = fresh_key(), first = fresh_key(), second = fresh_key();
  Certs certs(own, std::string("example.test"));
  set_issued_certificate(certs, first);
  std::weak_ptr<const CertifiedKey> watch = first;
  SharedCertifiedKey taken = resolve_certificate(certs, ClientHello{"example.test", ""});
  first.reset();
  set_issued_certificate(certs, second);
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(taken.get(), watch.lock().get());
  taken.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(CertsPem, CertifiedKeyFromPem) {
  Pair a = fresh_pair(), b = fresh_pair();
  // A key section first, then two certificates: both certificates, in order.
  auto k = certified_key_from_pem(a.key + "junk between sections\n" + a.cert + b.cert, a.key + b.key);
  ASSERT_TRUE(k) << k.error();
  auto chain = (*k)->chain_der();
  ASSERT_EQ(chain.size(), 2u);
  auto first = pem_certificates(a.cert), second = pem_certificates(b.cert);
  EXPECT_EQ(chain[0], first->at(0));
  EXPECT_EQ(chain[1], second->at(0));

  struct Case {
    std::string name, chain, key, error;
  };
  std::string truncated = a.cert.substr(0, a.cert.size() / 2);
  Case cases[] = {
      {"both empty", "", "", "no certificate"},
      {"only a key as chain", a.key, a.key, "no certificate"},
      {"empty key", a.cert, "", "no key"},
      {"certificate as key", a.cert, a.cert, "no key"},
  };
  for (const Case& c : cases) {
    auto r = certified_key_from_pem(c.chain, c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  auto broken = certified_key_from_pem(truncated, a.key);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error(), "no certificate");
  EXPECT_FALSE(broken.error().empty());
  auto bad_base64 = certified_key_from_pem(a.cert, "-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n");
  ASSERT_FALSE(bad_base64);
  EXPECT_NE(bad_base64.error(), "no key");
}

// DER by hand: tag, length (short or long form), content.
std::vector<std::uint8_t> tlv(std::uint8_t tag, const std::vector<std::uint8_t>& content) {
  std::vector<std::uint8_t> out{tag};
  std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> certificate(std::uint8_t tag, std::string_view not_after, bool version = true,
                                      std::size_t padding = 0) {
  auto tbs = cat({
      version ? tlv(0xA0, tlv(0x02, {2})) : std::vector<std::uint8_t>{},
      tlv(0x02, {0x01, 0x02}),
      tlv(0x30, tlv(0x06, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02})),
      tlv(0x30, std::vector<std::uint8_t>(padding, 0x00)),
      tlv(0x30, cat({tlv(0x17, bytes("750101000000Z")), tlv(tag, bytes(not_after))})),
      tlv(0x30, {}),
  });
  return tlv(0x30, cat({tlv(0x30, tbs), tlv(0x30, {}), tlv(0x03, {0x00})}));
}

TEST(CertsEnd, ReadsNotAfter) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> der;
    std::optional<std::int64_t> seconds;
  };
  std::vector<std::uint8_t> good = certificate(0x18, "20991231235959Z");
  Case cases[] = {
      {"UTCTime 49 is 2049", certificate(0x17, "491231235959Z"), 2524607999},
      {"UTCTime 50 is 1950", certificate(0x17, "500101000000Z"), -631152000},
      {"GeneralizedTime", good, 4102444799},
      {"fraction ignored", certificate(0x18, "20991231235959.5Z"), 4102444799},
      {"offset ignored", certificate(0x18, "20991231235959+0100"), 4102444799},
      {"without version", certificate(0x18, "20991231235959Z", false), 4102444799},
      {"long-form lengths", certificate(0x18, "20991231235959Z", true, 300), 4102444799},
      {"fields not range-checked", certificate(0x18, "20991331000000Z"), 4102444800 + 30LL * 86400},
      {"too short", certificate(0x18, "2099123123595"), std::nullopt},
      {"other tag", certificate(0x04, "20991231235959Z"), std::nullopt},
      {"not digits", certificate(0x18, "2099123123x959Z"), std::nullopt},
      {"signed field", certificate(0x18, "20991231-35959Z"), 4102358400LL - 3 * 3600 + 59 * 60 + 59},
      {"sign before a letter", certificate(0x18, "20991231-x5959Z"), std::nullopt},
      {"not UTF-8", certificate(0x18, "20991231235959\xff"), std::nullopt},
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 5), std::nullopt},
      {"empty", {}, std::nullopt},
      {"indefinite length", {0x30, 0x80, 0x00, 0x00}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::int64_t> got = certificate_end(c.der);
    if (c.seconds) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *c.seconds * 1000000) << c.name;
    } else {
      EXPECT_FALSE(got) << c.name;
    }
  }
  // A two-digit field may carry a sign: "+2" reads as 2.
  auto signed_month = certificate_end(certificate(0x18, "2099+231000000Z"));
  ASSERT_TRUE(signed_month);
  EXPECT_EQ(signed_month, certificate_end(certificate(0x18, "20990231000000Z")));
}

TEST(CertsEnd, OfTheSelfSignedCertificate) {
  Pair p = fresh_pair();
  auto der = pem_certificates(p.cert);
  ASSERT_TRUE(der);
  EXPECT_EQ(certificate_end(der->at(0)), 4102358400LL * 1000000);
}

TEST(CertsParams, NamesInTheirOrder) {
  auto params = make_certificate_params({"192.0.2.1", "example.test", "2001:db8::1"});
  ASSERT_TRUE(params) << params.error();
  ASSERT_EQ(params->names.size(), 3u);
  EXPECT_TRUE(params->names[0].ip);
  EXPECT_EQ(params->names[0].address, (std::vector<std::uint8_t>{192, 0, 2, 1}));
  EXPECT_FALSE(params->names[1].ip);
  EXPECT_EQ(params->names[1].text, "example.test");
  EXPECT_TRUE(params->names[2].ip);
  EXPECT_EQ(params->names[2].address.size(), 16u);
  EXPECT_TRUE(params->extensions.empty());

  // The certificate and the request carry them in that order.
  auto key = generate_p256_key();
  ASSERT_TRUE(key) << key.error();
  auto pem = make_self_signed_pem(*params, key->get());
  ASSERT_TRUE(pem) << pem.error();
  X509* x = acme_test::read_x509(pem_certificates(*pem)->at(0));
  const std::vector<std::string> names{"IP:192.0.2.1", "DNS:example.test", "IP:2001:db8::1"};
  EXPECT_EQ(acme_test::alt_names(x), names);
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(x)), 0);
  EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(x, X509_get_ext_by_NID(x, NID_subject_alt_name, -1))), 1);
  EXPECT_EQ(X509_verify(x, X509_get0_pubkey(x)), 1);
  X509_free(x);
  auto request = make_certificate_request(*params, key->get());
  ASSERT_TRUE(request) << request.error();
  const unsigned char* p = request->data();
  X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(request->size()));
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(X509_REQ_verify(req, X509_REQ_get0_pubkey(req)), 1);
  EXPECT_EQ(X509_REQ_get_signature_nid(req), NID_ecdsa_with_SHA256);
  X509_REQ_free(req);

  for (std::string bad : {"b\xc3\xa4r.test", "caf\xe9.test"}) {
    auto refused = make_certificate_params({"fine.test", bad});
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), bad + ": a DNS name is ASCII text");
  }
}

}  // namespace
}  // namespace tarnivel

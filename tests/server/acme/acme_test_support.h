// Helpers of the ACME tests: running a coroutine to its end, keys and certificates made on
// the spot, JWS checks by an independent verifier, and a scripted certificate authority
// that speaks enough ACME to carry an order through, checking every signed request.
#pragma once

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "server/acme/acme_ca_client.h"
#include "server/acme/acme_jws.h"
#include "server/acme/acme_order.h"
#include "server/http/certs.h"

namespace tarnivel::acme_test {

namespace asio = boost::asio;
namespace json = boost::json;

// Runs the coroutine on a fresh I/O context of this thread until it ends.
template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(work), asio::use_future);
  // Returns once no work is left, which is when the coroutine has ended. It has to come before
  // done.get(): this thread is the one that drives the coroutine, and waiting on the future first
  // would block for ever. get() also rethrows an exception the coroutine left with.
  io.run();
  return done.get();
}

inline std::string bytes_text(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

// A P-256 key of the private scalar (hex), as the PKCS#8 DER that account.key holds.
inline std::string pkcs8_of_scalar(const char* hex) {
  BIGNUM* d = nullptr;
  // d starts as null, so BN_hex2bn allocates it; the text must be the hex digits of a valid P-256
  // scalar.
  BN_hex2bn(&d, hex);
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* point = EC_POINT_new(group);
  // Multiplies the generator by d to get the public point, because the key is built from both
  // halves below.
  EC_POINT_mul(group, point, d, nullptr, nullptr, nullptr);
  // Uncompressed form: one byte 0x04, then x and y of 32 bytes each, 65 in all.
  unsigned char pub[65];
  EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char* der = nullptr;
  // With der null, i2d allocates the buffer, which is why it is copied into out and released with
  // OPENSSL_free.
  int len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  EC_POINT_free(point);
  EC_GROUP_free(group);
  BN_free(d);
  return out;
}

inline AcmeAccount fresh_account() {
  auto der = AccountKey::generate_pkcs8();
  EXPECT_TRUE(der) << der.error();
  auto key = AccountKey::from_pkcs8(*der);
  EXPECT_TRUE(key) << key.error();
  return AcmeAccount{std::nullopt, std::move(*key)};
}

// Whether the 64-byte r || s signature over `input` verifies with the P-256 JWK's key.
inline bool verify_es256(const json::object& jwk, std::string_view input, std::string_view signature) {
  auto x = base64url_decode(jwk.at("x").as_string()), y = base64url_decode(jwk.at("y").as_string());
  // Anything of another size is turned down here, since the fixed offsets below read exactly 64
  // signature bytes and the point needs 65 bytes.
  if (!x || !y || x->size() != 32 || y->size() != 32 || signature.size() != 64) return false;
  std::string point = "\x04" + *x + *y;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  bool ok = EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  const auto* s = reinterpret_cast<const unsigned char*>(signature.data());
  // The signature splits at byte 32 into r and s. ECDSA_SIG_set0 takes over both numbers, so
  // freeing sig frees them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(s, 32, nullptr), BN_bin2bn(s + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // A JWS carries r and s as plain bytes, but EVP_DigestVerify expects the DER form, hence the
  // conversion.
  int der_len = i2d_ECDSA_SIG(sig, &der);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ok = ok && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
       EVP_DigestVerify(md, der, static_cast<std::size_t>(der_len), reinterpret_cast<const unsigned char*>(input.data()),
                        input.size()) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return ok;
}

// A certificate for the names, self-signed with a new key, ending at `not_after`
// (GeneralizedTime text), and its key, both as PEM.
struct PemPair {
  std::string cert, key;
};
inline PemPair self_signed(const std::vector<std::string>& names, const std::string& not_after = "20310101000000Z") {
  auto params = make_certificate_params(names);
  EXPECT_TRUE(params) << params.error();
  params->not_after = not_after;
  auto key = generate_p256_key();
  auto cert = make_self_signed_pem(*params, key->get());
  EXPECT_TRUE(cert) << cert.error();
  return PemPair{*cert, *private_key_pem(key->get())};
}

inline X509* read_x509(std::span<const std::uint8_t> der) {
  // d2i_X509 moves the pointer it is given, so it gets a copy. The caller frees the result, which
  // is null when the bytes do not parse.
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// The DNS and IP entries of a certificate's alternative names, IPs as text.
inline std::vector<std::string> alt_names(X509* x) {
  std::vector<std::string> out;
  // Null when the certificate has no such extension; the loop then does not run and the free does
  // nothing.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type == GEN_DNS) {
      out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                                         static_cast<std::size_t>(ASN1_STRING_length(g->d.dNSName))));
    } else if (g->type == GEN_IPADD) {
      char text[64] = {};
      int len = ASN1_STRING_length(g->d.iPAddress);
      inet_ntop(len == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(g->d.iPAddress), text, sizeof text);
      out.push_back(std::string("IP:") + text);
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

// The value of the critical acmeIdentifier extension of a certificate; empty when it is
// missing or not critical.
inline std::string acme_identifier(X509* x) {
  ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.5.5.7.1.31", 1);
  int at = X509_get_ext_by_OBJ(x, oid, -1);
  ASN1_OBJECT_free(oid);
  if (at < 0) return {};
  X509_EXTENSION* ext = X509_get_ext(x, at);
  if (X509_EXTENSION_get_critical(ext) != 1) return {};
  // The content is returned as it stands, still DER: for a tls-alpn-01 certificate 0x04, 0x20 and
  // a 32-byte hash, 34 bytes.
  ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                     static_cast<std::size_t>(ASN1_STRING_length(data)));
}

// One request as the scripted authority saw it, its JWS taken apart.
struct Seen {
  std::string method, url;
  std::optional<std::string> body;
  json::object header;                 // the protected header
  std::optional<json::value> payload;  // none for a POST-as-GET
  std::string payload_text;            // the decoded payload's JSON text
  bool signed_well = false;            // signature verified, nonce fresh, url matching
};

inline CaResponse json_answer(std::uint16_t status, const json::value& body, std::optional<std::string> location = {}) {
  CaResponse r;
  r.status = status;
  r.body = json::serialize(body);
  r.location = std::move(location);
  return r;
}

inline CaResponse problem(std::uint16_t status, std::string_view type, std::string_view detail = "refused") {
  return json_answer(status, json::object{{"type", type}, {"detail", detail}});
}

// A certificate authority that answers from `answers` by URL. Its defaults carry one
// order for `domain` through: one authorization with an http-01 and a tls-alpn-01
// challenge, validated by looking at the challenge slot of `certs` as a validation
// handshake would; the download serves `chain`.
class ScriptedCa {
 public:
  using Answer = std::function<std::expected<CaResponse, std::string>(const Seen&)>;

  ScriptedCa(std::shared_ptr<Certs> certs, std::string domain) : certs(std::move(certs)), domain(std::move(domain)) {
    // Goes through this->domain because the parameter of the same name has been moved from. The
    // chain's own key is dropped, so its leaf does not carry the key of any request.
    chain = self_signed({this->domain}).cert;
    // The answers capture a copy of base, and several capture `this`, so the object must stay
    // where it was built.
    const std::string b = base;
    answers[b + "/dir"] = [b](const Seen&) {
      return json_answer(200, json::object{{"newNonce", b + "/nonce"},
                                           {"newAccount", b + "/account"},
                                           {"newOrder", b + "/order"}});
    };
    answers[b + "/nonce"] = [](const Seen&) { return CaResponse{200, {}, {}, {}}; };
    // Keeps the key from the newAccount header. Later requests name the account by kid, and
    // without this key their signatures and the challenge could not be checked.
    answers[b + "/account"] = [this, b](const Seen& s) {
      if (s.header.contains("jwk")) account_jwk = s.header.at("jwk").as_object();
      return json_answer(201, json::object{{"status", "valid"}}, b + "/acct/1");
    };
    answers[b + "/order"] = [b](const Seen&) {
      return json_answer(201,
                         json::object{{"status", "pending"},
                                      {"authorizations", json::array{b + "/authz/1"}},
                                      {"finalize", b + "/finalize/1"}},
                         b + "/order/1");
    };
    // The http-01 challenge comes first, with another token and no default answer at its URL, so a
    // client that takes the first challenge in the list gets a 404.
    answers[b + "/authz/1"] = [this, b](const Seen&) {
      return json_answer(200, json::object{{"status", authorization_status},
                                           {"challenges", json::array{
                                                              json::object{{"type", "http-01"},
                                                                           {"url", b + "/chall/0"},
                                                                           {"token", "wrong"}},
                                                              json::object{{"type", "tls-alpn-01"},
                                                                           {"url", b + "/chall/1"},
                                                                           {"token", "tok-1"}},
                                                          }}});
    };
    // Validation happens right here, while the request is answered, so the challenge certificate
    // must be in place before the client posts. The reply still says processing: the outcome shows
    // only when the authorization is read again.
    answers[b + "/chall/1"] = [this](const Seen&) {
      authorization_status = validates("tok-1") ? "valid" : "invalid";
      return json_answer(200, json::object{{"status", "processing"}});
    };
    answers[b + "/finalize/1"] = [this](const Seen& s) {
      csr_ok = checks_csr(s);
      order_status = csr_ok ? "valid" : "invalid";
      return json_answer(200, json::object{{"status", "processing"}});
    };
    answers[b + "/order/1"] = [this, b](const Seen&) {
      json::object o{{"status", order_status}};
      // The certificate URL appears only in a valid order, so a client has to read the order again
      // after finalizing.
      if (order_status == "valid") o["certificate"] = b + "/cert/1";
      return json_answer(200, o);
    };
    // Reads chain when asked, so a test can replace it after construction.
    answers[b + "/cert/1"] = [this](const Seen&) { return CaResponse{200, {}, {}, chain}; };
  }

  std::expected<CaResponse, std::string> handle(std::string method, std::string url, std::optional<std::string> body) {
    Seen s{std::move(method), std::move(url), std::move(body), {}, {}, {}, false};
    if (s.body) take_apart(s);
    // Recorded before the answer is chosen, so refused and unknown requests are listed too.
    seen.push_back(s);
    auto it = answers.find(s.url);
    std::expected<CaResponse, std::string> r;
    // While strict is set, a request with a body that fails its check does not reach the answers;
    // this covers bad signatures, a wrong URL and used nonces alike.
    if (s.body && !s.signed_well && strict) {
      r = problem(400, "urn:ietf:params:acme:error:badNonce");
    } else if (it == answers.end()) {
      r = problem(404, "urn:ietf:params:acme:error:malformed");
    } else {
      r = it->second(s);
    }
    // Error statuses get a nonce as well, so a client can retry after a refusal: the first is
    // nonce-1, then nonce-2. A result without a response carries none.
    if (r && !silent.contains(s.url)) r->replay_nonce = "nonce-" + std::to_string(++nonce_count);
    if (r && r->replay_nonce) fresh_nonces.insert(*r->replay_nonce);
    return r;
  }

  // The requests of one URL, in order.
  std::vector<Seen> requests_to(const std::string& url) const {
    std::vector<Seen> out;
    for (const Seen& s : seen)
      if (s.url == url) out.push_back(s);
    return out;
  }

  // What a validation handshake with ALPN "acme-tls/1" and the domain as SNI would see.
  bool validates(const std::string& token) {
    // In the wire format a protocol name follows its length: 0x0a is 10, the length of acme-tls/1.
    // The literal is split because the hex escape would otherwise run on into the letters a and c.
    static constexpr std::string_view kAcmeAlpn = "\x0a" "acme-tls/1";
    ClientHello hello{domain, kAcmeAlpn};
    SharedCertifiedKey presented = resolve_certificate(*certs, hello);
    if (!presented || !account_jwk) return false;
    X509* leaf = presented->leaf();
    // The key authorization is the token, a dot and the thumbprint of the account key; the
    // certificate carries its SHA-256.
    Digest expected = sha256(token + "." + jwk_thumbprint(*account_jwk));
    // 0x04 0x20 is the DER header of an octet string of 32 bytes, the length of the hash.
    std::string want = std::string("\x04\x20") + std::string(expected.begin(), expected.end());
    return alt_names(leaf) == std::vector<std::string>{"DNS:" + domain} && acme_identifier(leaf) == want;
  }

  bool checks_csr(const Seen& s) {
    if (!s.payload || !s.payload->is_object()) return false;
    const json::object& o = s.payload->as_object();
    if (o.size() != 1 || !o.contains("csr") || !o.at("csr").is_string()) return false;
    auto der = base64url_decode(o.at("csr").as_string());
    if (!der) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der->size()));
    if (req == nullptr) return false;
    // Owned by req, so req is freed only after the key has been written out below.
    EVP_PKEY* key = X509_REQ_get0_pubkey(req);
    bool ok = X509_REQ_verify(req, key) == 1 && X509_REQ_get_signature_nid(req) == NID_ecdsa_with_SHA256;
    char group[64] = {};
    std::size_t len = 0;
    ok = ok && EVP_PKEY_get_group_name(key, group, sizeof group, &len) == 1 && std::string(group) == "prime256v1";
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
    int at = X509v3_get_ext_by_NID(exts, NID_subject_alt_name, -1);
    std::vector<std::string> names;
    if (at >= 0) {
      auto* gens = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(sk_X509_EXTENSION_value(exts, at)));
      for (int i = 0; gens && i < sk_GENERAL_NAME_num(gens); ++i) {
        GENERAL_NAME* g = sk_GENERAL_NAME_value(gens, i);
        if (g->type == GEN_DNS)
          names.push_back(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                                      static_cast<std::size_t>(ASN1_STRING_length(g->d.dNSName))));
      }
      GENERAL_NAMES_free(gens);
    }
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    // Cleared first, so a request that fails the signature or curve check leaves no key from an
    // earlier one.
    csr_key_pem.clear();
    if (ok) {
      BIO* bio = BIO_new(BIO_s_mem());
      PEM_write_bio_PUBKEY(bio, key);
      char* data = nullptr;
      long n = BIO_get_mem_data(bio, &data);
      csr_key_pem.assign(data, static_cast<std::size_t>(n));
      BIO_free(bio);
    }
    X509_REQ_free(req);
    // The domain must be the one DNS name asked for; none, a second or a repeated one fails.
    return ok && names == std::vector<std::string>{domain};
  }

  const std::string base = "https://ca.test";
  std::shared_ptr<Certs> certs;
  std::string domain;
  // Keyed by full URL. Tests replace an entry to change one step and leave the rest of the order
  // working.
  std::map<std::string, Answer> answers;
  std::vector<Seen> seen;
  std::optional<json::object> account_jwk;  // of the last newAccount
  // Set by the challenge answer; no default answer sets it back, so a second order on the same
  // authority finds it as the first left it.
  std::string authorization_status = "pending";
  std::string order_status = "pending";
  std::string chain;
  bool csr_ok = false;
  std::string csr_key_pem;  // the public key of the last good request
  std::set<std::string> silent;  // URLs whose answers carry no Replay-Nonce (others a new one)
  bool strict = true;       // refuse a badly signed request with badNonce
  // Handed out and not used yet; a request whose header can be read removes the one it names.
  std::set<std::string> fresh_nonces;
  int nonce_count = 0;

 private:
  // Fills in what it can and returns early when a part cannot be read. signed_well stays false
  // then, which makes handle refuse the request while strict is on.
  void take_apart(Seen& s) {
    boost::system::error_code ec;
    json::value v = json::parse(*s.body, ec);
    if (ec || !v.is_object()) return;
    const json::object& o = v.as_object();
    if (o.size() != 3 || !o.contains("protected") || !o.contains("payload") || !o.contains("signature")) return;
    auto header = base64url_decode(o.at("protected").as_string());
    auto payload = base64url_decode(o.at("payload").as_string());
    auto signature = base64url_decode(o.at("signature").as_string());
    if (!header || !payload || !signature) return;
    json::value h = json::parse(*header, ec);
    if (ec || !h.is_object()) return;
    s.header = h.as_object();
    s.payload_text = *payload;
    // An empty payload marks a POST-as-GET, so payload stays unset and is told apart from an empty
    // object.
    if (!payload->empty()) s.payload = json::parse(*payload, ec);
    const json::object* jwk = nullptr;
    // newAccount brings its key in the header; after that kid refers to the account whose key was
    // remembered.
    if (s.header.contains("jwk")) {
      jwk = s.header.at("jwk").if_object();
    } else if (account_jwk && s.header.contains("kid")) {
      jwk = &*account_jwk;
    }
    std::string nonce = s.header.contains("nonce") ? std::string(s.header.at("nonce").as_string()) : "";
    // erase both checks and uses up the nonce: it returns 1 only for one that was handed out and
    // not used, so a repeated request fails.
    bool fresh = fresh_nonces.erase(nonce) == 1;
    // The signature covers the encoded parts as sent, joined by a dot, not the decoded JSON.
    std::string input = std::string(o.at("protected").as_string()) + "." + std::string(o.at("payload").as_string());
    s.signed_well = jwk && fresh && s.header.contains("url") && s.header.at("url") == json::value(s.url) &&
                    verify_es256(*jwk, input, *signature);
  }
};

// The connection handle that reaches a scripted authority.
class ScriptedConnection : public CaConnection {
 public:
  explicit ScriptedConnection(std::shared_ptr<ScriptedCa> ca) : ca_(std::move(ca)) {}
  asio::awaitable<std::expected<CaResponse, std::string>> request(std::string method, std::string url,
                                                                  std::optional<std::string> body) const override {
    // Answers at once without suspending. A new connection made from the same pointer reaches the
    // same authority, so its state outlives each connection.
    co_return ca_->handle(std::move(method), std::move(url), std::move(body));
  }

 private:
  std::shared_ptr<ScriptedCa> ca_;
};

}  // namespace tarnivel::acme_test

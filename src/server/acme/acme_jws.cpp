/*
 * Signs JSON requests with a P-256 account key and posts them to the certificate authority.
 * post_jws has jws_body build and sign the text, sends it through ca_request, and stores the nonce
 * of the answer in the client for the next request. The nonce is thus state shared by all requests
 * of a client, which should follow one another: two at once would sign the same one. The key comes
 * from PKCS#8 bytes and keeps its public coordinates beside it, ready for the JWK.
 */
#include "server/acme/acme_jws.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "crypto/canonical_json.h"
#include "crypto/sha256.h"
#include "logic/core/arguments.h"

namespace tarnivel {
namespace {

namespace json = boost::json;

// A character's position is its 6-bit value; both encoding and decoding rely on this order.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kBadNonce = "urn:ietf:params:acme:error:badNonce";


struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// "EC" covers many curves, so the group is checked too. ES256 and the 32-byte halves used in this
// code hold for P-256 only; `prime256v1` is the library's name for it.
bool is_p256(EVP_PKEY* key) {
  if (!EVP_PKEY_is_a(key, "EC")) return false;
  char group[64] = {};
  std::size_t len = 0;
  return EVP_PKEY_get_group_name(key, group, sizeof group, &len) == 1 && std::string_view(group) == "prime256v1";
}

// A big number written as exactly 32 big-endian bytes.
bool coordinate(EVP_PKEY* key, const char* name, std::array<std::uint8_t, 32>& out) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return false;
  // Pads on the left: a coordinate whose top byte is zero has 31 significant bytes or fewer, yet a
  // JWK needs the full width. A number too large for 32 bytes makes the call fail.
  bool ok = BN_bn2binpad(bn, out.data(), 32) == 32;
  BN_free(bn);
  return ok;
}

}  // namespace

// The result is the private key in unencrypted DER, the form from_pkcs8 reads back; whoever stores
// it must keep it secret.
std::expected<std::string, std::string> AccountKey::generate_pkcs8() {
  auto key = generate_p256_key();
  if (!key) return std::unexpected(key.error());
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key->get());
  if (info == nullptr) return tls_library_failure();
  unsigned char* der = nullptr;
  int len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (len <= 0) return tls_library_failure();
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  // Wipes the library's copy of the private key before freeing it; the copy in `out` is the
  // caller's.
  OPENSSL_clear_free(der, static_cast<std::size_t>(len));
  return out;
}

std::expected<AccountKey, std::string> AccountKey::from_pkcs8(std::string_view der) {
  // The library's error queue belongs to the thread, so entries left by earlier calls are dropped
  // before this one can add its own.
  ERR_clear_error();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (info == nullptr) return tls_library_failure();
  KeyRef key(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key) return tls_library_failure();
  if (!is_p256(key.get())) return std::unexpected(std::string("not a P-256 key"));
  AccountKey out;
  if (!coordinate(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, out.x_) ||
      !coordinate(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, out.y_))
    return tls_library_failure();
  out.key_ = std::move(key);
  return out;
}

std::expected<std::array<std::uint8_t, 64>, std::string> AccountKey::sign(std::string_view bytes) const {
  ERR_clear_error();
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1) return tls_library_failure();
  std::size_t len = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The first call, without a buffer, only asks for the greatest possible length. The second signs
  // and lowers `len` to the length written, which can be shorter, so the parsing below uses `len`
  // and not the buffer's size.
  if (EVP_DigestSign(md.get(), nullptr, &len, data, bytes.size()) != 1) return tls_library_failure();
  std::vector<unsigned char> der(len);
  if (EVP_DigestSign(md.get(), der.data(), &len, data, bytes.size()) != 1) return tls_library_failure();
  // The library writes the DER form; JWS wants r and s as two 32-byte numbers.
  const unsigned char* p = der.data();
  std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
  if (!sig) return tls_library_failure();
  std::array<std::uint8_t, 64> out{};
  // r fills bytes 0 to 31 and s bytes 32 to 63, each padded with leading zeros, since a reader
  // splits the signature at the middle.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + 32, 32) != 32)
    return tls_library_failure();
  return out;
}

std::string base64url(std::span<const std::uint8_t> bytes) {
  std::string out;
  // The unpadded length, rounded up: 32 bytes give (128 + 2) / 3 = 43 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  std::size_t left = bytes.size() - i;
  // One byte left gives two characters and two give three, with zero bits filling the last one and
  // no "=" added. The single byte 0xFF becomes `_w`.
  if (left > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (left == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    if (left == 2) out.push_back(kAlphabet[(n >> 6) & 63]);
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  return base64url(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // A remainder of one character carries 6 bits, less than a byte, so no encoding has that length.
  // Padding is refused as well, because "=" is not in the alphabet.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    std::size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    // Old bits may run off the top of `acc` harmlessly: at most 12 are pending at a time, and the
    // mask picks the byte wanted.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

json::object account_jwk(const AcmeAccount& account) {
  json::object jwk;
  jwk["crv"] = "P-256";
  jwk["kty"] = "EC";
  jwk["x"] = base64url(account.key.x());
  jwk["y"] = base64url(account.key.y());
  return jwk;
}

// Hashes the canonical form, so the order in which members were inserted does not matter. An extra
// member would change the result, so pass just the four that account_jwk sets.
std::string jwk_thumbprint(const json::object& jwk) {
  Digest digest = sha256(write_canonical_json(json::value(jwk)));
  return base64url(digest);
}

// Text that does not parse gives null, as does the JSON text `null`, so callers must test the type
// before using the value.
json::value body_json(std::string_view body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec) return nullptr;
  return v;
}

std::expected<std::string, std::string> jws_body(const AcmeClient& client, const std::string& url,
                                                 const std::optional<json::value>& payload) {
  json::object header;
  header["alg"] = "ES256";
  header["nonce"] = client.nonce;
  header["url"] = url;
  // Exactly one of the two goes in: the account's `kid` once it is known, before that the public
  // key itself.
  if (client.account.kid) {
    header["kid"] = *client.account.kid;
  } else {
    header["jwk"] = account_jwk(client.account);
  }
  std::string protected_part = base64url(json::serialize(header));
  // No payload gives an empty part, which differs from an empty object: `{}` is encoded as `e30`.
  std::string payload_part = payload ? base64url(json::serialize(*payload)) : std::string();
  auto signature = client.account.key.sign(protected_part + "." + payload_part);
  if (!signature) return std::unexpected(signature.error());
  json::object body;
  body["protected"] = protected_part;
  body["payload"] = payload_part;
  body["signature"] = base64url(*signature);
  return json::serialize(body);
}

// The parameters are references used across waits, so the caller must keep all three alive until
// the coroutine ends.
boost::asio::awaitable<std::expected<CaResponse, std::string>> post_jws(AcmeClient& client, const std::string& url,
                                                                        const std::optional<json::value>& payload) {
  for (int attempt = 0;; ++attempt) {
    // Built anew on each attempt, because the nonce is part of the signed header and a retry needs
    // a fresh signature.
    auto body = jws_body(client, url, payload);
    if (!body) co_return std::unexpected(body.error());
    CaHandle ca = client.ca;  // kept alive across the wait
    auto answer = co_await ca_request(*ca, "POST", url, std::move(*body));
    if (!answer) co_return std::unexpected(answer.error());
    // Stored before the status is examined, since a refusal can bring a new nonce too and the
    // retry needs it. Without the header the old nonce stays.
    if (answer->replay_nonce) client.nonce = *answer->replay_nonce;
    if (answer->status < 400) co_return std::move(*answer);
    json::value problem = body_json(answer->body);
    const json::object* o = problem.if_object();
    const json::value* type = o ? o->if_contains("type") : nullptr;
    bool bad_nonce = type && type->is_string() && type->get_string() == kBadNonce;
    // Only the first attempt may be repeated, so at most two requests are sent; a second refusal
    // is returned as an error.
    if (bad_nonce && attempt == 0) continue;
    co_return std::unexpected(url + ": " + std::to_string(answer->status) + " " + decode_utf8_lossy(answer->body));
  }
}

}  // namespace tarnivel

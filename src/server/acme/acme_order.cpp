/*
 * Obtains a certificate for one domain by running an ACME order as a sequence of coroutines.
 * order_certificate drives it: two unsigned requests supply the directory and a first nonce, and
 * from then on the signed requests go through post_jws with one shared AcmeClient, whose nonce and
 * account change as the order advances. authorize proves control of the domain for one
 * authorization, holding a challenge certificate in the shared Certs store while the authority
 * checks it. poll_acme_status serves both the authorizations and the order itself. Failures travel
 * up as std::expected texts, and the first one ends the order.
 */
#include "server/acme/acme_order.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>

#include "crypto/sha256.h"
#include "types/utf8.h"

namespace tarnivel {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// Bounds one call of poll_acme_status, not the whole order: each authorization and the order get
// their own 60 fetches. With an interval of 2 s, a poll gives up after 60 pauses, about 120 s plus
// the time of the requests.
constexpr int kMaxPolls = 60;
constexpr std::string_view kAcmeIdentifierOid = "1.3.6.1.5.5.7.1.31";
// The statuses during which polling goes on.
const std::vector<std::string> kAuthorizationWaiting{"pending", "processing"};
// "ready" counts as waiting because the order is polled only after finalize was accepted, so it
// means that the authority has not moved on yet. "valid" and "invalid" are absent, so either one
// ends the poll.
const std::vector<std::string> kOrderWaiting{"pending", "ready", "processing"};

template <class T>
using Result = std::expected<T, std::string>;

// A member of an object that is a string; none otherwise (or when `v` is no object).
const json::string* string_member(const json::value& v, std::string_view name) {
  // The result points into `v`, so `v` must outlive it unchanged. A null document, as body_json
  // gives for a body that is not JSON, ends in the same null as a missing member, which lets
  // callers test only once.
  const json::object* o = v.if_object();
  const json::value* m = o ? o->if_contains(name) : nullptr;
  return m ? m->if_string() : nullptr;
}

const json::array* array_member(const json::value& v, std::string_view name) {
  const json::object* o = v.if_object();
  const json::value* m = o ? o->if_contains(name) : nullptr;
  return m ? m->if_array() : nullptr;
}

// Empties the challenge slot when the authorization's work ends, however it ends.
class ChallengeInstalled {
 public:
  // The store is held by reference and must outlive this object; order_certificate's shared_ptr
  // sees to that.
  ChallengeInstalled(Certs& certs, SharedCertifiedKey key) : certs_(certs) {
    set_challenge_certificate(certs_, std::move(key));
  }
  // Runs on the early co_return after a failed answer as well as at the end of the block. Copying
  // is deleted because a second destructor would empty the slot while the first object still
  // counts on it.
  ~ChallengeInstalled() { set_challenge_certificate(certs_, nullptr); }
  ChallengeInstalled(const ChallengeInstalled&) = delete;
  ChallengeInstalled& operator=(const ChallengeInstalled&) = delete;

 private:
  Certs& certs_;
};

// as_tuple delivers the timer's error code as a value, discarded here, so a cancelled timer ends
// the pause early instead of throwing.
asio::awaitable<void> pause(std::chrono::milliseconds interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor, interval);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The authorization at `url`: answers its challenge when it is not valid yet.
asio::awaitable<Result<void>> authorize(std::chrono::milliseconds interval, AcmeClient& client,
                                        const std::string& url, const std::string& domain, Certs& certs) {
  auto fetched = co_await post_jws(client, url, std::nullopt);
  if (!fetched) co_return std::unexpected(fetched.error());
  json::value authorization = body_json(fetched->body);
  const json::string* status = string_member(authorization, "status");
  // An authority may hand out an authorization that is already valid, for example from an earlier
  // order of the same account. Then no certificate is installed and no challenge is answered.
  if (status && *status == "valid") co_return Result<void>();

  const json::value* challenge = nullptr;
  if (const json::array* challenges = array_member(authorization, "challenges")) {
    auto tls_alpn = std::find_if(challenges->begin(), challenges->end(), [](const json::value& c) {
      const json::string* type = string_member(c, "type");
      return type && *type == "tls-alpn-01";
    });
    if (tls_alpn != challenges->end()) challenge = &*tls_alpn;
  }
  if (challenge == nullptr) co_return std::unexpected(std::string("the CA offers no tls-alpn-01 challenge"));
  const json::string* token = string_member(*challenge, "token");
  if (token == nullptr) co_return std::unexpected(std::string("the challenge has no token"));
  const json::string* challenge_url = string_member(*challenge, "url");
  if (challenge_url == nullptr) co_return std::unexpected(std::string("the challenge has no url"));

  auto certificate = make_challenge_certificate(domain, key_authorization(*token, client.account));
  if (!certificate) co_return std::unexpected(certificate.error());
  const std::string answer_url(*challenge_url);
  // Declared outside the block so that the result outlives the guard: the slot is already empty
  // when the outcome is judged.
  Result<json::value> polled;
  {
    // The certificate must be in place before the answer is posted, since the authority may
    // connect as soon as it has the answer.
    ChallengeInstalled installed(certs, std::move(*certificate));
    // The empty object {} tells the authority to start validating. std::nullopt would send a
    // POST-as-GET, which only reads the challenge.
    auto answered = co_await post_jws(client, answer_url, json::value(json::object()));
    if (!answered) co_return std::unexpected(answered.error());
    // Polls the authorization's URL, not the challenge's, since the status of the authorization is
    // what decides.
    polled = co_await poll_acme_status(interval, client, url, kAuthorizationWaiting);
  }
  if (!polled) co_return std::unexpected(polled.error());
  // The poll also ends on "invalid" or on an object without a status, so only "valid" counts as
  // success. The error carries the whole object, and with it any reason the authority gave.
  const json::string* end = string_member(*polled, "status");
  if (end && *end == "valid") co_return Result<void>();
  co_return std::unexpected(domain + " was not validated: " + json::serialize(*polled));
}

}  // namespace

std::expected<std::string, std::string> directory_url(const json::value& directory, std::string_view name) {
  const json::string* url = string_member(directory, name);
  if (url == nullptr) return std::unexpected("the directory has no " + std::string(name));
  return std::string(*url);
}

// For the token "abc" and a thumbprint "xyz" the result is "abc.xyz". The thumbprint ties the
// token to the account key, so this must be the same key that signs the requests.
std::string key_authorization(std::string_view token, const AcmeAccount& account) {
  return std::string(token) + "." + jwk_thumbprint(account_jwk(account));
}

std::expected<SharedCertifiedKey, std::string> make_challenge_certificate(const std::string& domain,
                                                                          std::string_view key_authorization) {
  auto key = generate_p256_key();
  if (!key) return std::unexpected(key.error());
  auto params = make_certificate_params({domain});
  if (!params) return std::unexpected(params.error());
  // The digest covers the whole key authorization, token, dot and thumbprint, as raw bytes rather
  // than hex text.
  Digest digest = sha256(key_authorization);
  CertificateParams::Extension identifier;
  identifier.oid = std::string(kAcmeIdentifierOid);
  identifier.critical = true;
  // 0x04 is the DER tag and 0x20 the length, 32, so the extension value is 34 bytes in all. The
  // length byte is fixed and holds only because a SHA-256 digest always has 32 bytes.
  identifier.value = {0x04, 0x20};  // OCTET STRING of 32 bytes
  identifier.value.insert(identifier.value.end(), digest.begin(), digest.end());
  params->extensions = {std::move(identifier)};
  auto certificate = make_self_signed_pem(*params, key->get());
  if (!certificate) return std::unexpected(certificate.error());
  auto key_pem = private_key_pem(key->get());
  if (!key_pem) return std::unexpected(key_pem.error());
  return certified_key_from_pem(*certificate, *key_pem);
}

asio::awaitable<Result<json::value>> poll_acme_status(std::chrono::milliseconds interval, AcmeClient& client,
                                                      const std::string& url, std::vector<std::string> waiting) {
  for (int fetch = 0; fetch < kMaxPolls; ++fetch) {
    auto fetched = co_await post_jws(client, url, std::nullopt);
    if (!fetched) co_return std::unexpected(fetched.error());
    json::value object = body_json(fetched->body);
    const json::string* status = string_member(object, "status");
    // An object without a status is returned as well, not treated as an error, so callers must
    // inspect what they get.
    if (status == nullptr || std::find(waiting.begin(), waiting.end(), std::string_view(*status)) == waiting.end())
      co_return object;
    co_await pause(interval);
  }
  co_return std::unexpected(url + ": still pending");
}

// GCC 12 pairs the coroutine frame's aligned allocation with the wrong deallocation when
// it inlines the frame's release here; the pairing is the runtime's own and is sound.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Result<OrderedCertificate>> order_certificate(std::chrono::milliseconds interval, CaHandle ca,
                                                              std::string directory, AcmeAccount& account,
                                                              std::string domain, std::shared_ptr<Certs> certs) {
  auto fetched = co_await ca_request(*ca, "GET", directory, std::nullopt);
  if (!fetched) co_return std::unexpected(fetched.error());
  json::value directory_object = body_json(fetched->body);
  // A body that is not JSON shows up here, as "the directory has no newNonce".
  auto new_nonce = directory_url(directory_object, "newNonce");
  if (!new_nonce) co_return std::unexpected(new_nonce.error());
  auto nonce = co_await ca_request(*ca, "HEAD", *new_nonce, std::nullopt);
  if (!nonce) co_return std::unexpected(nonce.error());
  if (!nonce->replay_nonce) co_return std::unexpected(std::string("no Replay-Nonce"));

  // The account is held by reference, so the kid stored below is seen by every later signature
  // made through this client.
  AcmeClient client{*nonce->replay_nonce, std::move(directory_object), ca, account};

  auto new_account = directory_url(client.directory, "newAccount");
  if (!new_account) co_return std::unexpected(new_account.error());
  json::object terms;
  terms["termsOfServiceAgreed"] = true;
  auto registered = co_await post_jws(client, *new_account, json::value(std::move(terms)));
  if (!registered) co_return std::unexpected(registered.error());
  if (!registered->location) co_return std::unexpected(std::string("the account has no Location"));
  // From here on the protected header names the account by its URL instead of carrying the JWK.
  // This must come before newOrder, because only newAccount may be signed with the JWK form.
  account.kid = *registered->location;

  auto new_order = directory_url(client.directory, "newOrder");
  if (!new_order) co_return std::unexpected(new_order.error());
  json::object identifier;
  identifier["type"] = "dns";
  identifier["value"] = domain;
  json::object order_request;
  order_request["identifiers"] = json::array{json::value(std::move(identifier))};
  auto ordered = co_await post_jws(client, *new_order, json::value(std::move(order_request)));
  if (!ordered) co_return std::unexpected(ordered.error());
  if (!ordered->location) co_return std::unexpected(std::string("the order has no Location"));
  const std::string order_url = *ordered->location;
  const json::value order = body_json(ordered->body);
  // Points into `order`, which therefore stays alive and const through the loop below.
  const json::array* authorizations = array_member(order, "authorizations");
  if (authorizations == nullptr) co_return std::unexpected(std::string("the order has no authorizations"));

  // One after another, because each authorization takes over the single challenge slot. An empty
  // array goes straight on to finalize.
  for (const json::value& entry : *authorizations) {
    if (!entry.is_string()) co_return std::unexpected(std::string("an authorization is a URL"));
    auto authorized = co_await authorize(interval, client, std::string(entry.get_string()), domain, *certs);
    if (!authorized) co_return std::unexpected(authorized.error());
  }

  // A fresh key for the certificate itself, separate from both the account key and the key of the
  // challenge certificate.
  auto certificate_key = generate_p256_key();
  if (!certificate_key) co_return std::unexpected(certificate_key.error());
  auto params = make_certificate_params({domain});
  if (!params) co_return std::unexpected(params.error());
  auto request = make_certificate_request(*params, certificate_key->get());
  if (!request) co_return std::unexpected(request.error());

  auto finalize = directory_url(order, "finalize");
  // directory_url works on any JSON object; its text would blame the directory, so it is replaced
  // here.
  if (!finalize) co_return std::unexpected(std::string("the order has no finalize"));
  json::object csr;
  csr["csr"] = base64url(*request);
  auto finalized = co_await post_jws(client, *finalize, json::value(std::move(csr)));
  if (!finalized) co_return std::unexpected(finalized.error());

  // Polls the URL from newOrder's Location, since finalize's answer may still show the order as
  // processing.
  auto polled = co_await poll_acme_status(interval, client, order_url, kOrderWaiting);
  if (!polled) co_return std::unexpected(polled.error());
  // The "certificate" member serves as the test of success: an order that ended as "invalid" has
  // none, and its whole object goes into the error.
  const json::string* certificate_url = string_member(*polled, "certificate");
  if (certificate_url == nullptr)
    co_return std::unexpected("the order did not become valid: " + json::serialize(*polled));

  auto downloaded = co_await post_jws(client, std::string(*certificate_url), std::nullopt);
  if (!downloaded) co_return std::unexpected(downloaded.error());
  if (!is_valid_utf8(downloaded->body))
    co_return std::unexpected(std::string("the certificate chain is not UTF-8 text"));
  auto key_pem = private_key_pem(certificate_key->get());
  if (!key_pem) co_return std::unexpected(key_pem.error());
  co_return OrderedCertificate{std::move(downloaded->body), std::move(*key_pem)};
}
#pragma GCC diagnostic pop

}  // namespace tarnivel

// The certificate store that every TLS handshake reads, and its resolver.
//
// `Certs` holds the server's own certificate (`self_signed`: the first certificate of
// tls/cert.pem with the key of tls/key.pem, whatever certificate that is), the public
// domain name the server was given (`domain`), the certificate obtained by ACME for that
// domain (`issued`) and, only while a certificate authority validates the domain, the
// tls-alpn-01 challenge certificate (`challenge`). The store is built once per start and
// shared by the TLS configuration and the ACME task.
//
// The rule of `resolve_certificate`: a client that names the domain (SNI, ASCII case
// folded, no trailing-dot or wildcard rule) gets the challenge certificate when its ALPN
// list holds "acme-tls/1" anywhere, else the issued one; when that slot is empty the
// handshake fails. Every other client (no SNI, another name, no domain) gets
// `self_signed`. The server's own certificate is never presented for the domain.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct x509_st;
struct evp_pkey_st;
struct stack_st_X509;

namespace tarnivel {

// What the TLS server presents: a certificate chain (leaf first) and the signing key for
// the leaf's public key. Immutable once made; shared by reference count, so a handshake
// that took it keeps it while a slot is replaced.
class CertifiedKey {
 public:
  // Takes over one reference of each certificate and of the key.
  // REQUIRES: chain is not empty; key is not null.
  CertifiedKey(std::vector<x509_st*> chain, evp_pkey_st* key);
  ~CertifiedKey();
  CertifiedKey(const CertifiedKey&) = delete;
  CertifiedKey& operator=(const CertifiedKey&) = delete;

  x509_st* leaf() const { return chain_.front(); }
  // The certificates after the leaf (may be empty).
  stack_st_X509* rest() const { return rest_; }
  evp_pkey_st* key() const { return key_; }
  // The DER bytes of every certificate, leaf first.
  std::vector<std::vector<std::uint8_t>> chain_der() const;

 private:
  std::vector<x509_st*> chain_;
  stack_st_X509* rest_;
  evp_pkey_st* key_;
};

using SharedCertifiedKey = std::shared_ptr<const CertifiedKey>;

// The parts of a ClientHello that the resolver reads.
struct ClientHello {
  std::optional<std::string_view> server_name;
  // The ALPN protocol list as it stands in the extension (each name after a length
  // byte); empty when the client offered no ALPN.
  std::string_view alpn_wire;

  // Whether the ALPN list holds exactly `protocol`.
  bool offers(std::string_view protocol) const;
};

class Certs {
 public:
  Certs(SharedCertifiedKey self_signed, std::optional<std::string> domain)
      : self_signed_(std::move(self_signed)), domain_(std::move(domain)) {}

  const SharedCertifiedKey& self_signed() const { return self_signed_; }
  const std::optional<std::string>& domain() const { return domain_; }
  SharedCertifiedKey issued() const;
  SharedCertifiedKey challenge() const;

 private:
  friend SharedCertifiedKey resolve_certificate(const Certs&, const ClientHello&);
  friend void set_issued_certificate(Certs&, SharedCertifiedKey);
  friend void set_challenge_certificate(Certs&, SharedCertifiedKey);

  const SharedCertifiedKey self_signed_;
  const std::optional<std::string> domain_;
  // "the certificates": one lock per slot, held only to copy or swap one reference.
  mutable std::shared_mutex issued_lock_;
  SharedCertifiedKey issued_;
  mutable std::shared_mutex challenge_lock_;
  SharedCertifiedKey challenge_;
};

// The key to present for this handshake, or null: the handshake is refused.
SharedCertifiedKey resolve_certificate(const Certs& certs, const ClientHello& hello);
// Installs a newly obtained certificate for the domain.
void set_issued_certificate(Certs& certs, SharedCertifiedKey key);
// Installs the challenge certificate, or removes it when given null.
void set_challenge_certificate(Certs& certs, SharedCertifiedKey key);

// Every certificate of a PEM text, in order, as DER; other sections are skipped.
// Errors: the PEM reader's text. No certificate at all is an empty list.
std::expected<std::vector<std::vector<std::uint8_t>>, std::string> pem_certificates(std::string_view text);
// The first private key section (PKCS#8 "PRIVATE KEY", PKCS#1 "RSA PRIVATE KEY" or SEC1
// "EC PRIVATE KEY") as a key the TLS server signs with (RSA, ECDSA, Ed25519, Ed448);
// the caller owns the returned reference. Errors: "no key", the PEM reader's text, or the
// TLS library's text for a key it does not sign with.
std::expected<evp_pkey_st*, std::string> pem_private_key(std::string_view text);

// The certified key of a PEM chain (every certificate, in order) and a PEM key. The key is
// not compared with the leaf. Errors: "no certificate" (checked first), "no key", the PEM
// reader's or the TLS library's text.
std::expected<SharedCertifiedKey, std::string> certified_key_from_pem(std::string_view chain_text,
                                                                      std::string_view key_text);
// The certified key of DER certificates (leaf first) and a key whose reference it takes.
std::expected<SharedCertifiedKey, std::string> certified_key_from_der(
    std::span<const std::vector<std::uint8_t>> chain, evp_pkey_st* key);

// The notAfter of one DER X.509 certificate, in microseconds since 1970-01-01 UTC, read
// by walking the encoding by position; none when it cannot be read. UTCTime years below
// 50 are 20xx, others 19xx; anything after the seconds (a "Z", a fraction, an offset) is
// ignored and the time taken as UTC. Fields are not range-checked.
std::optional<std::int64_t> certificate_end(std::span<const std::uint8_t> der);

// What a certificate or certificate request that this server makes holds besides its key:
// the subject alternative names in their order, extra extensions, and the validity. The
// subject is empty, so the names are the certificate's identity (the alternative-name
// extension is marked critical for that reason).
struct CertificateParams {
  struct Name {
    bool ip = false;            // an IP-address entry, else a DNS-name entry
    std::string text;           // the name as given
    std::vector<std::uint8_t> address;  // the 4 or 16 address bytes of an IP entry
  };
  struct Extension {
    std::string oid;  // dotted form
    bool critical = false;
    std::vector<std::uint8_t> value;  // the DER bytes that the extension's OCTET STRING holds
  };
  std::vector<Name> names;
  std::vector<Extension> extensions;
  std::string common_name;  // the subject's and issuer's CN; empty: both names stay empty
  std::string not_before = "19750101000000Z";  // GeneralizedTime text
  std::string not_after = "40960101000000Z";
};

// The default parameters with the alternative names replaced by `names`, in order: a name
// that reads as an IPv4 or IPv6 address becomes an IP entry, any other a DNS entry, which
// must be 7-bit ASCII. Errors: name + ": a DNS name is ASCII text".
std::expected<CertificateParams, std::string> make_certificate_params(const std::vector<std::string>& names);

struct KeyFree {
  void operator()(evp_pkey_st* key) const;
};
using KeyRef = std::unique_ptr<evp_pkey_st, KeyFree>;

// A new ECDSA key on P-256 from the system's random source. Errors: the library's text.
std::expected<KeyRef, std::string> generate_p256_key();
// The key's private part as PEM text of its PKCS#8 form.
std::expected<std::string, std::string> private_key_pem(evp_pkey_st* key);
// A self-signed X.509 v3 certificate of the parameters for the key, signed with ECDSA and
// SHA-256 (the key must be an EC key), as PEM text. Errors: the library's text.
std::expected<std::string, std::string> make_self_signed_pem(const CertificateParams& params, evp_pkey_st* key);
// A PKCS#10 request of the parameters' names and extensions for the key, signed likewise,
// in DER. Errors: the library's text.
std::expected<std::vector<std::uint8_t>, std::string> make_certificate_request(const CertificateParams& params,
                                                                              evp_pkey_st* key);

// The text of the newest error in the TLS library's error queue (the reason alone), and
// the queue cleared; `fallback` when the queue is empty.
std::string tls_library_error(std::string_view fallback = "unknown error");
inline std::unexpected<std::string> tls_library_failure() { return std::unexpected(tls_library_error()); }

}  // namespace tarnivel

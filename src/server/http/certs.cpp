/*
 * Loads certificate chains and private keys from PEM or DER, picks the one that answers a TLS
 * handshake, and makes new keys, self-signed certificates and certificate requests. When loading,
 * read_pem splits the text, pem_certificates and pem_private_key pick their sections, and
 * certified_key_from_der joins both in a CertifiedKey that owns the OpenSSL objects. Certs keeps
 * the issued and the challenge certificate behind a lock each, so either can be replaced while
 * resolve_certificate is serving. When making, build_extensions turns the same parameters into
 * extensions for a certificate or a request, which is signed as the last change.
 */
#include "server/http/certs.h"
#include "types/utf8.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <utility>

namespace tarnivel {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// One PEM section: its label and its decoded bytes.
struct PemSection {
  std::string label;
  std::vector<std::uint8_t> der;
};

// Reads the PEM sections of `text` one by one and hands each to `visit`, which answers
// false to stop. Text outside sections is skipped, as the PEM reader does.
template <class Visit>
std::expected<void, std::string> read_pem(std::string_view text, Visit visit) {
  ERR_clear_error();
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::unexpected(tls_library_error());
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // The reader fails at the end of the input as well as on a damaged section; only the reason
    // "no start line" marks the end. Text without any section is therefore a success with no
    // visit.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      unsigned long err = ERR_peek_last_error();
      if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return {};
      }
      return std::unexpected(tls_library_error());
    }
    PemSection s{name, std::vector<std::uint8_t>(data, data + len)};
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (!visit(std::move(s))) return {};
  }
}

// A key can be readable and still unable to sign, such as an X25519 key, which only serves key
// agreement.
bool signs_tls(const EVP_PKEY* key) {
  for (const char* type : {"RSA", "RSA-PSS", "EC", "ED25519", "ED448"})
    if (EVP_PKEY_is_a(key, type)) return true;
  return false;
}

// Days from 1970-01-01 to the civil date; any integers are accepted.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Example 1970-01-01: y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 gives 0.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// One DER element: tag, content span, and where the next element starts.
struct Element {
  std::uint8_t tag;
  std::span<const std::uint8_t> content;
  std::span<const std::uint8_t> rest;
};

std::optional<Element> read_element(std::span<const std::uint8_t> in) {
  if (in.size() < 2) return std::nullopt;
  std::uint8_t tag = in[0];
  std::uint8_t first = in[1];
  std::size_t pos = 2;
  std::uint64_t len = 0;
  // Below 0x80 the byte is the length itself; 0x81 to 0x84 say that 1 to 4 length bytes follow, so
  // 82 01 2C means 300. The indefinite form 0x80 and longer counts are refused.
  if (first < 0x80) {
    len = first;
  } else if (first >= 0x81 && first <= 0x84) {
    std::size_t n = first - 0x80;
    if (in.size() < pos + n) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | in[pos + i];
    pos += n;
  } else {
    return std::nullopt;
  }
  if (len > in.size() - pos) return std::nullopt;
  return Element{tag, in.subspan(pos, len), in.subspan(pos + len)};
}

// A decimal integer with an optional leading sign; a sign alone fails.
std::optional<std::int64_t> read_int(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

}  // namespace

// Reports the newest entry of the thread's error queue, in the general form when it has no reason
// string; the fallback serves when the queue is empty. The queue is emptied afterwards so that a
// later failure does not show this text.
std::string tls_library_error(std::string_view fallback) {
  unsigned long err = ERR_peek_last_error();
  std::string text;
  if (err != 0) {
    const char* reason = ERR_reason_error_string(err);
    if (reason != nullptr) {
      text = reason;
    } else {
      char buf[256];
      ERR_error_string_n(err, buf, sizeof buf);
      text = buf;
    }
  } else {
    text = fallback;
  }
  ERR_clear_error();
  return text;
}

// Takes over the certificates and the key: the destructor frees them, the caller must not. The
// loop reads chain_ because the parameter was moved from, and starts at 1 because rest_ holds what
// follows the leaf, as borrowed pointers.
CertifiedKey::CertifiedKey(std::vector<x509_st*> chain, evp_pkey_st* key)
    : chain_(std::move(chain)), rest_(sk_X509_new_null()), key_(key) {
  for (std::size_t i = 1; i < chain_.size(); ++i) sk_X509_push(rest_, chain_[i]);
}

CertifiedKey::~CertifiedKey() {
  sk_X509_free(rest_);  // the stack only; the certificates are released below
  for (X509* x : chain_) X509_free(x);
  EVP_PKEY_free(key_);
}

std::vector<std::vector<std::uint8_t>> CertifiedKey::chain_der() const {
  std::vector<std::vector<std::uint8_t>> out;
  for (X509* x : chain_) {
    // The first call only measures. The second writes and moves the pointer it is given, hence the
    // copy p. A certificate that cannot be encoded leaves an empty entry, so positions still match
    // the chain.
    int len = i2d_X509(x, nullptr);
    std::vector<std::uint8_t> der(len > 0 ? static_cast<std::size_t>(len) : 0);
    unsigned char* p = der.data();
    if (len > 0) i2d_X509(x, &p);
    out.push_back(std::move(der));
  }
  return out;
}

// The list is a row of names, each after a length byte: 02 h2 08 http/1.1. A name must match
// whole, and a length that runs past the end stops the search with false.
bool ClientHello::offers(std::string_view protocol) const {
  std::string_view rest = alpn_wire;
  while (!rest.empty()) {
    std::size_t len = static_cast<unsigned char>(rest.front());
    rest.remove_prefix(1);
    if (len > rest.size()) return false;
    if (rest.substr(0, len) == protocol) return true;
    rest.remove_prefix(len);
  }
  return false;
}

// The returned shared pointer keeps the key alive for its holder even when set_issued_certificate
// replaces it a moment later.
SharedCertifiedKey Certs::issued() const {
  std::shared_lock lock(issued_lock_);
  return issued_;
}

SharedCertifiedKey Certs::challenge() const {
  std::shared_lock lock(challenge_lock_);
  return challenge_;
}

SharedCertifiedKey resolve_certificate(const Certs& certs, const ClientHello& hello) {
  bool challenge = hello.offers("acme-tls/1");
  // A client that names no host, or a host other than the domain, gets the self-signed
  // certificate, even when it offers the challenge protocol. domain_ is read without a lock, so it
  // must not change while handshakes are answered.
  if (!hello.server_name || !certs.domain_) return certs.self_signed_;
  std::string_view name = *hello.server_name;
  const std::string& domain = *certs.domain_;
  if (name.size() != domain.size()) return certs.self_signed_;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(name[i]) != fold(domain[i])) return certs.self_signed_;
  }
  // For the right name the offered protocol decides, and the stored pointer is returned as it is,
  // without falling back to the self-signed one.
  if (challenge) {
    std::shared_lock lock(certs.challenge_lock_);
    return certs.challenge_;
  }
  std::shared_lock lock(certs.issued_lock_);
  return certs.issued_;
}

void set_issued_certificate(Certs& certs, SharedCertifiedKey key) {
  std::unique_lock lock(certs.issued_lock_);
  certs.issued_.swap(key);
  lock.unlock();  // the old key is released outside the lock
}

void set_challenge_certificate(Certs& certs, SharedCertifiedKey key) {
  std::unique_lock lock(certs.challenge_lock_);
  certs.challenge_.swap(key);
  lock.unlock();
}

std::expected<std::vector<std::vector<std::uint8_t>>, std::string> pem_certificates(std::string_view text) {
  std::vector<std::vector<std::uint8_t>> out;
  auto r = read_pem(text, [&](PemSection s) {
    if (s.label == "CERTIFICATE") out.push_back(std::move(s.der));
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The first section with one of the three labels wins and reading stops there. An encrypted key
// has another label, so a text with nothing else ends as "no key". The caller owns the returned
// key.
std::expected<evp_pkey_st*, std::string> pem_private_key(std::string_view text) {
  std::optional<PemSection> found;
  auto r = read_pem(text, [&](PemSection s) {
    if (s.label == "PRIVATE KEY" || s.label == "RSA PRIVATE KEY" || s.label == "EC PRIVATE KEY") {
      found = std::move(s);
      return false;
    }
    return true;
  });
  if (!r) return std::unexpected(r.error());
  if (!found) return std::unexpected(std::string("no key"));
  const unsigned char* p = found->der.data();
  long len = static_cast<long>(found->der.size());
  EVP_PKEY* key = nullptr;
  // A "PRIVATE KEY" section names its own algorithm, so the type is detected; the other two hold
  // bare RSA or EC data whose type is taken from the label.
  if (found->label == "PRIVATE KEY") {
    key = d2i_AutoPrivateKey(nullptr, &p, len);
  } else if (found->label == "RSA PRIVATE KEY") {
    key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len);
  } else {
    key = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, len);
  }
  if (key == nullptr) return std::unexpected(tls_library_error("unreadable key"));
  if (!signs_tls(key)) {
    EVP_PKEY_free(key);
    return std::unexpected(std::string("unsupported key type"));
  }
  return key;
}

// Owns key from the call on: each failing return frees it, and success passes it to the
// CertifiedKey, so the caller must not free it in either case.
std::expected<SharedCertifiedKey, std::string> certified_key_from_der(std::span<const std::vector<std::uint8_t>> chain,
                                                                      evp_pkey_st* key) {
  std::vector<X509*> certs;
  for (const std::vector<std::uint8_t>& der : chain) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (x == nullptr) {
      std::string text = tls_library_error("unreadable certificate");
      for (X509* c : certs) X509_free(c);
      EVP_PKEY_free(key);
      return std::unexpected(text);
    }
    certs.push_back(x);
  }
  if (certs.empty()) {
    EVP_PKEY_free(key);
    return std::unexpected(std::string("no certificate"));
  }
  return std::make_shared<const CertifiedKey>(std::move(certs), key);
}

std::expected<SharedCertifiedKey, std::string> certified_key_from_pem(std::string_view chain_text,
                                                                      std::string_view key_text) {
  auto chain = pem_certificates(chain_text);
  if (!chain) return std::unexpected(chain.error());
  if (chain->empty()) return std::unexpected(std::string("no certificate"));
  // Read after the chain, so that a bad chain returns before there is a key to free.
  auto key = pem_private_key(key_text);
  if (!key) return std::unexpected(key.error());
  return certified_key_from_der(*chain, *key);
}

// Gives the end of validity in microseconds since 1970. It steps over the DER elements in their
// fixed order without building an OpenSSL object; an element that runs past its parent gives
// nothing.
std::optional<std::int64_t> certificate_end(std::span<const std::uint8_t> der) {
  auto outer = read_element(der);
  if (!outer || outer->content.size() < 2) return std::nullopt;
  auto tbs = read_element(outer->content);
  if (!tbs || tbs->content.empty()) return std::nullopt;
  std::span<const std::uint8_t> in = tbs->content;
  // The version is the one optional element before the serial number; version 1 certificates leave
  // it out.
  if (in[0] == 0xA0) {
    auto version = read_element(in);
    if (!version) return std::nullopt;
    in = version->rest;
  }
  for (int i = 0; i < 3; ++i) {  // serial number, signature algorithm, issuer
    auto skipped = read_element(in);
    if (!skipped) return std::nullopt;
    in = skipped->rest;
  }
  auto validity = read_element(in);
  if (!validity || validity->content.size() < 2) return std::nullopt;
  auto not_before = read_element(validity->content);
  if (!not_before) return std::nullopt;
  auto not_after = read_element(not_before->rest);
  if (!not_after) return std::nullopt;
  std::string text(not_after->content.begin(), not_after->content.end());
  if (!is_valid_utf8(text)) return std::nullopt;
  // Tag 0x17 carries a two-digit year: 49 becomes 2049 and 50 becomes 1950. Tag 0x18 has four
  // digits already, so from here on both are read alike.
  if (not_after->tag == 0x17) {
    auto yy = read_int(std::string_view(text).substr(0, 2));
    if (text.size() < 2 || !yy) return std::nullopt;
    text = (*yy < 50 ? "20" : "19") + text;
  } else if (not_after->tag != 0x18) {
    return std::nullopt;
  }
  // Fourteen characters are YYYYMMDDHHMMSS, which also keeps the fixed offsets below in range;
  // what follows, such as the Z, is not looked at.
  if (text.size() < 14) return std::nullopt;
  std::int64_t f[6];
  const std::size_t at[6] = {0, 4, 6, 8, 10, 12}, len[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    auto v = read_int(std::string_view(text).substr(at[i], len[i]));
    if (!v) return std::nullopt;
    f[i] = *v;
  }
  std::int64_t days = days_from_civil(f[0], f[1], f[2]);
  // Example "700102000001Z": the year becomes 1970, days is 1, and 86400 + 1 seconds give
  // 86401000000.
  return (days * 86400 + f[3] * 3600 + f[4] * 60 + f[5]) * 1000000;
}

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct ReqFree {
  void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};
struct ExtensionsFree {
  void operator()(STACK_OF(X509_EXTENSION) * e) const { sk_X509_EXTENSION_pop_free(e, X509_EXTENSION_free); }
};


std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len > 0 ? len : 0));
}

// The extensions of the parameters: the alternative names first, then the extra ones.
std::expected<std::unique_ptr<STACK_OF(X509_EXTENSION), ExtensionsFree>, std::string> build_extensions(
    const CertificateParams& params) {
  std::unique_ptr<STACK_OF(X509_EXTENSION), ExtensionsFree> out(sk_X509_EXTENSION_new_null());
  if (!out) return tls_library_failure();
  if (!params.names.empty()) {
    std::unique_ptr<GENERAL_NAMES, NamesFree> names(GENERAL_NAMES_new());
    if (!names) return tls_library_failure();
    for (const CertificateParams::Name& n : params.names) {
      GENERAL_NAME* g = GENERAL_NAME_new();
      if (g == nullptr) return tls_library_failure();
      ASN1_STRING* s = ASN1_STRING_type_new(n.ip ? V_ASN1_OCTET_STRING : V_ASN1_IA5STRING);
      const void* data = n.ip ? static_cast<const void*>(n.address.data()) : static_cast<const void*>(n.text.data());
      int len = static_cast<int>(n.ip ? n.address.size() : n.text.size());
      if (s == nullptr || ASN1_STRING_set(s, data, len) != 1) {
        ASN1_STRING_free(s);
        GENERAL_NAME_free(g);
        return tls_library_failure();
      }
      // Ownership moves up step by step: here s passes to g, and the push passes g to names. A
      // failure therefore frees just what has not been handed over.
      GENERAL_NAME_set0_value(g, n.ip ? GEN_IPADD : GEN_DNS, s);
      if (sk_GENERAL_NAME_push(names.get(), g) == 0) {
        GENERAL_NAME_free(g);
        return tls_library_failure();
      }
    }
    // The 1 marks the extension critical, as X.509 asks when the subject is empty, which it is
    // without a common name.
    X509_EXTENSION* ext = X509V3_EXT_i2d(NID_subject_alt_name, 1, names.get());
    if (ext == nullptr || sk_X509_EXTENSION_push(out.get(), ext) == 0) {
      X509_EXTENSION_free(ext);
      return tls_library_failure();
    }
  }
  for (const CertificateParams::Extension& e : params.extensions) {
    ASN1_OBJECT* oid = OBJ_txt2obj(e.oid.c_str(), 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    X509_EXTENSION* ext = nullptr;
    if (oid != nullptr && value != nullptr &&
        ASN1_OCTET_STRING_set(value, e.value.data(), static_cast<int>(e.value.size())) == 1)
      ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, e.critical ? 1 : 0, value);
    // The extension holds its own copies, so both are freed on success and failure alike.
    ASN1_OBJECT_free(oid);
    ASN1_OCTET_STRING_free(value);
    if (ext == nullptr || sk_X509_EXTENSION_push(out.get(), ext) == 0) {
      X509_EXTENSION_free(ext);
      return tls_library_failure();
    }
  }
  return out;
}

}  // namespace

void KeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

std::expected<CertificateParams, std::string> make_certificate_params(const std::vector<std::string>& names) {
  CertificateParams params;
  for (const std::string& name : names) {
    CertificateParams::Name entry;
    entry.text = name;
    unsigned char address[16];
    if (inet_pton(AF_INET, name.c_str(), address) == 1) {
      entry.ip = true;
      entry.address.assign(address, address + 4);
    } else if (inet_pton(AF_INET6, name.c_str(), address) == 1) {
      entry.ip = true;
      entry.address.assign(address, address + 16);
    } else {
      for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected(name + ": a DNS name is ASCII text");
    }
    params.names.push_back(std::move(entry));
  }
  return params;
}

std::expected<KeyRef, std::string> generate_p256_key() {
  ERR_clear_error();
  KeyRef key(EVP_EC_gen("P-256"));
  if (!key) return tls_library_failure();
  return key;
}

// Without a cipher the key is written unencrypted, under the "PRIVATE KEY" label that
// pem_private_key reads.
std::expected<std::string, std::string> private_key_pem(evp_pkey_st* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return tls_library_failure();
  std::string text = bio_text(bio.get());
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // bio_text made a copy; the BIO's own buffer is wiped so that the key does not linger there once
  // it is freed.
  if (len > 0) OPENSSL_cleanse(data, static_cast<std::size_t>(len));
  return text;
}

std::expected<std::string, std::string> make_self_signed_pem(const CertificateParams& params, evp_pkey_st* key) {
  ERR_clear_error();
  std::unique_ptr<X509, X509Free> x(X509_new());
  if (!x || X509_set_version(x.get(), X509_VERSION_3) != 1) return tls_library_failure();
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return tls_library_failure();
  // For example 0x80 becomes 0x01 and 0xFF becomes 0x7F: a set top bit would make the DER integer
  // negative, and a zero first byte would shorten it.
  serial[0] &= 0x7F;  // a positive number
  serial[0] |= 0x01;  // of full length
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (bn == nullptr || BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get())) == nullptr) {
    BN_free(bn);
    return tls_library_failure();
  }
  BN_free(bn);
  // Without a common name subject and issuer stay empty: the certificate is named by its
  // alternative names.
  X509_NAME* name = X509_get_subject_name(x.get());
  if (!params.common_name.empty() &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(params.common_name.c_str()), -1, -1, 0) != 1)
    return tls_library_failure();
  // The issuer is a copy of the subject, so it is set only once the common name is in.
  if (X509_set_issuer_name(x.get(), name) != 1) return tls_library_failure();
  // Each time must read YYMMDDHHMMSSZ or YYYYMMDDHHMMSSZ; other forms fail. Years from 1950 to
  // 2049 are stored with two digits, which certificate_end expands again.
  if (ASN1_TIME_set_string_X509(X509_getm_notBefore(x.get()), params.not_before.c_str()) != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(x.get()), params.not_after.c_str()) != 1)
    return tls_library_failure();
  if (X509_set_pubkey(x.get(), key) != 1) return tls_library_failure();
  auto extensions = build_extensions(params);
  if (!extensions) return std::unexpected(extensions.error());
  for (int i = 0; i < sk_X509_EXTENSION_num(extensions->get()); ++i)
    if (X509_add_ext(x.get(), sk_X509_EXTENSION_value(extensions->get(), i), -1) != 1) return tls_library_failure();
  // Signing comes last because the signature covers the fields set above. The call returns the
  // signature's length, hence 0 for failure.
  if (X509_sign(x.get(), key, EVP_sha256()) == 0) return tls_library_failure();
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), x.get()) != 1) return tls_library_failure();
  return bio_text(bio.get());
}

// Uses the names and extra extensions alone: the subject stays empty even when a common name is
// given, and a request has no validity times.
std::expected<std::vector<std::uint8_t>, std::string> make_certificate_request(const CertificateParams& params,
                                                                              evp_pkey_st* key) {
  ERR_clear_error();
  std::unique_ptr<X509_REQ, ReqFree> req(X509_REQ_new());
  if (!req || X509_REQ_set_version(req.get(), X509_REQ_VERSION_1) != 1) return tls_library_failure();
  if (X509_REQ_set_pubkey(req.get(), key) != 1) return tls_library_failure();
  auto extensions = build_extensions(params);
  if (!extensions) return std::unexpected(extensions.error());
  if (sk_X509_EXTENSION_num(extensions->get()) > 0 && X509_REQ_add_extensions(req.get(), extensions->get()) != 1)
    return tls_library_failure();
  if (X509_REQ_sign(req.get(), key, EVP_sha256()) == 0) return tls_library_failure();
  int len = i2d_X509_REQ(req.get(), nullptr);
  if (len <= 0) return tls_library_failure();
  std::vector<std::uint8_t> der(static_cast<std::size_t>(len));
  unsigned char* p = der.data();
  i2d_X509_REQ(req.get(), &p);
  return der;
}

}  // namespace tarnivel

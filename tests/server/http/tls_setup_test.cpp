#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/test_dir.h"
#include "server/http/tls_setup.h"

namespace tarnivel::tls_setup_test {
namespace {

unsigned mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string asn1_time(const ASN1_TIME* t) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)), ASN1_STRING_length(t));
}

// A key of the given type as PEM: PKCS#8, or the traditional form of its type.
std::string key_pem(const char* type, bool traditional, const char* param = nullptr) {
  EVP_PKEY* k;
  if (type == std::string("RSA")) {
    k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048});
  } else if (param != nullptr) {
    k = EVP_PKEY_Q_keygen(nullptr, nullptr, type, param);
  } else {
    k = EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  }
  BIO* bio = BIO_new(BIO_s_mem());
  if (traditional) {
    PEM_write_bio_PrivateKey_traditional(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PKCS8PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  EVP_PKEY_free(k);
  return out;
}

TEST(TlsSelfSigned, CertificateAndKeyFiles) {
  std::string dir = make_test_dir("tls") + "/server/dir";  // missing parents are made
  ASSERT_TRUE(make_self_signed_certificate(dir, false));
  std::string tls = dir + "/tls";
  EXPECT_EQ(*list_directory(tls), (std::vector<std::string>{"cert.pem", "key.pem"}));
  EXPECT_EQ(mode_of(tls + "/key.pem"), 0600u);
  EXPECT_EQ(mode_of(tls + "/cert.pem") & 0044, 0044u);  // the certificate stays readable

  std::string cert_pem = *read_file(tls + "/cert.pem"), key_text = *read_file(tls + "/key.pem");
  EXPECT_TRUE(cert_pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_EQ(cert_pem.find("-----BEGIN", 1), std::string::npos);
  EXPECT_TRUE(key_text.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_EQ(key_text.find("-----BEGIN", 1), std::string::npos);

  BIO* bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(x, nullptr);
  X509_NAME* subject = X509_get_subject_name(x);
  ASSERT_EQ(X509_NAME_entry_count(subject), 1);
  char cn[64] = {};
  X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "Tarnivel");
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(x)), 0);
  EXPECT_EQ(X509_get_ext_count(x), 0);
  EXPECT_EQ(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr), nullptr);
  EXPECT_EQ(asn1_time(X509_get0_notBefore(x)), "750101000000Z");
  EXPECT_EQ(asn1_time(X509_get0_notAfter(x)), "20991231000000Z");
  EXPECT_EQ(X509_get_signature_nid(x), NID_ecdsa_with_SHA256);
  EVP_PKEY* pub = X509_get0_pubkey(x);
  char group[64] = {};
  std::size_t group_len = 0;
  EVP_PKEY_get_group_name(pub, group, sizeof group, &group_len);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_verify(x, pub), 1);

  // The key file holds the certificate's key.
  auto key = pem_private_key(key_text);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(EVP_PKEY_eq(*key, pub), 1);
  EVP_PKEY_free(*key);
  X509_free(x);

  // A second run replaces both files with a new pair.
  ASSERT_TRUE(make_self_signed_certificate(dir, false));
  EXPECT_NE(*read_file(tls + "/key.pem"), key_text);
  EXPECT_EQ(mode_of(tls + "/key.pem"), 0600u);
}

TEST(TlsSelfSigned, FailureLeavesNoKeyFile) {
  std::string dir = make_test_dir("tls");
  ASSERT_TRUE(make_directories(dir + "/tls/key.pem"));  // a directory where the key goes
  auto r = make_self_signed_certificate(dir, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_EQ(*list_directory(dir + "/tls"), (std::vector<std::string>{"cert.pem", "key.pem"}));
  EXPECT_TRUE(list_directory(dir + "/tls/key.pem")->empty());

  std::string file = make_test_dir("tls") + "/plain";
  ASSERT_TRUE(write_file_durably(file, "x"));
  auto blocked = make_self_signed_certificate(file, false);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory");
}

TEST(TlsLoad, FirstCertificate) {
  std::string a = make_test_dir("tls"), b = make_test_dir("tls");
  ASSERT_TRUE(make_self_signed_certificate(a, true));
  ASSERT_TRUE(make_self_signed_certificate(b, true));
  std::string ca = *read_file(a + "/tls/cert.pem"), cb = *read_file(b + "/tls/cert.pem");
  std::string key = *read_file(a + "/tls/key.pem");
  ASSERT_TRUE(write_file_durably(a + "/tls/cert.pem", key + ca + cb));
  auto der = load_tls_certificate(a);
  ASSERT_TRUE(der) << der.error();
  EXPECT_EQ(*der, pem_certificates(ca)->at(0));

  std::string empty = make_test_dir("tls");
  struct Case {
    std::string cert;  // absent when "-"
    std::string error;
  };
  Case cases[] = {
      {"-", "the certificate: No such file or directory"},
      {"", "no certificate"},
      {key, "no certificate"},
  };
  for (const Case& c : cases) {
    ::unlink((empty + "/tls/cert.pem").c_str());
    ASSERT_TRUE(make_directories(empty + "/tls"));
    if (c.cert != "-") {
      ASSERT_TRUE(write_file_durably(empty + "/tls/cert.pem", c.cert));
    }
    auto r = load_tls_certificate(empty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(TlsSetUp, KeysAndRefusals) {
  std::string dir = make_test_dir("tls");
  ASSERT_TRUE(make_self_signed_certificate(dir, true));
  std::string cert = *read_file(dir + "/tls/cert.pem"), key = *read_file(dir + "/tls/key.pem");
  auto setup = set_up_tls(dir, std::string("example.test"));
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_EQ(setup->certs->domain(), "example.test");
  EXPECT_EQ(setup->certs->self_signed()->chain_der(), *pem_certificates(cert));
  EXPECT_EQ(setup->certs->issued(), nullptr);
  EXPECT_EQ(setup->certs->challenge(), nullptr);

  struct Case {
    std::string name;
    std::string key;   // "-": absent
    std::string cert;  // "-": absent
    std::string error;  // "": set up
  };
  Case cases[] = {
      {"no key file", "-", cert, "the key: No such file or directory"},
      {"empty key", "", cert, "no key"},
      {"key file with a certificate only", cert, cert, "no key"},
      {"key first, then the missing certificate", key, "-", "the certificate: No such file or directory"},
      {"certificate without a certificate", key, key, "no certificate"},
      {"SEC1 key", key_pem("EC", true, "P-256"), cert, ""},
      {"PKCS#1 key", key_pem("RSA", true), cert, ""},
      {"PKCS#8 Ed25519 key", key_pem("ED25519", false), cert, ""},
      {"key that does not sign", key_pem("X25519", false), cert, "unsupported key type"},
      {"encrypted keys are skipped", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n",
       cert, "no key"},
  };
  for (const Case& c : cases) {
    ::unlink((dir + "/tls/key.pem").c_str());
    ::unlink((dir + "/tls/cert.pem").c_str());
    if (c.key != "-") {
      ASSERT_TRUE(write_file_durably(dir + "/tls/key.pem", c.key));
    }
    if (c.cert != "-") {
      ASSERT_TRUE(write_file_durably(dir + "/tls/cert.pem", c.cert));
    }
    auto r = set_up_tls(dir, std::nullopt);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnivel

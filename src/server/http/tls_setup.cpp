#include "server/http/tls_setup.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/tls1.h>

#include <string_view>
#include <utility>

#include "platform/files.h"
#include "platform/private_file.h"
#include "server/http/tls_acceptor_internal.h"

namespace tarnivel {
namespace {

constexpr std::string_view kTlsDirectory = "tls";
constexpr std::string_view kCertFile = "cert.pem";
constexpr std::string_view kKeyFile = "key.pem";

// The first host_name of a server_name extension; false when the extension is malformed.
bool read_server_name(const unsigned char* ext, std::size_t len, std::optional<std::string_view>& name) {
  if (len < 2) return false;
  std::size_t list = (std::size_t{ext[0]} << 8) | ext[1];
  if (list != len - 2) return false;
  std::size_t pos = 2;
  while (pos < len) {
    if (len - pos < 3) return false;
    unsigned type = ext[pos];
    std::size_t n = (std::size_t{ext[pos + 1]} << 8) | ext[pos + 2];
    pos += 3;
    if (n > len - pos) return false;
    if (type == 0 && !name) name = std::string_view(reinterpret_cast<const char*>(ext + pos), n);
    pos += n;
  }
  return true;
}

int on_client_hello(SSL* ssl, int* alert, void* arg) {
  const Certs& certs = *static_cast<const Certs*>(arg);
  ClientHello hello;
  const unsigned char* ext = nullptr;
  std::size_t len = 0;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &ext, &len) == 1 &&
      !read_server_name(ext, len, hello.server_name)) {
    *alert = SSL_AD_DECODE_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
  }
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &ext, &len) == 1) {
    if (len < 2 || ((std::size_t{ext[0]} << 8) | ext[1]) != len - 2) {
      *alert = SSL_AD_DECODE_ERROR;
      return SSL_CLIENT_HELLO_ERROR;
    }
    hello.alpn_wire = std::string_view(reinterpret_cast<const char*>(ext + 2), len - 2);
  }
  SharedCertifiedKey key = resolve_certificate(certs, hello);
  if (!key) {
    *alert = SSL_AD_HANDSHAKE_FAILURE;
    return SSL_CLIENT_HELLO_ERROR;
  }
  // The SSL object takes its own references: the handshake keeps this key even when the
  // store's slot is replaced meanwhile.
  if (SSL_use_cert_and_key(ssl, key->leaf(), key->key(), key->rest(), 1) != 1) {
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

int on_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
            void*) {
  static constexpr std::string_view ours[] = {"h2", "http/1.1", "acme-tls/1"};
  for (std::string_view want : ours) {
    unsigned pos = 0;
    while (pos < inlen) {
      unsigned n = in[pos];
      if (n > inlen - pos - 1) break;
      if (std::string_view(reinterpret_cast<const char*>(in + pos + 1), n) == want) {
        *out = in + pos + 1;
        *outlen = static_cast<unsigned char>(n);
        return SSL_TLSEXT_ERR_OK;
      }
      pos += 1 + n;
    }
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

std::expected<void, std::string> restrict_key_files(const std::string& file, bool) {
  // On this platform the server's account is the file's owner, with or without --dev.
  auto r = restrict_to_owner(file);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> make_self_signed_certificate(const std::string& dir, bool dev) {
  std::string tls = join_path(dir, kTlsDirectory);
  if (auto r = make_directories(tls); !r) return std::unexpected(r.error());

  auto key = generate_p256_key();
  if (!key) return std::unexpected(key.error());
  CertificateParams params;
  params.common_name = "Tarnivel";
  params.not_after = "20991231000000Z";
  auto cert = make_self_signed_pem(params, key->get());
  if (!cert) return std::unexpected(cert.error());
  auto key_pem = private_key_pem(key->get());
  if (!key_pem) return std::unexpected(key_pem.error());

  std::string cert_path = join_path(tls, kCertFile);
  std::string key_path = join_path(tls, kKeyFile);
  auto wrote = write_file_durably(cert_path, *cert, 0644);
  if (wrote) wrote = write_private_file(key_path, *key_pem);
  OPENSSL_cleanse(key_pem->data(), key_pem->size());
  if (!wrote) return std::unexpected(wrote.error());
  auto restricted = restrict_key_files(key_path, dev);
  if (!restricted) {
    remove_file(key_path);
    return restricted;
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> load_tls_certificate(const std::string& dir) {
  auto text = read_file(join_path(join_path(dir, kTlsDirectory), kCertFile));
  if (!text) return std::unexpected("the certificate: " + text.error());
  auto certs = pem_certificates(*text);
  if (!certs) return std::unexpected(certs.error());
  if (certs->empty()) return std::unexpected(std::string("no certificate"));
  return std::move(certs->front());
}

std::expected<TlsSetup, std::string> set_up_tls(const std::string& dir, std::optional<std::string> domain) {
  auto key_text = read_file(join_path(join_path(dir, kTlsDirectory), kKeyFile));
  if (!key_text) return std::unexpected("the key: " + key_text.error());
  auto key = pem_private_key(*key_text);
  OPENSSL_cleanse(key_text->data(), key_text->size());
  if (!key) return std::unexpected(key.error());
  auto der = load_tls_certificate(dir);
  if (!der) {
    EVP_PKEY_free(*key);
    return std::unexpected(der.error());
  }
  std::vector<std::vector<std::uint8_t>> chain;
  chain.push_back(std::move(*der));
  auto own = certified_key_from_der(chain, *key);
  if (!own) return std::unexpected(own.error());

  TlsSetup setup;
  setup.certs = std::make_shared<Certs>(std::move(*own), std::move(domain));
  try {
    setup.acceptor = std::make_shared<TlsAcceptor>(setup.certs);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  SSL_CTX* ctx = setup.acceptor->context.native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
    return std::unexpected(tls_library_error());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  // A connection that waits for its peer holds no record buffers meanwhile; a write may
  // end after part of its bytes and be tried again from where they have moved to
  // (tls_stream_internal.h); a peer that closes without its close_notify has ended the
  // stream.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A record is read with one call of the system rather than its header and then its
  // body (a request is one small record: a third fewer reads). What is read ahead stays
  // with the TLS library, which every read tries before it waits for the socket.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_client_hello_cb(ctx, on_client_hello, setup.certs.get());
  SSL_CTX_set_alpn_select_cb(ctx, on_alpn, nullptr);
  return setup;
}

}  // namespace tarnivel

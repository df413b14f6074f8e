/*
 * Creates a P-256 key and an X.509 certificate signed with that same key, then keeps a PEM copy of
 * the certificate as text. The steps run in a fixed order, key first and PEM last, and the first
 * failure ends the run with OpenSSL's reason in the caller's string. Members are filled along the
 * way, so after a failure the key and certificate may already be new while the PEM text still has
 * its earlier value.
 */
#include "TlsIdentity.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace gwemu {

namespace {

std::string opensslError(const char* what) {
  char buf[256] = {0};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself; the key
  // identifier extensions read their values from it.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores its own copy, so ext is still ours to free.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

bool TlsIdentity::generate(std::string& error) {
  key.reset(EVP_EC_gen("P-256"));
  if (!key) {
    error = opensslError("key generation");
    return false;
  }
  cert.reset(X509_new());
  if (!cert) {
    error = opensslError("certificate");
    return false;
  }
  X509* x = cert.get();
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) {
    error = opensslError("serial number");
    return false;
  }
  serial[0] &= 0x7f;  // a positive serial number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serialOk =
      bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) != nullptr;
  BN_free(bn);
  X509_NAME* name = X509_get_subject_name(x);
  // Version value 2 means X.509 v3, which extensions require. Validity starts an hour back to
  // tolerate clock differences. The issuer is copied from the subject, so both name entries come
  // first; the public key must precede the "hash" identifier computed from it, which in turn
  // precedes the authority identifier that repeats it. Signing is last because it covers all the
  // fields.
  const bool ok = serialOk && X509_set_version(x, 2) == 1 &&
                  X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr &&
                  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600) != nullptr &&
                  X509_NAME_add_entry_by_txt(
                      name, "O", MBSTRING_ASC,
                      reinterpret_cast<const unsigned char*>("Gateway emulator"), -1, -1, 0) == 1 &&
                  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                             reinterpret_cast<const unsigned char*>("localhost"),
                                             -1, -1, 0) == 1 &&
                  X509_set_issuer_name(x, name) == 1 && X509_set_pubkey(x, key.get()) == 1 &&
                  addExtension(x, NID_basic_constraints, "critical,CA:TRUE") &&
                  addExtension(x, NID_key_usage, "critical,digitalSignature,keyCertSign") &&
                  addExtension(x, NID_ext_key_usage, "serverAuth") &&
                  addExtension(x, NID_subject_key_identifier, "hash") &&
                  addExtension(x, NID_authority_key_identifier, "keyid:always") &&
                  addExtension(x, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
                  X509_sign(x, key.get(), EVP_sha256()) > 0;
  if (!ok) {
    error = opensslError("certificate");
    return false;
  }
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_X509(bio, x) != 1) {
    BIO_free(bio);
    error = opensslError("certificate PEM");
    return false;
  }
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO and has no terminating zero, so it is copied by length before the
  // BIO is freed.
  certPem.assign(data, static_cast<size_t>(len));
  BIO_free(bio);
  return true;
}

}  // namespace gwemu

// A self-signed server identity made at start: an EC P-256 key and a
// certificate for 127.0.0.1 and localhost that clients can trust as their CA.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace gwemu {

struct TlsIdentity {
  struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
  };
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::string certPem;

  // False (with the OpenSSL reason in error) when any step fails.
  bool generate(std::string& error);
};

}  // namespace gwemu

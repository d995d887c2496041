/*
 * Builds a key and a certificate in memory with OpenSSL, signs the certificate with that same key
 * and writes both as PEM files. The OpenSSL objects and files sit in unique_ptrs with the deleters
 * below, so they are released when fail() throws halfway. File names are fixed, so a second call
 * for the same directory overwrites the first pair.
 */
#include "fakes/tls_cert.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qv::test {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("self-signed cert: ") + what); }

bool looks_like_ip(const std::string& host) {
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

SelfSignedCert make_self_signed_cert(const std::filesystem::path& dir, const std::string& host) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) fail("X509_new");
  // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starts an hour in the past, which tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1,
                             0);
  // Issuer equal to subject is what makes the certificate self-issued.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  std::string san = (looks_like_ip(host) ? "IP:" : "DNS:") + host;
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  if (!ext) fail("subject alt name");
  X509_add_ext(cert.get(), ext, -1);
  // X509_add_ext stores a copy, so the extension is still ours to free.
  X509_EXTENSION_free(ext);
  // The signature covers the fields set above, so signing comes last.
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) fail("sign");

  SelfSignedCert out{dir / "fake-cert.pem", dir / "fake-key.pem"};
  {
    std::unique_ptr<FILE, FileClose> f(std::fopen(out.cert_file.string().c_str(), "wb"));
    if (!f || !PEM_write_X509(f.get(), cert.get())) fail("write certificate");
  }
  {
    std::unique_ptr<FILE, FileClose> f(std::fopen(out.key_file.string().c_str(), "wb"));
    // No cipher is given, so the key is written unencrypted and loads without a password.
    if (!f || !PEM_write_PrivateKey(f.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) fail("write key");
  }
  return out;
}

}  // namespace qv::test

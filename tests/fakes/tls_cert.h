#pragma once

#include <filesystem>
#include <string>

namespace qv::test {

// A certificate and key in PEM files, signed by nobody any trust store knows.
struct SelfSignedCert {
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

// Generates a fresh EC key and a self-signed certificate for `host` (as CN and subject alt name,
// an IP address when it looks like one), valid for a day, into `dir`. Throws on OpenSSL failure.
SelfSignedCert make_self_signed_cert(const std::filesystem::path& dir, const std::string& host = "127.0.0.1");

}  // namespace qv::test

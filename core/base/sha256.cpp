/*
 * Computes SHA-256 through OpenSSL's EVP interface, for data in memory, in pieces or in a file.
 * Both free functions feed a `Sha256` object and end with `hex_digest`. The class throws when
 * OpenSSL fails; `sha256_file` turns that into nullopt and a message.
 */
#include "core/base/sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qv {

namespace {
constexpr std::size_t FILE_PIECE = 1048576;  // 1 MiB
}  // namespace

// Owns the OpenSSL context. If the constructor below throws, the context is still freed, and
// freeing a null one does nothing.
struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 digest unavailable");
}

Sha256::~Sha256() = default;
// A moved-from object has no `Impl` and must not be fed until it is assigned again.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (size > 0 && EVP_DigestUpdate(impl_->ctx, data, size) != 1)
    throw std::runtime_error("SHA-256 digest update failed");
}

std::string Sha256::hex_digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, md, &md_len) != 1) throw std::runtime_error("SHA-256 digest failed");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(md_len * 2);
  for (unsigned int i = 0; i < md_len; ++i) {
    // High half first: the byte 0xAF gives "af", and 32 bytes give 64 characters.
    out.push_back(HEX[md[i] >> 4]);
    out.push_back(HEX[md[i] & 0x0f]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  Sha256 d;
  d.update(data);
  return d.hex_digest();
}

std::optional<std::string> sha256_file(const std::filesystem::path& path, std::string* error) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.string().c_str(), "rb"), &std::fclose);
  if (!f) {
    if (error) *error = path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  try {
    Sha256 d;
    std::vector<unsigned char> buf(FILE_PIECE);
    while (true) {
      const std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
      d.update(buf.data(), n);
      // A short read means end of file or an error, and ferror tells which. A file of exactly 1
      // MiB takes a second read of 0 bytes.
      if (n < buf.size()) {
        if (std::ferror(f.get())) {
          if (error) *error = "read error: " + path.string();
          return std::nullopt;
        }
        break;
      }
    }
    return d.hex_digest();
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace qv

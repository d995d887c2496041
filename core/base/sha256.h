#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// SHA-256 digests as 64 lower-case hexadecimal characters.
namespace qv {

// A digest fed piece by piece (for data that arrives in parts, such as an archive member).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // The digest of everything fed so far; the object is spent afterwards.
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string sha256_hex(std::string_view data);

// The digest of a file's content; nullopt when it cannot be read (`error` then names the reason).
std::optional<std::string> sha256_file(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace qv

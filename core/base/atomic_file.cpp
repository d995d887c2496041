#include "core/base/atomic_file.h"

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace qv {

namespace {

std::string random_part() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}() ^
                                   (static_cast<std::uint64_t>(counter.fetch_add(1)) << 32)};
  static const char* hex = "0123456789abcdef";
  std::uint64_t r = rng();
  std::string s(12, '0');
  for (char& c : s) {
    c = hex[r & 15];
    r >>= 4;
  }
  return s;
}

std::filesystem::path temp_path_for(const std::filesystem::path& target, const TempFileName& tmp) {
  const std::filesystem::path dir = target.parent_path();
  if (!tmp.unique) return dir / fs_path(tmp.prefix + tmp.suffix);
  std::string prefix = tmp.prefix;
  std::string suffix = tmp.suffix;
  if (prefix.empty() && suffix.empty()) {
    prefix = "." + path_text(target.filename()) + ".";
    suffix = ".tmp";
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p = dir / fs_path(prefix + random_part() + suffix);
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return p;
  }
  throw std::runtime_error("no free temporary file name in " + path_text(dir));
}

void ensure_parent(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir);
}

void write_all(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path_text(path));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + path_text(path));
  out.close();
  if (out.fail()) throw std::runtime_error("cannot write " + path_text(path));
}

}  // namespace

void write_file_atomic(const std::filesystem::path& target, std::string_view content, const TempFileName& tmp) {
  ensure_parent(target);
  const std::filesystem::path temp = temp_path_for(target, tmp);
  try {
    write_all(temp, content);
    // Replaces an existing target in one step on POSIX and on Windows (MoveFileEx with replace).
    std::filesystem::rename(temp, target);
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    throw;
  }
}

void write_file_direct(const std::filesystem::path& path, std::string_view content) {
  ensure_parent(path);
  write_all(path, content);
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) data.append(buf, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return data;
}

std::filesystem::path fs_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_text(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace qv

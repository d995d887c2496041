/*
 * Times the SHA-256 check of a 64 MiB file and the download of 32 MiB from a loopback server, both
 * on generated bytes in a temporary directory and both reported as bytes per second.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "core/update/updater.h"
#include "fakes/update_fake.h"
#include "support/test_support.h"

namespace {

std::string installer_bytes(std::size_t n) {
  std::string s(n, '\0');
  // As 131 is odd, the pattern runs through all 256 byte values before it repeats; index 2 gives
  // 262 & 255 = 6.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) & 0xff);
  return s;
}

void BM_VerifySha256_64MiB(benchmark::State& state) {
  qv::test::TempDir dir;
  const auto path = dir.path() / "setup.exe";
  qv::test::write_file(path, installer_bytes(64u << 20));
  for (auto _ : state) benchmark::DoNotOptimize(qv::verify_sha256(path, std::string(64, '0')));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (64 << 20));
}
BENCHMARK(BM_VerifySha256_64MiB)->Unit(benchmark::kMillisecond);

void BM_DownloadLoopback_32MiB(benchmark::State& state) {
  qv::test::UpdateFake server;
  server.set_file("/setup.exe", installer_bytes(32u << 20));
  qv::test::TempDir dir;
  for (auto _ : state) {
    // Every iteration writes to the same path, so files do not pile up.
    auto r = qv::download_file(server.url("/setup.exe"), dir.path() / "setup.exe");
    if (!r.ok) state.SkipWithError(r.error.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (32 << 20));
}
BENCHMARK(BM_DownloadLoopback_32MiB)->Unit(benchmark::kMillisecond);

}  // namespace

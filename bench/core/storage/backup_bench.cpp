// Backup, restore and the first look at an archive, for a portfolio whose database holds a year of history
// for 50 holdings (about 255,000 price_history rows, some 20 MB) beside the usual JSON and CSV files.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/storage/backup.h"
#include "core/storage/db.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Portfolio {
  qv::test::TempDir dir;
  fs::path pdir = dir.path() / "portfolios" / "default";
  fs::path zip = dir.path() / "backup.zip";

  Portfolio() {
    fs::create_directories(pdir);
    qv::write_file_direct(pdir / "config.json", std::string(6000, ' '));
    qv::write_file_direct(pdir / "state.json", std::string(20000, ' '));
    qv::write_file_direct(pdir / "alert_history.json", std::string(400000, 'a'));
    qv::DB db = qv::DB::open_file(pdir / "quorvane.db");
    std::vector<qv::PriceRow> rows;
    for (int day = 0; day < 365; ++day)
      for (int cycle = 0; cycle < 14; ++cycle)
        for (int h = 0; h < 50; ++h)
          rows.push_back({"2024-" + std::to_string(100000 + day) + " " + std::to_string(cycle),
                          "C" + std::to_string(h), 1000.0 + day + h, "yahoo"});
    db.bulk_insert_price_history(rows);
  }
};

void BM_CreateBackup(benchmark::State& state) {
  static Portfolio p;
  for (auto _ : state) {
    auto r = qv::create_backup(p.pdir, p.zip);
    if (!r) state.SkipWithError(r.error.c_str());
  }
  std::error_code ec;
  state.counters["db_MB"] = double(fs::file_size(p.pdir / "quorvane.db", ec)) / 1e6;
  state.counters["zip_MB"] = double(fs::file_size(p.zip, ec)) / 1e6;
}
BENCHMARK(BM_CreateBackup)->Unit(benchmark::kMillisecond);

void BM_RestoreBackup(benchmark::State& state) {
  static Portfolio p;
  if (!qv::create_backup(p.pdir, p.zip)) state.SkipWithError("backup failed");
  const fs::path target = p.dir.path() / "portfolios" / "restored";
  for (auto _ : state) {
    auto r = qv::restore_backup(p.zip, target);
    if (!r) state.SkipWithError(r.error.c_str());
  }
}
BENCHMARK(BM_RestoreBackup)->Unit(benchmark::kMillisecond);

// The first look at an archive runs on the window's thread before the overwrite question: it reads the
// archive's directory and manifest only, never the members.
void BM_InspectBackup(benchmark::State& state) {
  static Portfolio p;
  if (!qv::create_backup(p.pdir, p.zip)) state.SkipWithError("backup failed");
  for (auto _ : state) {
    auto r = qv::inspect_backup(p.zip);
    if (!r) state.SkipWithError(r.error.c_str());
  }
}
BENCHMARK(BM_InspectBackup)->Unit(benchmark::kMillisecond);

}  // namespace

/*
 * Gives storage tests a private data directory plus small builders for positions and configs.
 * SetUp points QV_BASE at the fixture's temporary directory and overrides QV_PORTFOLIO with no
 * value, then reloads the paths, so pdir() and file() resolve inside that directory.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/atomic_file.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "support/test_support.h"

namespace qv::test {

// A holding with plain numbers: 10 shares bought at 1,000.
inline Position holding(const std::string& code, const std::string& market, double qty = 10) {
  Position p;
  p.code = code;
  p.name = "n" + code;
  p.market = market;
  p.qty = qty;
  p.buy_price = 1000;
  return p;
}

// A data directory of its own, with the default portfolio current.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    base_.emplace("QV_BASE", dir_.str());
    portfolio_.emplace("QV_PORTFOLIO", std::nullopt);
    // Comes after both overrides, because the reload has to see the new values.
    reload_paths();
  }
  void TearDown() override {
    // The overrides end in reverse order, while dir_ still exists.
    portfolio_.reset();
    base_.reset();
  }

  std::filesystem::path pdir() const { return fs_path(portfolio_dir()); }
  std::filesystem::path file(const char* name) const { return pdir() / name; }

  static Config cfg(bool db, bool mirror) {
    Config c = default_config();
    c["db_enabled"] = db;
    c["db_keep_legacy_files"] = mirror;
    return c;
  }

  TempDir dir_;

 private:
  std::optional<ScopedEnv> base_;
  std::optional<ScopedEnv> portfolio_;
};

}  // namespace qv::test

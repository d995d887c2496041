#include "core/storage/portfolio_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/base/platform.h"
#include "core/storage/paths.h"
#include "support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class PortfolioLockTest : public ::testing::Test {
 protected:
  void SetUp() override { reload_paths(); }
  void TearDown() override { reload_paths(); }
  test::TempDir base_;
  test::ScopedEnv qv_base_{"QV_BASE", base_.str()};
  test::ScopedEnv qv_portfolio_{"QV_PORTFOLIO", std::nullopt};
};

TEST_F(PortfolioLockTest, FileLiesOutsideThePortfolioFolderAndHoldsThePid) {
  auto lock = PortfolioLock::try_acquire("ISA");
  ASSERT_TRUE(lock);
  const fs::path file = base_.path() / "locks" / "ISA.lock";
  EXPECT_EQ(portfolio_lock_path("ISA"), file);
  EXPECT_EQ(test::read_file(file), std::to_string(platform::process_id()) + "\n");
  EXPECT_FALSE(fs::exists(base_.path() / "portfolios" / "ISA" / "ISA.lock"));
}

// flock belongs to the open file description: a second open in this very process must not share it.
TEST_F(PortfolioLockTest, SecondAcquireFailsUntilTheFirstIsReleased) {
  std::optional<PortfolioLock> first = PortfolioLock::try_acquire("default");
  ASSERT_TRUE(first);
  EXPECT_FALSE(PortfolioLock::try_acquire("default"));
  EXPECT_FALSE(PortfolioLock::try_acquire("  default "));  // the same portfolio after trimming
  EXPECT_EQ(portfolio_lock_holder("default"), platform::process_id());
  // Another portfolio has a lock of its own.
  EXPECT_TRUE(PortfolioLock::try_acquire("ISA"));

  first.reset();
  EXPECT_EQ(portfolio_lock_holder("default"), std::nullopt);
  EXPECT_TRUE(PortfolioLock::try_acquire("default"));
}

TEST_F(PortfolioLockTest, MovedLockStaysHeldAndReleasesOnce) {
  auto a = PortfolioLock::try_acquire("default");
  ASSERT_TRUE(a);
  PortfolioLock b = std::move(*a);
  a.reset();  // the moved-from object releases nothing
  EXPECT_EQ(b.portfolio(), "default");
  EXPECT_FALSE(PortfolioLock::try_acquire("default"));
  auto c = PortfolioLock::try_acquire("ISA");
  ASSERT_TRUE(c);
  b = std::move(*c);  // gives up default, takes over ISA
  EXPECT_TRUE(PortfolioLock::try_acquire("default"));
  EXPECT_FALSE(PortfolioLock::try_acquire("ISA"));
}

TEST_F(PortfolioLockTest, NobodyHoldsANeverLockedPortfolio) {
  EXPECT_EQ(portfolio_lock_holder("default"), std::nullopt);
  EXPECT_EQ(portfolio_lock_holder("../x"), std::nullopt);
  EXPECT_FALSE(PortfolioLock::try_acquire("../x"));
  EXPECT_FALSE(fs::exists(base_.path() / "x.lock"));
}

TEST_F(PortfolioLockTest, StaleFileOfADeadHolderIsNoLock) {
  fs::create_directories(base_.path() / "locks");
  test::write_file(base_.path() / "locks" / "default.lock", "999999\n");
  EXPECT_EQ(portfolio_lock_holder("default"), std::nullopt);
  auto lock = PortfolioLock::try_acquire("default");
  ASSERT_TRUE(lock);
  EXPECT_EQ(test::read_file(base_.path() / "locks" / "default.lock"),
            std::to_string(platform::process_id()) + "\n");
}

#ifndef _WIN32
// Another process holds the lock; killing it (no clean-up at all) frees it.
TEST_F(PortfolioLockTest, KilledHolderReleasesTheLock) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto lock = PortfolioLock::try_acquire("default");
    const char ok = lock ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');

  EXPECT_FALSE(PortfolioLock::try_acquire("default"));
  EXPECT_EQ(portfolio_lock_holder("default"), static_cast<long>(child));

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(portfolio_lock_holder("default"), std::nullopt);
  EXPECT_TRUE(PortfolioLock::try_acquire("default"));
}
#endif

}  // namespace
}  // namespace qv

/*
 * Checks that a portfolio has at most one holder at a time, with ownership resting on an operating
 * system lock and not on the lock file's existence or content. PortfolioLock owns the lock for its
 * lifetime, PortfolioLockAttempt adds who holds it or why it failed, and wait_portfolio_lock
 * repeats attempts until one succeeds or it is told to stop. Waiting goes through a replaceable
 * time source, so the tests that wait advance a fake clock instead of sleeping. The last test uses
 * a second process to show that the lock ends with its holder.
 */
#include "core/storage/portfolio_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/base/clock.h"
#include "core/base/platform.h"
#include "core/storage/paths.h"
#include "support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Lock files lie under the data directory, so a fresh one per test keeps a lock of one test from
// blocking another.
class PortfolioLockTest : public ::testing::Test {
 protected:
  void SetUp() override { reload_paths(); }
  void TearDown() override { reload_paths(); }
  test::TempDir base_;
  test::ScopedEnv qv_base_{"QV_BASE", base_.str()};
  test::ScopedEnv qv_portfolio_{"QV_PORTFOLIO", std::nullopt};
};

// The file holds the process number in decimal followed by a newline.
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
  // Kept in an optional so that reset() can release the lock in the middle of the test.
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

// Ownership moves with the object: exactly one object releases the lock, however often it was
// moved.
TEST_F(PortfolioLockTest, MovedLockStaysHeldAndReleasesOnce) {
  auto a = PortfolioLock::try_acquire("default");
  ASSERT_TRUE(a);
  PortfolioLock b = std::move(*a);
  a.reset();  // the moved-from object releases nothing
  EXPECT_EQ(b.portfolio(), "default");
  EXPECT_FALSE(PortfolioLock::try_acquire("default"));
  auto c = PortfolioLock::try_acquire("ISA");
  ASSERT_TRUE(c);
  // Assigning over a held lock must release the old one first; if it were just overwritten,
  // default would stay locked with no owner left to free it.
  b = std::move(*c);  // gives up default, takes over ISA
  EXPECT_TRUE(PortfolioLock::try_acquire("default"));
  EXPECT_FALSE(PortfolioLock::try_acquire("ISA"));
}

TEST_F(PortfolioLockTest, NobodyHoldsANeverLockedPortfolio) {
  EXPECT_EQ(portfolio_lock_holder("default"), std::nullopt);
  // A name that breaks the rules gives an empty answer here, not an exception.
  EXPECT_EQ(portfolio_lock_holder("../x"), std::nullopt);
  EXPECT_FALSE(PortfolioLock::try_acquire("../x"));
  // Where "../x" would lead if it were joined to the locks folder unchecked.
  EXPECT_FALSE(fs::exists(base_.path() / "x.lock"));
}

// A number in the file does not make a holder: nobody has this file locked, so the portfolio
// counts as free.
TEST_F(PortfolioLockTest, StaleFileOfADeadHolderIsNoLock) {
  fs::create_directories(base_.path() / "locks");
  test::write_file(base_.path() / "locks" / "default.lock", "999999\n");
  EXPECT_EQ(portfolio_lock_holder("default"), std::nullopt);
  auto lock = PortfolioLock::try_acquire("default");
  ASSERT_TRUE(lock);
  // The old content has to be replaced completely; digits left over from a longer number would
  // show in this comparison.
  EXPECT_EQ(test::read_file(base_.path() / "locks" / "default.lock"),
            std::to_string(platform::process_id()) + "\n");
}

// The holder lets go at the second stop question, so the wait runs through two full intervals of 2
// s before it succeeds.
TEST_F(PortfolioLockTest, WaitPollsThroughTheClockUntilTheHolderLetsGo) {
  ScopedFakeTime clock(LocalTime{2024, 1, 15, 10, 0, 0});
  std::optional<PortfolioLock> held = PortfolioLock::try_acquire("default");
  ASSERT_TRUE(held);
  std::vector<long> told;
  int asked = 0;
  auto got = wait_portfolio_lock(
      "default", std::chrono::seconds(2), [&](long pid) { told.push_back(pid); },
      [&] {
        if (++asked == 2) held.reset();  // the other monitor ends while we wait
        return false;
      });
  ASSERT_TRUE(got);
  EXPECT_EQ(told, std::vector<long>{platform::process_id()});  // said once, naming the holder
  EXPECT_EQ(asked, 2);
  // Two polls, and the short second looks of the busy attempts.
  EXPECT_GE(clock.clock().waited(), std::chrono::seconds(4));
  // The retries inside the busy attempts may add less than a second to those 4 s.
  EXPECT_LT(clock.clock().waited(), std::chrono::seconds(5));
  // The result of the wait is a lock that is still held, not just word that the portfolio was
  // free.
  EXPECT_FALSE(PortfolioLock::try_acquire("default"));
}

TEST_F(PortfolioLockTest, WaitEndsWhenToldToStopOrWhenNoLockCanBeMade) {
  ScopedFakeTime clock(LocalTime{2024, 1, 15, 10, 0, 0});
  auto held = PortfolioLock::try_acquire("default");
  ASSERT_TRUE(held);
  // The stop question comes before the first interval, so an immediate yes returns without waiting
  // it out. The notice callback may be empty.
  EXPECT_FALSE(wait_portfolio_lock("default", std::chrono::seconds(2), {}, [] { return true; }));
  EXPECT_LT(clock.clock().waited(), std::chrono::seconds(1));  // no poll

  const auto before = clock.clock().waited();
  std::string error;
  // Waiting cannot make a bad name usable, so the call returns at once with a reason and the clock
  // does not move.
  EXPECT_FALSE(wait_portfolio_lock(
      "a|b", std::chrono::seconds(2), {}, [] { return false; }, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(clock.clock().waited(), before);
}

// A clock whose first wait runs `on_wait`: what happens elsewhere while an attempt pauses.
class PausingClock : public FakeTimeSource {
 public:
  PausingClock() : FakeTimeSource(SysTime{}) {}
  std::function<void()> on_wait;
  bool wait_for(std::chrono::milliseconds d, StopSignal* stop) override {
    // The hook is cleared before it runs, so it fires for the first wait alone.
    if (auto f = std::exchange(on_wait, nullptr)) f();
    return FakeTimeSource::wait_for(d, stop);
  }
};

// portfolio_lock_holder takes a free lock for an instant; an acquire meeting that look is not turned away.
TEST_F(PortfolioLockTest, AttemptOutlastsAHoldersLook) {
  auto clock = std::make_shared<PausingClock>();
  set_time_source(clock);
  // Takes the raw lock in the way a short look by portfolio_lock_holder would.
  const platform::FileLockHandle look = platform::try_lock_file(portfolio_lock_path("default"));
  ASSERT_NE(look, platform::NO_FILE_LOCK);
  // Lets go during the attempt's first pause: the first try finds the lock taken, and the next one
  // gets it.
  clock->on_wait = [look] { platform::unlock_file(look); };
  PortfolioLockAttempt a = PortfolioLockAttempt::make("default");
  set_time_source(nullptr);
  EXPECT_TRUE(a.lock);
  EXPECT_FALSE(a.holder);
}

// A failed attempt gives either a holder or an error: busy fills holder, while a file that cannot
// be opened fills error and names nobody.
TEST_F(PortfolioLockTest, AttemptNamesTheHolderOrTheReason) {
  auto held = PortfolioLock::try_acquire("default");
  ASSERT_TRUE(held);
  PortfolioLockAttempt busy = PortfolioLockAttempt::make("default");
  EXPECT_FALSE(busy.lock);
  EXPECT_EQ(busy.holder, platform::process_id());
#ifndef _WIN32
  if (::geteuid() != 0) {  // root opens any file
    fs::create_directories(base_.path() / "locks");
    test::write_file(base_.path() / "locks" / "ISA.lock", "");
    fs::permissions(base_.path() / "locks" / "ISA.lock", fs::perms::none);
    PortfolioLockAttempt denied = PortfolioLockAttempt::make("ISA");
    EXPECT_FALSE(denied.lock);
    EXPECT_FALSE(denied.holder);
    EXPECT_EQ(denied.error, "Permission denied");
  }
#endif
}

#ifndef _WIN32
// Another process holds the lock; killing it (no clean-up at all) frees it.
TEST_F(PortfolioLockTest, KilledHolderReleasesTheLock) {
  // The child reports through this pipe, so the parent does not test the lock before the child has
  // tried to take it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit or a signal and never returns into the test framework.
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
  // Blocks until the child has answered. The parent has closed its own write end, so a child that
  // died early gives end of file and a failed assertion rather than a hang.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');

  EXPECT_FALSE(PortfolioLock::try_acquire("default"));
  EXPECT_EQ(portfolio_lock_holder("default"), static_cast<long>(child));

  ::kill(child, SIGKILL);
  // Waits for the child to be gone; kill() may return earlier, while the lock is still in place.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(portfolio_lock_holder("default"), std::nullopt);
  EXPECT_TRUE(PortfolioLock::try_acquire("default"));
}
#endif

}  // namespace
}  // namespace qv

#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/platform.h"

// One monitor per portfolio: whoever monitors a portfolio (the window or quorvane-monitor) holds its lock.
// The lock file lies outside the portfolio folder (locks/<portfolio>.lock under the data directory), so a
// restore that swaps the folder leaves it alone, and it holds the holder's process id for others to name.
namespace qv {

// Exclusive, released by the kernel when the process dies, so a crash never leaves a stale lock.
class PortfolioLock {
 public:
  // Takes the lock of `portfolio` (locks/<portfolio>.lock under the data directory) or returns nullopt, also
  // when this process already holds it through another PortfolioLock or the file cannot be made.
  static std::optional<PortfolioLock> try_acquire(const std::string& portfolio);

  PortfolioLock(PortfolioLock&& other) noexcept;
  PortfolioLock& operator=(PortfolioLock&& other) noexcept;
  PortfolioLock(const PortfolioLock&) = delete;
  PortfolioLock& operator=(const PortfolioLock&) = delete;
  ~PortfolioLock();  // releases

  const std::string& portfolio() const { return portfolio_; }

 private:
  friend struct PortfolioLockAttempt;
  PortfolioLock(std::string portfolio, platform::FileLockHandle handle);
  std::string portfolio_;
  platform::FileLockHandle handle_ = platform::NO_FILE_LOCK;
};

// One try at the lock, saying why it failed.
struct PortfolioLockAttempt {
  std::optional<PortfolioLock> lock;
  std::optional<long> holder;  // another holds it: its process id (0 while it has not written it yet)
  std::string error;           // the lock file could not be opened or locked (the system's reason)

  static PortfolioLockAttempt make(const std::string& portfolio);
};

// Takes the lock of `portfolio`, polling every `poll` through the clock seam while another process holds
// it; `on_wait(holder)` hears once that it waits and for whom. nullopt when `stop()` said to give up (asked
// before every poll) or the lock cannot be made at all (`*error` receives why).
std::optional<PortfolioLock> wait_portfolio_lock(const std::string& portfolio, std::chrono::milliseconds poll,
                                                 const std::function<void(long holder)>& on_wait,
                                                 const std::function<bool()>& stop,
                                                 std::string* error = nullptr);

// The process id holding the lock of `portfolio`, nullopt when nobody holds it. This process's own id
// (platform::process_id()) when it holds the lock itself; 0 when the holder has not written its id yet.
std::optional<long> portfolio_lock_holder(const std::string& portfolio);

// locks/<portfolio>.lock under the data directory (the folder is created, the file is not). Throws
// InvalidPortfolioName for a name that is not a single directory component.
std::filesystem::path portfolio_lock_path(const std::string& portfolio);

}  // namespace qv

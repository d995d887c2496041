#include "core/storage/portfolio_lock.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/storage/paths.h"

namespace qv {

namespace {

std::filesystem::path lock_file_of(const std::string& portfolio) {
  const std::string name = normalize_portfolio_name(portfolio);
  if (auto rule = check_portfolio_name(name)) throw InvalidPortfolioName(name, *rule);
  return fs_path(base_dir()) / "locks" / fs_path(name + ".lock");
}

}  // namespace

std::filesystem::path portfolio_lock_path(const std::string& portfolio) {
  std::filesystem::path path = lock_file_of(portfolio);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return path;
}

PortfolioLock::PortfolioLock(std::string portfolio, platform::FileLockHandle handle)
    : portfolio_(std::move(portfolio)), handle_(handle) {}

PortfolioLock::PortfolioLock(PortfolioLock&& other) noexcept
    : portfolio_(std::move(other.portfolio_)),
      handle_(std::exchange(other.handle_, platform::NO_FILE_LOCK)) {}

PortfolioLock& PortfolioLock::operator=(PortfolioLock&& other) noexcept {
  if (this != &other) {
    platform::unlock_file(handle_);
    portfolio_ = std::move(other.portfolio_);
    handle_ = std::exchange(other.handle_, platform::NO_FILE_LOCK);
  }
  return *this;
}

PortfolioLock::~PortfolioLock() { platform::unlock_file(handle_); }

namespace {

long read_pid(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  long pid = 0;
  for (char ch : text) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) break;
    if (pid > 100'000'000) return 0;  // no process id is this long: a damaged file
    pid = pid * 10 + (ch - '0');
  }
  return pid;
}

}  // namespace

PortfolioLockAttempt PortfolioLockAttempt::make(const std::string& portfolio) {
  PortfolioLockAttempt out;
  const std::string name = normalize_portfolio_name(portfolio);
  std::filesystem::path path;
  try {
    path = portfolio_lock_path(name);
  } catch (const std::exception& e) {
    out.error = e.what();
    return out;
  }
  bool busy = false;
  platform::FileLockHandle h = platform::try_lock_file(path, &busy, &out.error);
  // portfolio_lock_holder takes a free lock for an instant to learn that it is free: an attempt that met
  // such a look tries again before it reports a holder (whose id in the file would be a stale one).
  for (int retry = 0; h == platform::NO_FILE_LOCK && busy && retry < 2; ++retry) {
    sleep_for(std::chrono::milliseconds(20));
    h = platform::try_lock_file(path, &busy, &out.error);
  }
  if (h == platform::NO_FILE_LOCK) {
    if (busy) out.holder = read_pid(path);
    return out;
  }
  // The id is for others to name the holder; the lock itself does not depend on it.
  platform::write_locked_file(h, std::to_string(platform::process_id()) + "\n");
  out.lock.emplace(PortfolioLock(name, h));
  return out;
}

std::optional<PortfolioLock> PortfolioLock::try_acquire(const std::string& portfolio) {
  return std::move(PortfolioLockAttempt::make(portfolio).lock);
}

std::optional<PortfolioLock> wait_portfolio_lock(const std::string& portfolio, std::chrono::milliseconds poll,
                                                 const std::function<void(long holder)>& on_wait,
                                                 const std::function<bool()>& stop, std::string* error) {
  bool told = false;
  for (;;) {
    PortfolioLockAttempt a = PortfolioLockAttempt::make(portfolio);
    if (a.lock) return std::move(a.lock);
    if (!a.holder) {
      if (error) *error = a.error;
      return std::nullopt;
    }
    if (!told && on_wait) on_wait(*a.holder);
    told = true;
    if (stop && stop()) return std::nullopt;
    sleep_for(poll);
  }
}

std::optional<long> portfolio_lock_holder(const std::string& portfolio) {
  // Only looks: a question about the holder creates no folder (the reporting commands create nothing).
  std::filesystem::path path;
  try {
    path = lock_file_of(portfolio);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  bool busy = false;
  const platform::FileLockHandle h = platform::try_lock_file(path, &busy);
  if (h != platform::NO_FILE_LOCK) {
    // Free: taken for a moment only to learn that.
    platform::unlock_file(h);
    return std::nullopt;
  }
  if (!busy) return std::nullopt;
  return read_pid(path);
}

}  // namespace qv

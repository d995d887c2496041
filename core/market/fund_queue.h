#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/market/fundamentals.h"

namespace qv {

// Which fundamentals fetches a page runs, without the threads: a record per stock code, kept for
// the page's life; a code is fetched once (never twice at once), an answer without any key field
// (empty, or the empty texts of a failed fetch) is asked again after `empty_retry`, and at most `max_running`
// fetches run at a time, the rest wait in order.
class FundFetchQueue {
 public:
  struct Job {
    std::string code;
    std::string ticker;
  };

  explicit FundFetchQueue(int max_running = 4, std::chrono::seconds empty_retry = std::chrono::minutes(10));

  // The record stored for a code, if any (possibly empty).
  const Fundamentals* find(const std::string& code) const;
  // A card needs `code`: queues a fetch under `ticker` unless the code has a record (an empty
  // one without key field younger than the retry time included) or is queued or running already.
  void want(const std::string& code, const std::string& ticker, SysTime now);
  // Moves waiting jobs to running, up to the bound, and returns them (the caller starts them).
  std::vector<Job> start_ready();
  // A fetch has returned: stores the record (replacing an earlier one) and frees its slot.
  void finish(const std::string& code, Fundamentals record, SysTime now);

  int running() const { return static_cast<int>(running_.size()); }
  std::size_t waiting() const { return waiting_.size(); }
  std::size_t stored() const { return records_.size(); }

 private:
  struct Entry {
    Fundamentals record;
    SysTime at;
  };
  int max_running_;
  std::chrono::seconds empty_retry_;
  std::map<std::string, Entry> records_;
  std::deque<Job> waiting_;
  std::set<std::string> queued_;  // waiting or running
  std::set<std::string> running_;
};

}  // namespace qv

#include "core/market/fund_queue.h"

#include <algorithm>
#include <utility>

namespace qv {

FundFetchQueue::FundFetchQueue(int max_running, std::chrono::seconds empty_retry)
    : max_running_(std::max(1, max_running)), empty_retry_(empty_retry) {}

const Fundamentals* FundFetchQueue::find(const std::string& code) const {
  auto it = records_.find(code);
  return it == records_.end() ? nullptr : &it->second.record;
}

void FundFetchQueue::want(const std::string& code, const std::string& ticker, SysTime now) {
  if (queued_.count(code)) return;
  auto it = records_.find(code);
  // A start during a network outage must not leave "N/A" on the cards all day. A failed fetch
  // stores empty texts, not nothing: only a key field makes a record known.
  if (it != records_.end() && (it->second.record.has_key_field() || now - it->second.at < empty_retry_))
    return;
  queued_.insert(code);
  waiting_.push_back({code, ticker});
}

std::vector<FundFetchQueue::Job> FundFetchQueue::start_ready() {
  std::vector<Job> out;
  while (!waiting_.empty() && static_cast<int>(running_.size()) < max_running_) {
    Job j = std::move(waiting_.front());
    waiting_.pop_front();
    running_.insert(j.code);
    out.push_back(std::move(j));
  }
  return out;
}

void FundFetchQueue::finish(const std::string& code, Fundamentals record, SysTime now) {
  running_.erase(code);
  queued_.erase(code);
  records_[code] = Entry{std::move(record), now};
}

}  // namespace qv

#pragma once

#include <chrono>
#include <memory>

// Background work that writes into a portfolio directory (a monitoring cycle, the peak
// initialisation, fundamentals saves, a stock-master refresh) holds a PortfolioWriter while it
// writes, so that a restore can wait until all of them have ended and keep new ones out while it
// swaps the directory.
namespace qv {

class PortfolioWriter {
 public:
  // kWait: while writers are paused, wait until they are resumed (for work that reads everything
  // afresh once it may go on). kSkip: do not wait; active() is false and the work must drop its write
  // (for work that carries data of the portfolio as it was before the pause).
  enum class Mode { kWait, kSkip };
  explicit PortfolioWriter(Mode mode = Mode::kWait);
  ~PortfolioWriter();
  PortfolioWriter(const PortfolioWriter&) = delete;
  PortfolioWriter& operator=(const PortfolioWriter&) = delete;

  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Held while writers are paused; resumes them when destroyed.
class WritersPause {
 public:
  WritersPause() = default;
  WritersPause(const WritersPause&) = delete;
  WritersPause& operator=(const WritersPause&) = delete;
  ~WritersPause();
};

// Keeps new writers out and waits (real time) at most `timeout` until the running ones have ended.
// nullptr when they did not end in time; writers are then let in again at once.
std::unique_ptr<WritersPause> pause_portfolio_writers(std::chrono::milliseconds timeout);

// Writers running at this moment (tests).
int active_portfolio_writers();

}  // namespace qv

#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

using SysTime = std::chrono::system_clock::time_point;

// A flag that any thread may set and another may wait on with a time-out.
class StopSignal {
 public:
  void set();
  void clear();
  bool is_set() const;
  // Waits at most `d` (real time); returns true when the signal is set.
  bool wait_for(std::chrono::milliseconds d);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// The one seam through which core reads the clock and waits. Tests install a
// FakeTimeSource so that back-off, countdowns and cooldowns take no real time.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual SysTime now() = 0;
  // Waits `d`, returning early (true) when `stop` is given and becomes set.
  virtual bool wait_for(std::chrono::milliseconds d, StopSignal* stop) = 0;
};

class RealTimeSource : public TimeSource {
 public:
  SysTime now() override;
  bool wait_for(std::chrono::milliseconds d, StopSignal* stop) override;
};

// Time that only moves when told to, or when someone waits. Thread-safe.
class FakeTimeSource : public TimeSource {
 public:
  explicit FakeTimeSource(SysTime start);
  SysTime now() override;
  bool wait_for(std::chrono::milliseconds d, StopSignal* stop) override;
  void set(SysTime t);
  void advance(std::chrono::milliseconds d);
  // Total time spent in wait_for, and the number of waits (for back-off assertions).
  std::chrono::milliseconds waited() const;
  int wait_count() const;

 private:
  mutable std::mutex mu_;
  SysTime now_;
  std::chrono::milliseconds waited_{0};
  int waits_ = 0;
};

// Process-wide seam. Defaults to the real clock.
void set_time_source(std::shared_ptr<TimeSource> src);  // nullptr restores the real clock

SysTime now();
void sleep_for(std::chrono::milliseconds d);
void sleep_seconds(double seconds);
// Waits through the seam; returns true when `stop` was set (early wake-up).
bool wait_for(std::chrono::milliseconds d, StopSignal* stop);

// Local wall-clock time; there is no time-zone handling beyond the process's local zone.
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int weekday = 0;  // 0 = Monday … 6 = Sunday
};

LocalTime to_local(SysTime t);
SysTime from_local(const LocalTime& lt);  // weekday is ignored
LocalTime local_now();

std::string format_timestamp(const LocalTime& lt);  // 2024-01-15 09:30:00
std::string format_date(const LocalTime& lt);       // 2024-01-15
std::string format_month(const LocalTime& lt);      // 2024-01
// Parses "YYYY-MM-DD HH:MM:SS"; nullopt-like false on any other form.
bool parse_timestamp(const std::string& text, LocalTime& out);
bool parse_date(const std::string& text, LocalTime& out);  // "YYYY-MM-DD"

// Seconds of a wall-clock reading counted from 1970-01-01 00:00:00 as if every day had 86,400 seconds.
// Stored times carry no zone, so the difference of two readings is the plain difference of their
// wall-clock values; unlike mktime it never consults the system's time zone files.
long long civil_seconds(const LocalTime& t);
// Day of week for a civil date, 0 = Monday.
int weekday_of(int year, int month, int day);

// Installs a FakeTimeSource for the lifetime of the object (tests).
class ScopedFakeTime {
 public:
  explicit ScopedFakeTime(const LocalTime& start);
  ~ScopedFakeTime();
  FakeTimeSource& clock() { return *fake_; }

 private:
  std::shared_ptr<FakeTimeSource> fake_;
};

}  // namespace qv

#include "core/base/clock.h"

#include <cstdio>
#include <ctime>
#include <thread>

namespace qv {

void StopSignal::set() {
  {
    std::lock_guard lk(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

void StopSignal::clear() {
  std::lock_guard lk(mu_);
  set_ = false;
}

bool StopSignal::is_set() const {
  std::lock_guard lk(mu_);
  return set_;
}

bool StopSignal::wait_for(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [this] { return set_; });
}

SysTime RealTimeSource::now() { return std::chrono::system_clock::now(); }

bool RealTimeSource::wait_for(std::chrono::milliseconds d, StopSignal* stop) {
  if (stop) return stop->wait_for(d);
  if (d.count() > 0) std::this_thread::sleep_for(d);
  return false;
}

FakeTimeSource::FakeTimeSource(SysTime start) : now_(start) {}

SysTime FakeTimeSource::now() {
  std::lock_guard lk(mu_);
  return now_;
}

bool FakeTimeSource::wait_for(std::chrono::milliseconds d, StopSignal* stop) {
  if (stop && stop->is_set()) return true;
  {
    std::lock_guard lk(mu_);
    now_ += d;
    waited_ += d;
    ++waits_;
  }
  // Let other threads run so that a stop from another thread can be seen promptly.
  std::this_thread::yield();
  return stop && stop->is_set();
}

void FakeTimeSource::set(SysTime t) {
  std::lock_guard lk(mu_);
  now_ = t;
}

void FakeTimeSource::advance(std::chrono::milliseconds d) {
  std::lock_guard lk(mu_);
  now_ += d;
}

std::chrono::milliseconds FakeTimeSource::waited() const {
  std::lock_guard lk(mu_);
  return waited_;
}

int FakeTimeSource::wait_count() const {
  std::lock_guard lk(mu_);
  return waits_;
}

namespace {
std::mutex g_src_mu;
// Never destroyed: a detached thread (a cache save, a fetch) may still ask for the time while the process
// exits.
std::shared_ptr<TimeSource>& g_src = *new std::shared_ptr<TimeSource>;

std::shared_ptr<TimeSource> current_source() {
  std::lock_guard lk(g_src_mu);
  if (!g_src) g_src = std::make_shared<RealTimeSource>();
  return g_src;
}
}  // namespace

void set_time_source(std::shared_ptr<TimeSource> src) {
  std::lock_guard lk(g_src_mu);
  g_src = src ? std::move(src) : std::make_shared<RealTimeSource>();
}

SysTime now() { return current_source()->now(); }

void sleep_for(std::chrono::milliseconds d) { current_source()->wait_for(d, nullptr); }

bool wait_for(std::chrono::milliseconds d, StopSignal* stop) { return current_source()->wait_for(d, stop); }

void sleep_seconds(double seconds) {
  sleep_for(std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5)));
}

LocalTime to_local(SysTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &tt);
#else
  localtime_r(&tt, &tm);
#endif
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.weekday = (tm.tm_wday + 6) % 7;
  return lt;
}

SysTime from_local(const LocalTime& lt) {
  std::tm tm{};
  tm.tm_year = lt.year - 1900;
  tm.tm_mon = lt.month - 1;
  tm.tm_mday = lt.day;
  tm.tm_hour = lt.hour;
  tm.tm_min = lt.minute;
  tm.tm_sec = lt.second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

LocalTime local_now() { return to_local(now()); }

long long civil_seconds(const LocalTime& t) {
  // Days from 1970-01-01 (proleptic Gregorian).
  int y = t.year - (t.month <= 2 ? 1 : 0);
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long mp = (t.month + 9) % 12;
  long long doy = (153 * mp + 2) / 5 + t.day - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long long days = era * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600LL + t.minute * 60LL + t.second;
}

std::string format_timestamp(const LocalTime& lt) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", lt.year, lt.month, lt.day, lt.hour,
                lt.minute, lt.second);
  return buf;
}

std::string format_date(const LocalTime& lt) { return format_timestamp(lt).substr(0, 10); }

std::string format_month(const LocalTime& lt) { return format_timestamp(lt).substr(0, 7); }

namespace {
bool digits(const std::string& s, size_t pos, size_t n, int& out) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool valid_date(int y, int m, int d) {
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int lim = mdays[m - 1] + (m == 2 && leap ? 1 : 0);
  return d <= lim;
}
}  // namespace

bool parse_date(const std::string& text, LocalTime& out) {
  LocalTime lt;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  if (!digits(text, 0, 4, lt.year) || !digits(text, 5, 2, lt.month) || !digits(text, 8, 2, lt.day))
    return false;
  if (!valid_date(lt.year, lt.month, lt.day)) return false;
  lt.weekday = weekday_of(lt.year, lt.month, lt.day);
  out = lt;
  return true;
}

bool parse_timestamp(const std::string& text, LocalTime& out) {
  if (text.size() != 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':') return false;
  LocalTime lt;
  if (!parse_date(text.substr(0, 10), lt)) return false;
  if (!digits(text, 11, 2, lt.hour) || !digits(text, 14, 2, lt.minute) || !digits(text, 17, 2, lt.second))
    return false;
  if (lt.hour > 23 || lt.minute > 59 || lt.second > 59) return false;
  out = lt;
  return true;
}

int weekday_of(int y, int m, int d) {
  // Sakamoto's method gives 0 = Sunday; shift to 0 = Monday.
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  int w = (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
  return (w + 6) % 7;
}

ScopedFakeTime::ScopedFakeTime(const LocalTime& start)
    : fake_(std::make_shared<FakeTimeSource>(from_local(start))) {
  set_time_source(fake_);
}

ScopedFakeTime::~ScopedFakeTime() { set_time_source(nullptr); }

}  // namespace qv

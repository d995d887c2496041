/*
 * Keeps the process's one market-data client and the level rule its loggers share. Callers take
 * the client through a mutex-guarded pointer that can be swapped at run time, while a global
 * counter, raised and lowered by scoped objects, overrides the loggers' own levels.
 */
#include "core/market_data.h"

namespace qv {

YahooClient::YahooClient() = default;
History YahooClient::history(const std::string&, const HistoryQuery&) {
  History h;
  h.error = "not implemented";
  return h;
}
QuoteSummary YahooClient::summary(const std::string&) {
  QuoteSummary s;
  s.error = "not implemented";
  return s;
}
void YahooClient::reset_session() {}
std::optional<std::string> YahooClient::crumb(const std::string&, std::string&) { return std::nullopt; }

namespace {
std::mutex g_client_mu;
std::shared_ptr<MarketDataClient> g_client = std::make_shared<YahooClient>();
std::atomic<int> g_suppress{0};
}  // namespace

// Hands out a shared copy, so a caller keeps its client alive even when another thread swaps it
// meanwhile.
std::shared_ptr<MarketDataClient> market_data() {
  std::lock_guard lk(g_client_mu);
  return g_client;
}
void set_market_data(std::shared_ptr<MarketDataClient> client) {
  std::lock_guard lk(g_client_mu);
  g_client = std::move(client);
}
void restore_market_data() { set_market_data(std::make_shared<YahooClient>()); }

LogLevel Logger::effective() const { return g_suppress.load() > 0 ? LogLevel::critical : level.load(); }
void Logger::log(LogLevel, std::string_view) const {}
Logger& market_data_logger() {
  static Logger l("market_data", LogLevel::warning);
  return l;
}
Logger& http_logger() {
  static Logger l("http", LogLevel::warning);
  return l;
}
Logger& root_logger() {
  static Logger l("root", LogLevel::warning);
  return l;
}
void set_log_sink(LogSink) {}
// Counted, so scopes may nest: with two alive, ending one leaves 1 and loggers stay at critical.
SuppressOutput::SuppressOutput() { ++g_suppress; }
SuppressOutput::~SuppressOutput() { --g_suppress; }

}  // namespace qv

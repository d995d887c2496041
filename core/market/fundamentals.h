#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace qv {

// A stock's valuation figures. Every field may be unknown; ratios are plain ratios, `roe` and
// `div_yield` fractions (0.123 = 12.3 %), `market_cap` in the stock's currency.
struct Fundamentals {
  std::optional<std::string> name;
  std::optional<double> per;
  std::optional<double> fwd_per;
  std::optional<double> pbr;
  std::optional<double> eps;
  std::optional<double> roe;
  std::optional<double> div_yield;
  std::optional<double> market_cap;
  std::optional<std::string> sector;
  std::optional<std::string> industry;
  std::optional<double> w52h;
  std::optional<double> w52l;
  std::optional<double> industry_per;  // from Naver only
  std::optional<double> ts;            // `_ts`: when the entry was written to the cache file (Unix seconds)

  // No field known at all.
  bool empty() const;
  // One of per, pbr, name, eps, w52h is set and not zero or empty: good enough to reuse.
  bool has_key_field() const;

  // Known fields only; `_ts` is written only when asked for (the cache file).
  Json to_json(bool with_ts = false) const;
  // Numbers where numbers belong, texts where texts belong; anything else is left unknown.
  static Fundamentals from_json(const Json& obj);

  bool operator==(const Fundamentals&) const = default;
};

// Korean ticker: ends in ".KS", ".KQ" or ".ET".
bool _is_korean_ticker(std::string_view ticker);

// The in-memory fundamentals cache, shared by every fetch thread (and the stock editor).
class FundCache {
 public:
  std::optional<Fundamentals> get(const std::string& ticker) const;
  void put(const std::string& ticker, Fundamentals f);
  std::map<std::string, Fundamentals> snapshot() const;
  std::size_t size() const;
  // Empties the map and forgets that the file was read (tests).
  void reset();

 private:
  friend void _load_fund_cache();
  mutable std::mutex mu_;
  std::map<std::string, Fundamentals> map_;
  bool loaded_ = false;
};

// Lives for the whole process (never destroyed, so detached savers may still use it at exit).
extern FundCache& _FUND_CACHE;

// Blocking; background threads only. Possibly empty.
Fundamentals _fetch_fundamentals(const std::string& ticker);
// Reads a six-digit code's figures from its Naver Finance main page: any of name, per, pbr, eps,
// div_yield, roe, market_cap, fwd_per, industry_per. Empty when the page cannot be had.
Fundamentals _naver_parse(const std::string& code);
// The record of a market-data summary's fields (trailingPE → per …, longName or shortName → name).
Fundamentals _fundamentals_from_summary(const Json& info);
// The parse alone, on the page's raw bytes (EUC-KR or UTF-8).
Fundamentals _naver_parse_page(std::string_view body);
// HTML character references (&amp; &#39; &#xAC00; …) into characters; unknown ones stay as written.
std::string _html_unescape(std::string_view s);

// Reads fund_cache.json into the map, once per run; entries older than 24 hours are dropped.
void _load_fund_cache();
// Writes the whole map to the active portfolio's fund_cache.json (one save at a time).
void _save_fund_cache();
// The same on a detached thread; `_wait_fund_saves` waits until every started save is done.
void _save_fund_cache_async();
void _wait_fund_saves();

}  // namespace qv

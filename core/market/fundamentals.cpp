/*
 * Gets a stock's valuation figures and keeps them in a process-wide cache backed by a JSON file. A
 * fetch loads the file on first use, then looks in the cache; on a miss it asks the market-data
 * client and, for Korean tickers, fills the gaps from a Naver page. Non-empty results go back into
 * the map, and a detached thread writes the whole map out. The page parser guesses the encoding,
 * then runs ICU patterns over the text. Two tables pairing JSON keys with record members drive
 * reading, merging and the emptiness test. The map, the first load and the file write each have
 * their own mutex.
 */
#include "core/market/fundamentals.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/endpoints.h"
#include "core/base/json_io.h"
#include "core/base/text.h"
#include "core/market/market_data.h"
#include "core/net/http.h"
#include "core/storage/paths.h"
#include "core/storage/writers.h"

namespace qv {

// ---------------------------------------------------------------------------------------------
// The record

namespace {

using NumMember = std::optional<double> Fundamentals::*;
using TextMember = std::optional<std::string> Fundamentals::*;

// Pairs a JSON key with a member pointer, so that reading, writing, merging and the emptiness test
// loop over one table. A new figure without a row here would be skipped by all of them.
struct NumKey {
  const char* key;
  NumMember member;
};
struct TextKey {
  const char* key;
  TextMember member;
};

// In the order the record is written.
const NumKey NUM_KEYS[] = {
    {"per", &Fundamentals::per},
    {"fwd_per", &Fundamentals::fwd_per},
    {"pbr", &Fundamentals::pbr},
    {"eps", &Fundamentals::eps},
    {"roe", &Fundamentals::roe},
    {"div_yield", &Fundamentals::div_yield},
    {"market_cap", &Fundamentals::market_cap},
    {"w52h", &Fundamentals::w52h},
    {"w52l", &Fundamentals::w52l},
    {"industry_per", &Fundamentals::industry_per},
};
// Does not set the written order: `to_json` places these three texts by hand. `ts` is in neither
// table, so it counts neither as content in `empty` nor in a merge.
const TextKey TEXT_KEYS[] = {
    {"name", &Fundamentals::name},
    {"sector", &Fundamentals::sector},
    {"industry", &Fundamentals::industry},
};

// Zero counts as unknown: a source's 0 can be replaced by another source's figure.
bool set_nonzero(const std::optional<double>& v) { return v.has_value() && *v != 0.0; }
bool set_nonempty(const std::optional<std::string>& v) { return v.has_value() && !v->empty(); }

// Strict about the type: a text such as "15.95" gives nullopt here, while `from_summary` accepts
// it.
std::optional<double> json_double(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::string> json_string(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

double epoch_seconds(SysTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

}  // namespace

// Tests presence, not content: a record whose name is set to "" is not empty, though
// `has_key_field` is false for it.
bool Fundamentals::empty() const {
  for (const auto& k : NUM_KEYS)
    if ((this->*k.member).has_value()) return false;
  for (const auto& k : TEXT_KEYS)
    if ((this->*k.member).has_value()) return false;
  return true;
}

// A negative figure counts, so a loss-maker with eps -120 and no per still passes.
bool Fundamentals::has_key_field() const {
  return set_nonzero(per) || set_nonzero(pbr) || set_nonempty(name) || set_nonzero(eps) || set_nonzero(w52h);
}

Json Fundamentals::to_json(bool with_ts) const {
  Json j = Json::object();
  if (name) j["name"] = *name;
  for (const auto& k : NUM_KEYS) {
    // The two texts go in just ahead of w52h, whether or not w52h itself is known. They hang on
    // that row: taking it out of `NUM_KEYS` would drop sector and industry from the output.
    if (k.member == &Fundamentals::w52h) {
      if (sector) j["sector"] = *sector;
      if (industry) j["industry"] = *industry;
    }
    if (const auto& v = this->*k.member) j[k.key] = *v;
  }
  if (with_ts && ts) j["_ts"] = *ts;
  return j;
}

// Anything but a JSON object gives an empty record, and a field of the wrong type is dropped
// without affecting the others.
Fundamentals Fundamentals::from_json(const Json& obj) {
  Fundamentals f;
  if (!obj.is_object()) return f;
  for (const auto& k : NUM_KEYS) f.*k.member = json_double(obj, k.key);
  for (const auto& k : TEXT_KEYS) f.*k.member = json_string(obj, k.key);
  f.ts = json_double(obj, "_ts");
  return f;
}

bool _is_korean_ticker(std::string_view t) {
  // The size test comes first because the unsigned subtraction would wrap round for a ticker
  // shorter than the suffix. The comparison is case-sensitive: "005930.KS" matches, "005930.ks"
  // does not.
  auto ends = [&](std::string_view s) { return t.size() >= s.size() && t.substr(t.size() - s.size()) == s; };
  return ends(".KS") || ends(".KQ") || ends(".ET");
}

// ---------------------------------------------------------------------------------------------
// The cache

std::optional<Fundamentals> FundCache::get(const std::string& ticker) const {
  std::lock_guard lk(mu_);
  auto it = map_.find(ticker);
  if (it == map_.end()) return std::nullopt;
  // A copy made under the lock, so the caller may change it freely; the change reaches the cache
  // through `put`.
  return it->second;
}

void FundCache::put(const std::string& ticker, Fundamentals f) {
  std::lock_guard lk(mu_);
  map_[ticker] = std::move(f);
}

// Copies the map so that a save can build its JSON and write the file without holding up other
// threads' `get` and `put`.
std::map<std::string, Fundamentals> FundCache::snapshot() const {
  std::lock_guard lk(mu_);
  return map_;
}

std::size_t FundCache::size() const {
  std::lock_guard lk(mu_);
  return map_.size();
}

void FundCache::reset() {
  std::lock_guard lk(mu_);
  map_.clear();
  // Lets the next `_load_fund_cache` read the file again.
  loaded_ = false;
}

FundCache& _FUND_CACHE = *new FundCache();

namespace {

constexpr double CACHE_MAX_AGE_SECONDS = 86400.0;

// Two mutexes, so that starting or counting a save does not wait for a disk write in progress.
// `running` is guarded by `count_mu` and includes saves still queued for `save_mu`.
struct SaveTracker {
  std::mutex save_mu;  // one file write at a time
  std::mutex count_mu;
  std::condition_variable idle;
  int running = 0;
};

SaveTracker& saves() {
  static SaveTracker* t = new SaveTracker();  // outlives detached savers at exit
  return *t;
}

// Serialises first use, so that a second fetch thread sees the file's entries too.
std::mutex& load_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

}  // namespace

// Holds the load mutex for the whole read: a second thread arriving meanwhile waits until the map
// is filled instead of seeing it empty. The map's own mutex is taken just briefly at the start and
// at the end, after the load mutex.
void _load_fund_cache() {
  std::lock_guard once(load_mutex());
  {
    std::lock_guard lk(_FUND_CACHE.mu_);
    if (_FUND_CACHE.loaded_) return;
    // Set before the read, so a missing or damaged file is not tried again until `reset`.
    _FUND_CACHE.loaded_ = true;
  }
  try {
    const auto path = fs_path(get_fund_cache_path());
    std::error_code ec;
    // The error_code form reports a failed check as "not there" instead of throwing.
    if (!std::filesystem::exists(path, ec)) return;
    auto doc = read_json_file(path);
    if (!doc || !doc->is_object()) return;
    // With the clock at 1,000,000 the limit is 913,600: an entry stamped 913,601 is kept, one
    // stamped exactly 913,600 is dropped.
    const double oldest = epoch_seconds(qv::now()) - CACHE_MAX_AGE_SECONDS;
    std::map<std::string, Fundamentals> fresh;
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      if (!it->is_object()) continue;
      auto ts = json_double(*it, "_ts");
      // An entry without a numeric stamp has no known age and is dropped as well.
      if (!ts || !(*ts > oldest)) continue;
      fresh[it.key()] = Fundamentals::from_json(*it);
    }
    std::lock_guard lk(_FUND_CACHE.mu_);
    // Anything put into the map before the first fetch is newer than the file.
    for (auto& [k, v] : fresh) _FUND_CACHE.map_.emplace(k, std::move(v));
  } catch (...) {
    // A damaged or unreadable file is ignored; the next save replaces it.
  }
}

void _save_fund_cache() {
  // Taken before the snapshot, so that of several queued saves the last to write also has the
  // latest map; a snapshot taken earlier could overwrite newer data.
  std::lock_guard lk(saves().save_mu);
  PortfolioWriter writing(PortfolioWriter::Mode::kSkip);  // not into a portfolio being restored
  // Nothing is written in this case; the entries stay in memory for a later save.
  if (!writing.active()) return;
  try {
    const double stamp = epoch_seconds(qv::now());
    Json doc = Json::object();
    for (auto& [ticker, f] : _FUND_CACHE.snapshot()) {
      Fundamentals copy = f;
      // An entry read from the file keeps its old stamp, so rewriting the file does not prolong
      // its life. The stamp goes on the copy; the record in the map stays as it was.
      if (!copy.ts) copy.ts = stamp;
      doc[ticker] = copy.to_json(true);
    }
    // Invalid UTF-8 in a text is replaced when dumping; the default handler would throw and the
    // whole save would be lost.
    write_file_atomic(fs_path(get_fund_cache_path()),
                      doc.dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (...) {
    // A failed save loses nothing in memory; the next one writes everything again.
  }
}

void _save_fund_cache_async() {
  auto& t = saves();
  {
    std::lock_guard lk(t.count_mu);
    // Counted before the thread exists, so that a `_wait_fund_saves` called right after this
    // function already sees the save.
    ++t.running;
  }
  try {
    std::thread([] {
      _save_fund_cache();
      auto& t = saves();
      std::lock_guard lk(t.count_mu);
      // Notifies while holding the mutex, so a waiter cannot miss the change between testing the
      // count and going to sleep.
      if (--t.running == 0) t.idle.notify_all();
    }).detach();
  } catch (...) {
    // The thread could not be started: takes the count back, or `_wait_fund_saves` would block for
    // good.
    std::lock_guard lk(t.count_mu);
    if (--t.running == 0) t.idle.notify_all();
  }
}

// Waits for the count to reach zero, so saves that other threads start during the wait are waited
// for too. There is no time limit.
void _wait_fund_saves() {
  auto& t = saves();
  std::unique_lock lk(t.count_mu);
  t.idle.wait(lk, [&] { return t.running == 0; });
}

// ---------------------------------------------------------------------------------------------
// The Naver page

namespace {

constexpr std::size_t NAVER_MAX_BODY = 8u * 1024u * 1024u;
constexpr int32_t REGEX_TIME_LIMIT = 5000;  // ICU steps (≈ ms); a pathological page stops the parse

// Surrogates, zero and values outside Unicode become U+FFFD, so the output stays valid UTF-8
// whatever number a page contains. U+AC00, for example, takes the three-byte branch and gives EA
// B0 80.
void append_utf8(std::string& out, UChar32 cp) {
  if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

struct Entity {
  const char* name;
  UChar32 cp;
};
// Names match case-sensitively. The scan in `_html_unescape` reads letters and at most ten of
// them, so a name with a digit or a longer one would not be found.
const Entity ENTITIES[] = {
    {"amp", '&'},       {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},     {"middot", 0xB7},  {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122},
    {"hellip", 0x2026}, {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019},
    {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"laquo", 0xAB},   {"raquo", 0xBB},   {"bull", 0x2022},
    {"times", 0xD7},    {"divide", 0xF7},  {"percnt", '%'},   {"comma", ','},    {"period", '.'},
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// One pass from left to right; the output is not scanned again, so "&amp;lt;" becomes "&lt;" and
// not "<". An '&' that starts no known reference is copied alone and scanning goes on with the
// next character.
std::string _html_unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '#') {
      std::size_t j = i + 2;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      std::size_t start = j;
      // Wide enough for eight digits of either base; anything past U+10FFFF becomes U+FFFD anyway.
      std::int64_t value = 0;
      while (j < s.size() && (hex ? is_hex(s[j]) : (s[j] >= '0' && s[j] <= '9')) && j - start < 8) {
        char c = s[j];
        // OR with 0x20 lowers the letter: 'C' becomes 'c', giving 2 + 10 = 12.
        int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * (hex ? 16 : 10) + d;
        ++j;
      }
      // -1 is turned into U+FFFD by `append_utf8`. The test comes before the cast because eight
      // hex digits can exceed 32 signed bits.
      const UChar32 cp = value > 0x10FFFF ? -1 : static_cast<UChar32>(value);
      if (j > start) {
        // The semicolon is optional after a number, so "&#39" works too; named references below
        // need it.
        if (j < s.size() && s[j] == ';') ++j;
        append_utf8(out, cp);
        i = j;
        continue;
      }
      out.push_back(s[i++]);
      continue;
    }
    std::size_t j = i + 1;
    while (j < s.size() && j - i <= 10 && ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z'))) ++j;
    bool done = false;
    if (j < s.size() && s[j] == ';') {
      std::string_view name = s.substr(i + 1, j - i - 1);
      for (const auto& e : ENTITIES) {
        if (name == e.name) {
          append_utf8(out, e.cp);
          i = j + 1;
          done = true;
          break;
        }
      }
    }
    if (!done) out.push_back(s[i++]);
  }
  return out;
}

namespace {

std::string to_utf8(const icu::UnicodeString& u) {
  std::string s;
  u.toUTF8String(s);
  return s;
}

// Unescaped, every run of white space (no-break spaces included) one blank, trimmed.
std::string clean_text(std::string_view raw) {
  // Unescapes first, so that a no-break space written as "&nbsp;" is also treated as white space.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(_html_unescape(raw));
  icu::UnicodeString out;
  bool pending_space = false;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c) || c == 0xA0) {
      // White space is just remembered here and written before the next visible character. Leading
      // blanks are dropped because `out` is still empty, trailing ones because no character
      // follows.
      pending_space = !out.isEmpty();
      continue;
    }
    if (pending_space) out.append(static_cast<UChar>(' '));
    pending_space = false;
    out.append(c);
  }
  return to_utf8(out);
}

// Counts code points, not bytes: "삼성" is 2, though it takes six bytes in UTF-8.
int32_t char_count(const std::string& utf8) { return icu::UnicodeString::fromUTF8(utf8).countChar32(); }

class Regex {
 public:
  Regex(const char* utf8_pattern, uint32_t flags) {
    UErrorCode st = U_ZERO_ERROR;
    UParseError pe;
    pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(utf8_pattern), flags, pe, st));
    // A pattern that does not compile is left null; `first_group` then reports no match without
    // setting `failed`, so the remaining patterns still run.
    if (U_FAILURE(st)) pattern_.reset();
  }

  // The first match's group 1. `failed` is set when the engine gave up (time limit, memory).
  std::optional<icu::UnicodeString> first_group(const icu::UnicodeString& text, bool& failed) const {
    if (!pattern_) return std::nullopt;
    UErrorCode st = U_ZERO_ERROR;
    // A matcher of its own for each call: it holds the search state, while the compiled pattern is
    // read-only and can be shared by fetch threads.
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, st));
    if (U_FAILURE(st)) {
      failed = true;
      return std::nullopt;
    }
    m->setTimeLimit(REGEX_TIME_LIMIT, st);
    bool found = m->find(0, st);
    if (U_FAILURE(st)) {
      failed = true;
      return std::nullopt;
    }
    if (!found) return std::nullopt;
    icu::UnicodeString g = m->group(1, st);
    if (U_FAILURE(st)) {
      failed = true;
      return std::nullopt;
    }
    return g;
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

constexpr uint32_t DOTALL = UREGEX_DOTALL;
constexpr uint32_t DOTALL_NOCASE = UREGEX_DOTALL | UREGEX_CASE_INSENSITIVE;

// Patterns are tried in order. The divisor turns page percentages into fractions: a ROE of "12.3"
// with divisor 100 is stored as 0.123.
struct NumField {
  NumMember member;
  std::vector<Regex> patterns;
  double divisor;
};

struct NaverPatterns {
  Regex title{R"(<title[^>]*>(.*?)</title>)", DOTALL_NOCASE};
  Regex heading{R"(<[a-z][^>]*class="h_company"[^>]*>\s*<a\b[^>]*>([^<]*))", DOTALL_NOCASE};
  Regex market_cap{R"(시가총액\s*</th>\s*<td[^>]*>\s*([^<\n]+))", DOTALL};
  Regex trillion{R"((\d+(?:\.\d+)?))", 0};
  Regex digits{R"((\d+))", 0};
  std::vector<NumField> fields;

  NaverPatterns() {
    auto field = [&](NumMember m, std::initializer_list<const char*> pats, double div) {
      NumField f{m, {}, div};
      for (const char* p : pats) f.patterns.emplace_back(p, DOTALL);
      fields.push_back(std::move(f));
    };
    // Only a heading whose whole text is PER (tags around it allowed): "동일업종 PER" and "선행 PER" end
    // in "PER</th>" too, and a loss-maker would show its industry's figure as its own.
    field(&Fundamentals::per,
          {R"(<th[^>]*>\s*PER\s*</th>\s*<td[^>]*>\s*([\d.]+)\s*배?)",
           R"(<th[^>]*>\s*(?:<[^>]+>\s*)*PER\s*(?:<[^>]+>\s*)*</th>\s*<td[^>]*>([\d.]+))",
           R"("per"\s*:\s*([\d.]+))"},
          1);
    field(&Fundamentals::pbr,
          {R"(<th[^>]*>\s*PBR\s*</th>\s*<td[^>]*>\s*([\d.]+)\s*배?)", R"(PBR</th>\s*<td[^>]*>([\d.]+))",
           R"("pbr"\s*:\s*([\d.]+))"},
          1);
    field(&Fundamentals::eps,
          {R"(<th[^>]*>\s*EPS\s*</th>\s*<td[^>]*>\s*([\d,\-]+)\s*원?)", R"(EPS</th>\s*<td[^>]*>([\d,\-]+))"},
          1);
    field(&Fundamentals::div_yield,
          {R"(시가배당률\s*</th>\s*<td[^>]*>\s*([\d.]+)\s*%)", R"(배당수익률[^>]*>([\d.]+)\s*%)",
           R"(시가배당률.*?([\d.]+)%)"},
          100);
    field(&Fundamentals::roe, {R"(ROE\s*</th>\s*<td[^>]*>\s*([\d.\-]+)\s*%?)"}, 100);
    field(&Fundamentals::fwd_per, {R"(선행\s*PER\s*</th>\s*<td[^>]*>\s*([\d.]+))"}, 1);
    // Goes from strict table layouts to looser ones. The order matters because the first usable
    // match wins, and the later patterns can reach across tags and lines.
    field(&Fundamentals::industry_per,
          {R"(동일업종\s*PER\s*</th>\s*<td[^>]*>\s*([\d.]+))", R"(동일업종\s*PER[^<]*<[^>]+>\s*([\d.]+))",
           R"(업종\s*PER\s*</th>\s*<td[^>]*>\s*([\d.]+))", R"(동일업종\s*PER.*?>([\d.]+)\s*배)",
           R"(동일업종PER[^\d]*([\d.]+))", R"(동일업종PER.*?<td[^>]*>([\d.]+))",
           R"(industryPer["'\s:>]+([\d.]+))"},
          1);
  }
};

// Compiled once, on first use; C++ makes that initialisation thread-safe. Not destroyed at exit,
// so a background thread still parsing then can keep using it.
const NaverPatterns& naver_patterns() {
  static const NaverPatterns* p = new NaverPatterns();
  return *p;
}

// Rates how much a decoding looks like Korean text: one point per Hangul syllable in the first
// 6000 code points, plus 200 for each of two words expected on the page. The bonus search covers
// the whole text.
int hangul_score(const std::string& text) {
  int score = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t len = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  for (int seen = 0; i < len && seen < 6000; ++seen) {
    UChar32 c;
    U8_NEXT(bytes, i, len, c);
    if (c >= 0xAC00 && c <= 0xD7A3) ++score;
  }
  if (text.find("네이버") != std::string::npos) score += 200;
  if (text.find("금융") != std::string::npos) score += 200;
  return score;
}

// Commas removed, trimmed; nullopt for the "no value" cells.
std::optional<std::string> cell_value(const icu::UnicodeString& group) {
  std::string s = to_utf8(group);
  std::string out;
  for (char c : s)
    if (c != ',') out.push_back(c);
  out = trim(out);
  // nullopt makes the caller try the field's next pattern, unlike a text that fails to parse as a
  // number.
  if (out.empty() || out == "-" || out == "N/A" || out == "해당없음") return std::nullopt;
  return out;
}

std::optional<double> read_float(const std::string& s) {
  // Only digits, points and a sign reach here; "1.2.3" or "-" alone fail.
  if (s.empty()) return std::nullopt;
  auto v = parse_number(s);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

}  // namespace

// Fills what it can find and leaves the rest unknown. Once the regex engine gives up, the parse
// ends and returns the fields found so far, so that a page costing too much in one pattern is not
// run through the others.
Fundamentals _naver_parse_page(std::string_view body) {
  Fundamentals out;
  const std::string euc = decode_euc_kr(body, BadBytes::drop);
  const std::string utf = decode_utf8(body, BadBytes::drop);
  // Both decodings were made with bad bytes dropped, so the score decides; a tie goes to EUC-KR.
  const std::string& text = hangul_score(euc) >= hangul_score(utf) ? euc : utf;
  const icu::UnicodeString page = icu::UnicodeString::fromUTF8(text);
  const NaverPatterns& pats = naver_patterns();
  bool failed = false;

  if (auto title = pats.title.first_group(page, failed)) {
    std::string t = clean_text(to_utf8(*title));
    // Keeps the part before the first bracket or colon: "삼성전자 : 네이버 금융" gives "삼성전자". Searching
    // bytes is fine because UTF-8 uses no ASCII byte inside a longer character.
    std::size_t cut = t.find_first_of("(:");
    if (cut != std::string::npos) t = trim(t.substr(0, cut));
    // A shorter result is taken as no name, which sends the parse on to the heading.
    if (char_count(t) >= 2) out.name = t;
  }
  if (failed) return out;
  if (!out.name) {
    if (auto h = pats.heading.first_group(page, failed)) {
      std::string t = clean_text(to_utf8(*h));
      if (char_count(t) >= 2) out.name = t;
    }
    if (failed) return out;
  }

  for (const NumField& f : pats.fields) {
    for (const Regex& re : f.patterns) {
      auto g = re.first_group(page, failed);
      if (failed) return out;
      if (!g) continue;
      auto value = cell_value(*g);
      if (!value) continue;
      // A cell with text that is not a number, such as "1.2.3", leaves the field unknown and still
      // ends the search; an empty or "-" cell went on to the next pattern above.
      if (auto v = read_float(*value)) out.*f.member = *v / f.divisor;
      break;
    }
  }

  if (auto g = pats.market_cap.first_group(page, failed)) {
    std::string s;
    // Commas must go before the number pattern runs, or "3,456억" would match as 3 instead of 3456.
    for (char c : _html_unescape(to_utf8(*g)))
      if (c != ',') s.push_back(c);
    const icu::UnicodeString cap = icu::UnicodeString::fromUTF8(trim(s));
    const bool jo = s.find("조") != std::string::npos;
    const bool eok = s.find("억") != std::string::npos;
    // A figure without either unit is ignored, since its scale is unknown.
    if (jo || eok) {
      if (auto n = (jo ? pats.trillion : pats.digits).first_group(cap, failed)) {
        // "1.5조" becomes 1.5e12 and "3,456억" becomes 3456 × 1e8 = 3.456e11.
        if (auto v = read_float(to_utf8(*n))) out.market_cap = *v * (jo ? 1e12 : 1e8);
      }
    }
  }
  return out;
}

Fundamentals _naver_parse(const std::string& code) {
  HttpRequest req;
  req.url = with_query(endpoints().naver_base + "/item/main.naver", {{"code", code}});
  req.headers = {{"User-Agent", BROWSER_USER_AGENT}, {"Accept-Language", "ko-KR,ko;q=0.9"}};
  req.timeout = std::chrono::seconds(15);
  req.max_body = NAVER_MAX_BODY;
  HttpResponse res = http_request(req);
  if (!res.ok()) return {};
  try {
    return _naver_parse_page(res.body);
  } catch (...) {
    return {};
  }
}

// ---------------------------------------------------------------------------------------------
// The fetch

namespace {

// "005930.KS" gives "005930"; without a point, `find` returns npos and the whole ticker is kept.
std::string code_of(const std::string& ticker) { return ticker.substr(0, ticker.find('.')); }

Fundamentals from_summary(const Json& info) {
  Fundamentals f;
  // Read as a floating-point number would be: numbers, and texts that spell one ("15.95").
  auto num = [&](const char* k) -> std::optional<double> {
    if (!info.is_object()) return std::nullopt;
    auto it = info.find(k);
    if (it == info.end() || it->is_boolean()) return std::nullopt;
    auto v = as_number(*it);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
  };
  // A missing text comes back as "", so sector, industry and name are set in each record built
  // here. Such a record is therefore not `empty()`, even when the summary held nothing.
  auto text = [&](const char* k) {
    auto v = info.is_object() ? json_string(info, k) : std::nullopt;
    return v.value_or(std::string());
  };
  f.per = num("trailingPE");
  f.fwd_per = num("forwardPE");
  f.pbr = num("priceToBook");
  f.eps = num("trailingEps");
  f.roe = num("returnOnEquity");
  f.div_yield = num("dividendYield");
  f.market_cap = num("marketCap");
  f.sector = text("sector");
  f.industry = text("industry");
  std::string name = text("longName");
  if (name.empty()) name = text("shortName");
  f.name = trim(name);
  f.w52h = num("fiftyTwoWeekHigh");
  f.w52l = num("fiftyTwoWeekLow");
  return f;
}

// Naver's values fill what the market-data client left unknown, zero or empty.
void fill_gaps(Fundamentals& rec, const Fundamentals& naver) {
  for (const auto& k : NUM_KEYS) {
    const auto& theirs = naver.*k.member;
    auto& ours = rec.*k.member;
    // The client's figure wins when both have one: 11 against Naver's 12.5 stays 11, while 0 or
    // unknown becomes 12.5. A zero from Naver replaces nothing.
    if (set_nonzero(theirs) && !set_nonzero(ours)) ours = theirs;
  }
  for (const auto& k : TEXT_KEYS) {
    const auto& theirs = naver.*k.member;
    auto& ours = rec.*k.member;
    if (set_nonempty(theirs) && !set_nonempty(ours)) ours = theirs;
  }
}

}  // namespace

Fundamentals _fundamentals_from_summary(const Json& info) { return from_summary(info); }

namespace {

Fundamentals fetch_fundamentals(const std::string& ticker) {
  // Must come before the lookup, or entries saved by an earlier run would be missed and fetched
  // again.
  _load_fund_cache();
  const bool korean = _is_korean_ticker(ticker);

  // A cached record without a key field does not count as a hit, so a failed fetch is tried again
  // on the next call.
  if (auto hit = _FUND_CACHE.get(ticker); hit && hit->has_key_field()) {
    // The client's summary has no industry PER, so a Korean hit without one costs a page request.
    // If the page has none either, the next call asks again.
    if (korean && !hit->industry_per) {
      Fundamentals naver = _naver_parse(code_of(ticker));
      if (naver.industry_per) {
        hit->industry_per = naver.industry_per;
        _FUND_CACHE.put(ticker, *hit);
        _save_fund_cache_async();
      }
    }
    return *hit;
  }

  Fundamentals rec;
  // Without a client the record starts empty and a Korean ticker can still be filled from Naver.
  if (auto client = market_data()) {
    QuoteSummary summary;
    {
      auto quiet = suppress_output();
      try {
        summary = client->summary(ticker);
      } catch (...) {
        // Starts over with a blank summary, which leaves the record to Naver's values where there
        // are any.
        summary = QuoteSummary{};
      }
    }
    rec = from_summary(summary.ok() ? summary.info : Json::object());
  }
  if (korean) fill_gaps(rec, _naver_parse(code_of(ticker)));
  // Skips the store when there was no client and Naver gave nothing. With a client the texts are
  // set, so a record without key fields is stored too, and the hit test above keeps it from being
  // reused.
  if (!rec.empty()) {
    _FUND_CACHE.put(ticker, rec);
    _save_fund_cache_async();
  }
  return rec;
}

}  // namespace

Fundamentals _fetch_fundamentals(const std::string& ticker) {
  // Runs on bare background threads, where an escaping exception would end the program.
  try {
    return fetch_fundamentals(ticker);
  } catch (...) {
    return {};
  }
}

}  // namespace qv

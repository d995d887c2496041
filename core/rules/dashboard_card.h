#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/market/fundamentals_format.h"
#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/risk.h"
#include "core/storage/db.h"

// What the dashboard shows, without widgets: the banner texts, the three sections and every line
// of a holding card, each text with the theme colour it is drawn in.
namespace qv {

// Theme colours by their key; the window maps them to its palette.
enum class Tone { text, muted, dim, green, red, yellow, orange, blue };

struct Tinted {
  std::string text;
  Tone tone = Tone::text;
  bool operator==(const Tinted&) const = default;
};

// Fundamentals are asked for under the exchange ticker: a bare code for "US", otherwise
// "{code}.{market}" with "ET" written as "KS".
std::string fund_ticker(const std::string& code, const std::string& market);
// Price goals are kept under "{code}.{market}" with "ET" as "KS" (also for "US").
std::string goal_ticker(const std::string& code, const std::string& market);

// The banner's three money cells and the risk cell's counts line.
struct BannerTexts {
  std::string total;                            // "12,345,678원"
  Tinted profit;                                // "+1,234원" / "-1,234원"
  Tinted rate;                                  // "+1.23%"
  std::string trigger_cnt, near_cnt, safe_cnt;  // "T:0", "N:0", "S:0"
  std::string max_weight;                       // "│ 최대비중 35% (삼성전자(005930))"
  // With dollar holdings: "USD/KRW 1,350.00 (2024-01-15)", or the note that they are left out of the
  // totals; empty for a won-only portfolio.
  std::string fx;
};
BannerTexts banner_texts(const RiskSummary& risk, const PortfolioSummary& portfolio);
// "삼성전자(005930)", the code alone, or "-".
std::string max_weight_who(const RiskSummary& risk);

// The three sections in display order.
struct SectionSpec {
  const char* status;
  const char* title;
  Tone tone;
};
inline constexpr std::array<SectionSpec, 3> SECTIONS{{
    {"TRIGGER", "🚨  TRIGGER", Tone::red},
    {"NEAR", "⚠️   NEAR", Tone::yellow},
    {"SAFE", "✅  SAFE", Tone::green},
}};
// Section header: "  {title}  ({count})".
std::string section_header(const SectionSpec& s, std::size_t count);
inline constexpr const char* SECTION_EMPTY = "    해당 없음";
// Indices into `details` of the active records of each section, in the order of `details`.
std::array<std::vector<std::size_t>, 3> section_members(const std::vector<PositionStatus>& details);

// A status's colours: the badge's text and ground, the track bar.
struct StatusColours {
  Tone fg;
  enum class Ground { red_bg, yellow_bg, green_bg, card } bg;
};
StatusColours status_colours(const std::string& status);

// The position track: bar and marker as fractions 0…1 of the track's width.
struct Track {
  double fill = 0;
  double trail = 0;
  Tone bar = Tone::muted;
};
// Pixel geometry of the track for a width: bar width and marker x (never below 0).
int track_bar_width(const Track& t, int width);
int track_marker_x(const Track& t, int width);

struct ValueColumn {
  std::string caption;
  Tinted value;
  bool operator==(const ValueColumn&) const = default;
};

struct CardModel {
  std::string name;
  std::string badge;  // " TRIGGER "
  StatusColours badge_colours;
  std::string code_text;  // "069500.ET": the stored market
  std::string fund_ticker;

  std::string price;                 // "71,500", "$189.25" for a US holding
  Tinted profit_pct;                 // "+1.23%"
  std::optional<Tinted> day_change;  // "  전일비 +1.2%"

  std::optional<std::string> day_high;   // "금일고점 72,000"
  std::optional<std::string> peak_line;  // "매수후최고가 80,000  (2024-01-15 이후)"
  std::optional<Tinted> peak_drop;       // after "최고가대비 ": "▼10.6%" red or "▲고점" green
  std::optional<Tinted> trail;           // "Trail 이탈 1.2%", "Trail 1.5% 근접", "Trail ▲3.4%"

  std::optional<Track> track;
  std::vector<ValueColumn> values;  // 매수가, 손익분기, Trail선, Trail거리, 손절선, 고점가, 고점대비
  Tinted profit;                    // "+12,345원"
  std::optional<Tinted> goal;  // "  90,000원  (목표까지 +3.2%)"
  bool stale = false;          // the quote time has stopped advancing
};
// The card of one record; `goal` is the holding's goal row, if any.
CardModel card_model(const PositionStatus& d, const std::optional<Goal>& goal);

// The 52-week line of a card and its colour (orange within 5 % of the high), in the holding's currency.
Tinted card_w52(double current_price, std::optional<double> w52h, std::optional<double> w52l,
                Currency c = Currency::krw);
// The fundamentals strip of a holding's card: EPS, market capitalisation and the 52-week values in the
// holding's currency.
FundTexts card_fund_texts(const std::string& market, const Fundamentals& f);

}  // namespace qv

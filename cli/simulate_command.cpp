/*
 * Replays the trailing-stop and stop-loss lines of one stock over past prices and prints how that
 * would have ended. cmd_simulate fills a SimArgs through parse, takes a matching holding or builds
 * a position from the config defaults, and lays the given options over it. The price history
 * loaded for that position goes as SimBars to simulate_stop for one result, or to sweep_stops for
 * a row per setting. result_json serves both kinds of JSON output, while text goes through
 * print_result or print_sweep. The return value is 2 for bad arguments, 1 when there are no prices
 * and 0 otherwise.
 */
#include "cli/simulate_command.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/output.h"
#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/rules/stop_history.h"
#include "core/rules/stop_sim.h"
#include "core/storage/config.h"
#include "core/storage/positions.h"

namespace qv::cli {

namespace {

struct SimArgs {
  std::string code, market, from;
  // These stay nullopt when not given, so that cmd_simulate can tell that apart from a value and
  // fall back to the holding or the config.
  std::optional<double> buy_price, trail, stop;
  bool sweep = false, json = false;
};

// Gives back 2 after printing the reason and the usage to stderr, so a caller can report and leave
// in one return statement.
int bad_argument(const std::string& why) {
  std::fprintf(stderr, "quorvane-monitor: simulate: %s\n\n%s", why.c_str(), usage());
  return 2;
}

// A number above 0 (fractions also below 1), or nullopt.
std::optional<double> positive(const std::string& text, bool fraction) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "0.1x" fails the *end test. Empty text
  // leaves end on the terminator and needs its own test, and isfinite refuses the "inf" and "nan"
  // that strtod accepts.
  if (text.empty() || *end != '\0' || !std::isfinite(v) || v <= 0 || (fraction && v >= 1))
    return std::nullopt;
  return v;
}

// Returns an exit code when the command must stop, nullopt when `out` is ready to use. A repeated
// option overwrites the earlier value, and after an error `out` may be half filled.
std::optional<int> parse(const std::vector<std::string>& args, SimArgs& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like and moves i past it, so the loop does not
    // read it again: "--trail --json" hands "--json" to positive, which refuses it. `a` still
    // names the option afterwards, since it refers to the element and not to i.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == "--sweep") {
      out.sweep = true;
    } else if (a == "--json") {
      out.json = true;
    } else if (a == "--market" || a == "--from" || a == "--buy-price" || a == "--trail" || a == "--stop") {
      const auto v = value();
      if (!v) return bad_argument(a + " needs a value");
      if (a == "--market") {
        out.market = *v;
        // toupper is undefined for negative char values, hence the cast to unsigned char.
        for (char& ch : out.market) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (out.market != "KS" && out.market != "KQ" && out.market != "ET" && out.market != "US")
          return bad_argument("--market is KS, KQ, ET or US");
      } else if (a == "--from") {
        // t serves only the check; the text itself is kept.
        LocalTime t;
        if (!parse_date(*v, t)) return bad_argument("--from is a day YYYY-MM-DD");
        out.from = *v;
      } else if (a == "--buy-price") {
        if (!(out.buy_price = positive(*v, false))) return bad_argument("--buy-price is a number above 0");
      } else {
        auto& slot = a == "--trail" ? out.trail : out.stop;
        if (!(slot = positive(*v, true)))
          return bad_argument(a + " is a fraction between 0 and 1 (0.1 = 10 %)");
      }
    } else if (!a.empty() && a[0] == '-') {
      // Tested after the known options, so whatever else starts with a dash is refused and not
      // taken for the stock code.
      return bad_argument("unknown option " + a);
    } else if (out.code.empty()) {
      out.code = a;
    } else {
      return bad_argument("unexpected argument " + a);
    }
  }
  if (out.code.empty()) return bad_argument("needs a stock code");
  return std::nullopt;
}

Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// A missing value is written as null rather than left out, so the keys are the same with and
// without an exit.
Json result_json(const StopSimResult& r) {
  Json j = Json::object();
  j["exit_date"] = r.exit_date ? Json(*r.exit_date) : Json(nullptr);
  j["exit_price"] = opt(r.exit_price);
  j["exit_line"] = r.exit_line ? Json(stop_line_key(*r.exit_line)) : Json(nullptr);
  j["exit_return_pct"] = opt(r.exit_return_pct);
  j["peak_before_exit"] = opt(r.peak_before_exit);
  j["days_held"] = r.days_held;
  j["hold_return_pct"] = r.hold_return_pct;
  j["hold_max_drawdown_pct"] = r.hold_max_drawdown_pct;
  return j;
}

std::string signed_pct(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%+.1f%%", v);
  return buf;
}

std::string price_text(double v, bool usd) { return fmt_price(v, usd ? Currency::usd : Currency::krw); }

std::string fraction_text(double f) { return pct_text(f); }

void print_result(const StopSimResult& r, bool usd) {
  std::printf("simulated %s to %s\n", r.first_date.c_str(), r.last_date.c_str());
  // exit_date stands for the whole exit: price, line, return and peak are dereferenced without a
  // test of their own and must be set together with it.
  if (r.exit_date) {
    std::printf("exit: %s at %s on the %s line, %s after %d trading days (peak %s)\n", r.exit_date->c_str(),
                price_text(*r.exit_price, usd).c_str(),
                *r.exit_line == StopLine::kTrailing ? "trailing-stop" : "stop-loss",
                signed_pct(*r.exit_return_pct).c_str(), r.days_held,
                price_text(*r.peak_before_exit, usd).c_str());
  } else {
    std::printf("no exit: neither line was crossed\n");
  }
  std::printf("holding to %s instead: %s, deepest fall %s\n", r.last_date.c_str(),
              signed_pct(r.hold_return_pct).c_str(), signed_pct(r.hold_max_drawdown_pct).c_str());
  std::printf("fees and taxes are not counted\n");
}

void print_sweep(const std::vector<StopSweepRow>& rows, bool usd) {
  std::vector<std::vector<std::string>> table = {
      {"", "trailing", "stop loss", "exit", "exit price", "return", "holding"}};
  for (const auto& row : rows) {
    const auto& r = row.result;
    std::string mark = row.best && row.current ? "*=" : row.best ? "*" : row.current ? "=" : "";
    table.push_back({mark,
                     row.preset.empty() ? fraction_text(row.trailing_pct)
                                        : row.preset + " " + fraction_text(row.trailing_pct),
                     fraction_text(row.stop_loss_pct), r.exit_date ? *r.exit_date : "-",
                     r.exit_price ? price_text(*r.exit_price, usd) : "-",
                     r.exit_return_pct ? signed_pct(*r.exit_return_pct) : "-",
                     signed_pct(r.hold_return_pct)});
  }
  // Widths come from display_width and not size(), since bytes and screen columns differ for text
  // such as Korean. The header row sizes this vector, so no row may have more cells than it.
  std::vector<std::size_t> width(table.front().size(), 0);
  for (const auto& r : table)
    for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], display_width(r[i]));
  for (const auto& r : table) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) {
      const std::string pad(width[i] - display_width(r[i]), ' ');
      if (i) line += "  ";
      // From column 4 on (exit price, return, holding) the padding goes in front, which aligns the
      // figures right: in a column 7 wide, "+3.1%" gets two blanks before it.
      line += i >= 4 ? pad + r[i] : r[i] + pad;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
  std::printf("* best exit return   = the current setting   fees and taxes are not counted\n");
}

}  // namespace

int cmd_simulate(const std::vector<std::string>& args) {
  SimArgs a;
  if (auto rc = parse(args, a)) return *rc;
  const Config cfg = load_config();
  const auto holdings =
      load_positions(cfg_double(cfg, "default_trailing_pct"), cfg_double(cfg, "default_stop_loss_pct"), &cfg);
  std::optional<Position> held;
  for (const auto& p : holdings) {
    // Without --market the first holding with this code wins, whatever its market.
    if (p.code == a.code && (a.market.empty() || p.market == a.market)) {
      held = p;
      break;
    }
  }
  Position p;
  if (held) {
    // A copy, so the options below change the simulated position and not the loaded holding.
    p = *held;
  } else {
    // A holding brings its own buy date; without one the start can come only from --from.
    if (a.from.empty()) return bad_argument(a.code + " is not held: --from is needed");
    p.code = a.code;
    p.market = a.market.empty() ? "KS" : a.market;
    p.trailing_pct = cfg_double(cfg, "default_trailing_pct");
    p.stop_loss_pct = cfg_double(cfg, "default_stop_loss_pct");
  }
  if (!a.from.empty()) p.buy_date = a.from;
  // Despite their names both fields take fractions here: --trail 0.1 means 10 %.
  if (a.trail) p.trailing_pct = *a.trail;
  if (a.stop) p.stop_loss_pct = *a.stop;

  const StopHistory history = load_stop_history(p, true);
  // A failed fetch does not end the command by itself: bars that are there all the same are used,
  // and only an empty set returns 1.
  if (!history.ok())
    print_error("quorvane-monitor: simulate: the price history could not be fetched: " + history.error);
  const SimBars bars(history.bars);
  // Must come before the close lookup below, which indexes days() and needs at least one bar.
  if (bars.days().empty()) {
    print_error("quorvane-monitor: simulate: no price history of " + p.ticker() + " from " + history.from);
    return 1;
  }
  // Not held and no price given: bought at the close of the first day.
  double buy_price = a.buy_price ? *a.buy_price : p.buy_price;
  // A holding keeps its own buy price even when --from moves the start; only --buy-price replaces
  // it.
  if (!a.buy_price && !held) buy_price = bars.days()[bars.first_on_or_after(history.from)].close;
  const StopSimInput in{history.from, buy_price, p.trailing_pct, p.stop_loss_pct};
  const bool usd = p.market == "US";

  if (a.sweep) {
    const auto rows = sweep_stops(bars, in, cfg);
    if (a.json) {
      Json list = Json::array();
      for (const auto& row : rows) {
        Json j = result_json(row.result);
        // A preset row names its preset in place of trailing_pct, so a reader of the JSON must
        // expect either key; the text table shows both.
        if (row.preset.empty())
          j["trailing_pct"] = row.trailing_pct;
        else
          j["preset"] = row.preset;
        j["stop_loss_pct"] = row.stop_loss_pct;
        j["best"] = row.best;
        j["current"] = row.current;
        list.push_back(std::move(j));
      }
      std::printf("%s\n", list.dump().c_str());
    } else {
      print_sweep(rows, usd);
    }
    return 0;
  }
  const StopSimResult r = simulate_stop(bars, in, cfg);
  if (a.json)
    std::printf("%s\n", result_json(r).dump().c_str());
  else
    print_result(r, usd);
  return 0;
}

}  // namespace qv::cli

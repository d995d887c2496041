#pragma once

#include <QColor>
#include <QPointer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/market/fund_queue.h"
#include "core/market/fundamentals.h"
#include "core/monitor/cycle_update.h"
#include "core/storage/db.h"
#include "ui/shell/page.h"

class QLabel;
class QScrollArea;
class QGridLayout;

namespace qv {

struct PositionStatus;
struct RiskSummary;
struct PortfolioSummary;
class HoldingCard;
class UnpricedCard;
class PortfolioHistoryChart;

// The page under the key `dashboard`: the banner with totals and risk, the portfolio history
// chart, and a card per active holding in three sections (TRIGGER, NEAR, SAFE).
class DashboardPage : public Page {
  Q_OBJECT
 public:
  // Fetches a ticker's fundamentals; blocking, run on background threads. Default:
  // `_fetch_fundamentals`.
  using Fetcher = std::function<Fundamentals(const std::string& ticker)>;
  // At most this many fundamentals fetches run at once.
  static constexpr int MAX_FETCHES = 4;

  DashboardPage(QWidget* parent, App* app);
  ~DashboardPage() override;

  // Redrawn after every monitoring update, on the UI thread.
  // `unpriced`: the active holdings the cycle could not price; `last_priced_at`: when a cycle last
  // priced anything ("" never).
  void refresh(const std::vector<PositionStatus>& details, const RiskSummary& risk,
               const PortfolioSummary& portfolio, const std::vector<UnpricedHolding>& unpriced = {},
               const std::string& last_priced_at = {});
  // The last refresh priced none of the active holdings: no totals and no risk level are known.
  bool all_prices_failed() const { return all_failed_; }

  void set_fetcher(Fetcher f) { fetcher_ = std::move(f); }
  PortfolioHistoryChart* history_chart() const { return chart_; }
  QScrollArea* scroll_area() const { return scroll_; }
  const FundFetchQueue& fund_queue() const { return queue_; }
  // The cards shown now, section by section (TRIGGER, NEAR, SAFE), in grid order.
  std::vector<HoldingCard*> cards(int section) const;
  QGridLayout* grid(int section) const { return sections_[static_cast<std::size_t>(section)].grid; }
  QLabel* banner_value(int cell) const { return banner_[static_cast<std::size_t>(cell)]; }
  QLabel* banner_fx() const { return banner_fx_; }
  QLabel* price_failure_line() const { return failure_; }
  // The cards of the holdings the last cycle could not price, in its order.
  std::vector<UnpricedCard*> unpriced_cards() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 signals:
  // A fundamentals fetch came back and its record is stored (its cards, if any, are filled).
  void fundamentals_stored(const QString& code);

 private:
  struct Section {
    QWidget* box = nullptr;
    QLabel* header = nullptr;
    QLabel* empty = nullptr;
    QWidget* grid_box = nullptr;
    QGridLayout* grid = nullptr;
    std::vector<HoldingCard*> cards;  // the first `shown` are in use, the rest hidden for later
    std::size_t shown = 0;
  };
  struct Relay;

  // Another portfolio: the banner and the cards wait for its first cycle, as before the first one.
  void reload_for_portfolio() override;
  void show_waiting();
  void build_section(Section& sec, const QString& key, int index, QColor colour);
  void build_banner();
  void show_unknown_banner();
  void set_counts(const char* const (&texts)[4], bool coloured);
  void show_unpriced(const std::vector<UnpricedHolding>& unpriced);
  void set_banner(const RiskSummary& risk, const PortfolioSummary& portfolio);
  void reload_goals();
  HoldingCard* make_card();
  void start_fetches();
  void fund_arrived(const std::string& code, Fundamentals f);

  PortfolioHistoryChart* chart_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QLabel* hint_ = nullptr;
  std::array<QLabel*, 4> banner_{};       // total, profit, rate, risk
  std::array<QLabel*, 4> risk_counts_{};  // T, N, S, max weight
  QLabel* banner_fx_ = nullptr;           // the USD/KRW rate, or that dollar holdings are left out
  std::array<Section, 3> sections_;
  Section unpriced_;  // "가격 조회 실패 (N)", after SAFE
  std::vector<UnpricedCard*> unpriced_cards_;
  std::size_t unpriced_shown_ = 0;
  QLabel* failure_ = nullptr;  // the line shown when nothing could be priced
  bool all_failed_ = false;

  std::map<std::string, Goal> goal_map_;
  FundFetchQueue queue_{MAX_FETCHES};
  std::multimap<std::string, QPointer<HoldingCard>> cards_by_code_;
  Fetcher fetcher_;
  std::shared_ptr<Relay> relay_;
  bool refreshed_ = false;
};

}  // namespace qv

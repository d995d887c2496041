#pragma once

#include <QPointer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/market/fund_queue.h"
#include "core/market/fundamentals.h"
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
  void refresh(const std::vector<PositionStatus>& details, const RiskSummary& risk,
               const PortfolioSummary& portfolio);

  void set_fetcher(Fetcher f) { fetcher_ = std::move(f); }
  PortfolioHistoryChart* history_chart() const { return chart_; }
  QScrollArea* scroll_area() const { return scroll_; }
  const FundFetchQueue& fund_queue() const { return queue_; }
  // The cards shown now, section by section (TRIGGER, NEAR, SAFE), in grid order.
  std::vector<HoldingCard*> cards(int section) const;
  QGridLayout* grid(int section) const { return sections_[static_cast<std::size_t>(section)].grid; }
  QLabel* banner_value(int cell) const { return banner_[static_cast<std::size_t>(cell)]; }
  QLabel* banner_fx() const { return banner_fx_; }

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
  void build_banner();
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

  std::map<std::string, Goal> goal_map_;
  FundFetchQueue queue_{MAX_FETCHES};
  std::multimap<std::string, QPointer<HoldingCard>> cards_by_code_;
  Fetcher fetcher_;
  std::shared_ptr<Relay> relay_;
  bool refreshed_ = false;
};

}  // namespace qv

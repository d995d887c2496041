/*
 * Loads a holding's history on a detached thread and replays the stop settings over it. load()
 * notes the holding's settings and starts the thread, which posts bars, start date and
 * configuration through the mailbox. Until they arrive, show_for() just remembers its arguments;
 * the posted step then calls it with the latest ones, so a slider moved during the load is not
 * lost.
 */
#include "ui/pages/stocks/stop_sim_line.h"

#include <atomic>
#include <thread>

#include "core/base/i18n.h"
#include "core/rules/stop_history.h"
#include "core/rules/stop_sim_text.h"
#include "core/storage/config.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/pages/charts/chart_paint.h"

namespace qv {

namespace {
std::atomic<int> g_loads{0};
}

StopSimLine::StopSimLine(QWidget* parent) : QLabel(parent), mailbox_(std::make_shared<Mailbox>(this)) {
  setObjectName("sim_line");
  setFont(F.xs);
  setWordWrap(true);
  set_label_colors(this, C.muted, C.bg);
  setText(QString::fromStdString(sim_editor_line(nullptr)));
}

StopSimLine::~StopSimLine() { mailbox_->close(); }

int StopSimLine::loads_running() { return g_loads.load(); }

void StopSimLine::load(const Position& p) {
  setText(QString::fromStdString(t("sim_loading", {{"done", 0}, {"total", "…"}})));
  holding_ = p;
  trailing_ = p.trailing_pct;
  stop_ = p.stop_loss_pct;
  ++g_loads;
  std::thread([mb = mailbox_, self = this, p] {
    StopHistory h = load_stop_history(p, true);
    auto bars = std::make_shared<SimBars>(h.bars);
    mb->post([self, bars, from = h.from, cfg = load_config()]() mutable {
      self->bars_ = std::make_unique<SimBars>(std::move(*bars));
      self->from_ = from;
      self->config_ = std::move(cfg);
      self->show_for(self->trailing_, self->stop_, self->buy_price_);
    });
    // Lowered after the post, so a count of 0 means the answers were handed over, not that they
    // are on screen.
    --g_loads;
  }).detach();
}

void StopSimLine::show_for(double trailing_pct, double stop_loss_pct, double buy_price) {
  trailing_ = trailing_pct;
  stop_ = stop_loss_pct;
  buy_price_ = buy_price;
  if (!bars_) return;
  const double price = buy_price > 0 ? buy_price : holding_.buy_price;
  const StopSimResult r = simulate_stop(*bars_, {from_, price, trailing_pct, stop_loss_pct}, config_);
  const QString text = QString::fromStdString(sim_editor_line(&r));
  setText(text);
  setAccessibleName(text);
}

}  // namespace qv

/*
 * Simulates the stops of one position on a detached thread and shows the outcome as a status line,
 * a summary and a sortable table. run() raises generation_, empties the previous result and starts
 * the thread, which loads the price history and the configuration, builds the view and posts it to
 * _show(). Progress and result carry the number they were started under, so a later run() or
 * cancel() makes them void. The caller's callback comes at the end of _show(), when the panel
 * itself is up to date.
 */
#include "ui/pages/charts/stop_sim_panel.h"

#include <QHeaderView>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "core/base/i18n.h"
#include "core/rules/stop_history.h"
#include "core/rules/stop_sim_text.h"
#include "core/storage/config.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/pages/charts/chart_paint.h"
#include "ui/pages/charts/stop_sweep_model.h"

namespace qv {

namespace {

std::atomic<int> g_loads{0};

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

StopSimPanel::StopSimPanel(QWidget* parent) : QFrame(parent), mailbox_(std::make_shared<Mailbox>(this)) {
  setObjectName("stop_sim_panel");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, C.card);
  setPalette(pal);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(12, 8, 12, 8);
  col->setSpacing(6);

  status_ = mk_label(this, {}, {.fg = C.muted, .bg = C.card, .font = F.sm});
  status_->setObjectName("sim_status");
  status_->setWordWrap(true);
  col->addWidget(status_);
  summary_ = mk_label(this, {}, {.fg = C.text, .bg = C.card, .font = F.body});
  summary_->setObjectName("sim_summary");
  summary_->setWordWrap(true);
  col->addWidget(summary_);

  model_ = new StopSweepModel(this);
  proxy_ = new QSortFilterProxyModel(this);
  proxy_->setSourceModel(model_);
  // Sorts by the values the model gives under this role and not by the displayed text, in which
  // "10" would come before "9".
  proxy_->setSortRole(StopSweepModel::SORT_ROLE);
  table_ = new QTreeView(this);
  table_->setObjectName("sim_table");
  table_->setAccessibleName(q(t("sim_toggle")));
  table_->setProperty("qvStyle", "Treeview");
  table_->setRootIsDecorated(false);
  table_->setIndentation(0);
  table_->setUniformRowHeights(true);
  table_->setAllColumnsShowFocus(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setFont(F.body);
  table_->setModel(proxy_);
  table_->setSortingEnabled(true);
  // Turning sorting on makes the view sort by a column at once; column -1 brings back the model's
  // own order until a header is clicked.
  table_->sortByColumn(-1, Qt::AscendingOrder);
  QHeaderView* head = table_->header();
  head->setDefaultAlignment(Qt::AlignCenter);
  head->setFont(text_font(9, true));
  head->setHighlightSections(false);
  head->setSectionResizeMode(QHeaderView::Stretch);
  // Tall enough for a dozen rows; the table scrolls for the rest.
  table_->setMinimumHeight(QFontMetrics(F.body).height() * 12);
  col->addWidget(table_, 1);

  QLabel* note = mk_label(this, q(t("sim_marks") + "   ·   " + sim_fee_note()),
                          {.fg = C.dim, .bg = C.card, .font = F.xs});
  note->setObjectName("sim_note");
  note->setWordWrap(true);
  col->addWidget(note);
}

// A load may outlive the panel. Its thread shares ownership of the mailbox, so the mailbox remains
// valid for late posts after being closed here.
StopSimPanel::~StopSimPanel() { mailbox_->close(); }

int StopSimPanel::loads_running() { return g_loads.load(); }

QString StopSimPanel::status_text() const { return status_->text(); }
QString StopSimPanel::summary_text() const { return summary_->text(); }

// Does not stop the thread: the load runs to its end and still counts in loads_running(), but its
// progress and result no longer match and are ignored.
void StopSimPanel::cancel() { ++generation_; }

// A second run() also replaces the callback, so the first caller hears nothing if its view had not
// arrived by then.
void StopSimPanel::run(const Position& p, std::function<void(const StopSimView&)> on_view) {
  const std::uint64_t gen = ++generation_;
  on_view_ = std::move(on_view);
  status_->setText(q(t("sim_loading", {{"done", 0}, {"total", "…"}})));
  summary_->clear();
  model_->set_rows({}, p.market == "US" ? Currency::usd : Currency::krw);
  ++g_loads;
  std::thread([mb = mailbox_, self = this, p, gen] {
    auto progress = [&](int done, int total) {
      // The numbers are copied into the posted function, since it may run after this progress call
      // has returned.
      mb->post([self, gen, done, total] {
        if (gen == self->generation_)
          self->status_->setText(q(t("sim_loading", {{"done", done}, {"total", total}})));
      });
    };
    const StopHistory h = load_stop_history(p, true, progress);
    const Config cfg = load_config();
    const Currency c = p.market == "US" ? Currency::usd : Currency::krw;
    StopSimView view =
        stop_sim_view(SimBars(h.bars), {h.from, p.buy_price, p.trailing_pct, p.stop_loss_pct}, cfg, c);
    mb->post([self, gen, p, view = std::move(view), error = h.error]() mutable {
      self->_show(gen, p, std::move(view), error);
    });
    --g_loads;
  }).detach();
}

void StopSimPanel::_show(std::uint64_t generation, const Position& p, StopSimView view,
                         const std::string& error) {
  if (generation != generation_) return;
  const Currency c = p.market == "US" ? Currency::usd : Currency::krw;
  // An error does not end the method: it goes to the status line, and the view built from whatever
  // was loaded is still shown below. Without an error the empty label is hidden, so it takes no
  // room.
  status_->setText(error.empty() ? QString() : q(t("sim_fetch_failed", {{"error", error}})));
  status_->setVisible(!error.empty());
  if (!view.current.walked()) {
    summary_->setText(q(t("sim_no_history")));
  } else {
    const std::string result =
        view.current.exit_date ? sim_exit_label(view.current, c) : sim_editor_line(&view.current);
    summary_->setText(q(t("sim_span", {{"from", view.current.first_date},
                                       {"to", view.current.last_date},
                                       {"trail", sim_fraction_text(p.trailing_pct)},
                                       {"stop", sim_fraction_text(p.stop_loss_pct)},
                                       {"result", result}})));
  }
  model_->set_rows(view.sweep, c);
  // Also called when there was no history to walk, so the receiver has to check the view. The
  // reference is to a local of this method; whatever is needed later must be copied.
  if (on_view_) on_view_(view);
}

}  // namespace qv

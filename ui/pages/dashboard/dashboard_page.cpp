/*
 * Shows a portfolio as a banner, a history chart and sections of holding cards, with a further
 * section for holdings that have no price. refresh does the main work: it fills the banner and
 * sidebar, binds priced holdings to reused cards and puts their fundamentals on queue_.
 * start_fetches runs the ready jobs on detached threads; their results return through Relay to
 * fund_arrived on the page's thread, which stores them, updates the matching cards and starts
 * further jobs. reload_for_portfolio takes the page back to its waiting state until the next
 * refresh.
 */
#include "ui/pages/dashboard/dashboard_page.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <thread>

#include "core/base/clock.h"
#include "core/base/json_io.h"
#include "core/rules/dashboard_card.h"
#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/risk.h"
#include "core/rules/unpriced_view.h"
#include "core/storage/paths.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/pages/dashboard/holding_card.h"
#include "ui/pages/dashboard/portfolio_history_chart.h"
#include "ui/pages/dashboard/unpriced_card.h"
#include "ui/shell/app.h"
#include "ui/shell/sidebar.h"

namespace qv {

// Hands fetch results from background threads to the page; once the page is gone they are dropped.
struct DashboardPage::Relay {
  // Guards `page`. post holds it from the null test until the call is queued, so the page cannot
  // finish detaching, and be destroyed, in between.
  std::mutex mu;
  DashboardPage* page;
  explicit Relay(DashboardPage* p) : page(p) {}
  void post(std::function<void(DashboardPage&)> job) {
    std::lock_guard lk(mu);
    if (!page) return;
    DashboardPage* p = page;
    // Qt drops a queued call whose receiver is destroyed before it runs.
    QMetaObject::invokeMethod(
        p, [p, job = std::move(job)] { job(*p); }, Qt::QueuedConnection);
  }
  void detach() {
    // Waits for a post in progress; every later one finds null and drops its job.
    std::lock_guard lk(mu);
    page = nullptr;
  }
};

namespace {

// The risk cell's second line: its colours, its texts before a portfolio's first cycle and when
// nothing could be priced.
const Colour COUNT_COLOURS[] = {C.red, C.orange, C.green, C.muted};
// Both tables follow the order of risk_counts_ and COUNT_COLOURS: trigger, near, safe, largest
// weight.
constexpr const char* WAITING_COUNTS[] = {"T:0", "N:0", "S:0", "│ 최대비중 -"};
constexpr const char* UNKNOWN_COUNTS[] = {"T:—", "N:—", "S:—", "│ 최대비중 —"};

// Hidden cards a section keeps for a later refresh before it deletes the surplus.
constexpr std::size_t SPARE_CARDS = 8;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The history chart starts expanded only when the portfolio's own file says so.
bool chart_starts_expanded() {
  // A missing file, a root that is no object, a missing key, a value of another type and a read
  // error all give false; the text "true" in quotes does too, since only a JSON boolean counts.
  try {
    const std::optional<Json> raw = read_json_file(fs_path(get_config_path()));
    if (!raw || !raw->is_object()) return false;
    auto it = raw->find("dashboard_chart_expanded");
    return it != raw->end() && it->is_boolean() && it->get<bool>();
  } catch (...) {
    return false;
  }
}

}  // namespace

// relay_ is shared with the fetch threads, so it stays alive for a thread that finishes after the
// page is gone.
DashboardPage::DashboardPage(QWidget* parent, App* app)
    : Page(parent, app, QString()),
      fetcher_([](const std::string& t) { return _fetch_fundamentals(t); }),
      relay_(std::make_shared<Relay>(this)) {
  setObjectName("page_dashboard");
  QVBoxLayout* col = body_layout();

  // Built first because the widgets stack in the order they are added: banner, failure line,
  // separator, scroll area.
  build_banner();
  failure_ = mk_label(body(), QString(),
                      {.fg = C.yellow, .bg = C.yellow_bg, .font = text_font(9, true), .wrap = true});
  failure_->setObjectName("dashboard_price_failure");
  failure_->setContentsMargins(14, 8, 14, 8);
  failure_->hide();
  col->addWidget(failure_);
  col->addWidget(mk_sep(body()));

  // The chart scrolls with the sections: in a short window (or at a large font scale) a fixed
  // chart would leave the cards a sliver of the page.
  Scrolled sc = scrolled_canvas(body(), C.bg);
  sc.outer->setObjectName("dashboard_scroll");
  scroll_ = sc.outer;
  content_ = sc.inner;
  // PageUp/PageDown/Home/End scroll the page, from the area itself or from a card's button.
  scroll_->setFocusPolicy(Qt::StrongFocus);
  scroll_->setAccessibleName(QStringLiteral("대시보드 종목 카드"));
  // eventFilter compares with scroll_, so the filter goes on the scroll area itself and not on its
  // viewport.
  scroll_->installEventFilter(this);
  col->addWidget(sc.outer, 1);
  chart_ = new PortfolioHistoryChart(content_, chart_starts_expanded());
  sc.layout->addSpacing(1);
  sc.layout->addWidget(chart_);
  sc.layout->addWidget(mk_sep(content_));

  hint_ = mk_label(content_, QString(), {.fg = C.muted, .bg = C.bg, .font = F.sm, .wrap = true});
  hint_->setObjectName("dashboard_hint");
  hint_->setContentsMargins(20, 16, 20, 0);
  sc.layout->addWidget(hint_);

  for (std::size_t s = 0; s < SECTIONS.size(); ++s) {
    Section& sec = sections_[s];
    // The lower-cased status goes into the object name, so a status SAFE gives section_safe; the
    // index goes into the names of the header and the empty line.
    build_section(sec, q(SECTIONS[s].status).toLower(), static_cast<int>(s), tone_colour(SECTIONS[s].tone));
    sc.layout->addWidget(sec.box);
  }
  build_section(unpriced_, QStringLiteral("unpriced"), 3, C.orange);
  // This section is shown or hidden as a whole, so its empty line stays hidden and its grid stays
  // shown from here on.
  unpriced_.empty->hide();
  unpriced_.grid_box->show();
  sc.layout->addWidget(unpriced_.box);
  sc.layout->addSpacing(12);
  // Comes last because it writes to the banner, the failure line, the hint and every section,
  // which must all exist by then.
  show_waiting();
}

// Builds the header row, the line for an empty section and the two-column grid. For the priced
// sections refresh later shows either the empty line or the grid; the cards are added there too.
void DashboardPage::build_section(Section& sec, const QString& key, int index, QColor colour) {
  sec.box = new QWidget(content_);
  sec.box->setObjectName(QString("section_%1").arg(key));
  auto* v = new QVBoxLayout(sec.box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* head = new QHBoxLayout();
  head->setContentsMargins(16, 14, 16, 6);
  head->setSpacing(10);
  sec.header = mk_label(sec.box, QString(), {.fg = colour, .bg = C.bg, .font = text_font(10, true)});
  sec.header->setObjectName(QString("section_header_%1").arg(index));
  head->addWidget(sec.header);
  head->addWidget(mk_sep(sec.box), 1, Qt::AlignVCenter);
  v->addLayout(head);
  sec.empty = mk_label(sec.box, QString::fromUtf8(SECTION_EMPTY), {.fg = C.dim, .bg = C.bg, .font = F.sm});
  sec.empty->setObjectName(QString("section_empty_%1").arg(index));
  sec.empty->setContentsMargins(20, 0, 0, 4);
  v->addWidget(sec.empty);
  sec.grid_box = new QWidget(sec.box);
  sec.grid = new QGridLayout(sec.grid_box);
  sec.grid->setContentsMargins(10, 0, 10, 4);
  sec.grid->setHorizontalSpacing(8);
  sec.grid->setVerticalSpacing(8);
  sec.grid->setColumnStretch(0, 1);
  sec.grid->setColumnStretch(1, 1);
  // Both columns always take half the width, even with a single card: a zero-height strut in
  // each keeps the column (and the spacing between the two) in the layout.
  for (int c = 0; c < 2; ++c) {
    auto* strut = new QWidget(sec.grid_box);
    strut->setFixedHeight(0);
    // Ignored takes the strut's own width out of the calculation, so the equal column stretches
    // decide. It shares its cell in row 0 with a card.
    strut->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    sec.grid->addWidget(strut, 0, c, Qt::AlignTop);
  }
  v->addWidget(sec.grid_box);
}

// Detaching comes before the members are destroyed; a fetch that ends later drops its result in
// post.
DashboardPage::~DashboardPage() { relay_->detach(); }

bool DashboardPage::eventFilter(QObject* watched, QEvent* event) {
  // A key that a card's button does not use travels up through its parents to the scroll area and
  // is caught here. Returning true stops the area from handling it a second time.
  if (watched == scroll_ && event->type() == QEvent::KeyPress) {
    QScrollBar* bar = scroll_->verticalScrollBar();
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        return true;
      case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return true;
      case Qt::Key_Home:
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        return true;
      case Qt::Key_End:
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        return true;
      default:
        break;
    }
  }
  return Page::eventFilter(watched, event);
}

void DashboardPage::showEvent(QShowEvent* event) {
  Page::showEvent(event);
  // Raised by the bars or a shortcut: the keys scroll at once, unless a control of the page has
  // the focus already.
  QWidget* f = QApplication::focusWidget();
  // A null focus widget, or one outside this page, gives the focus to the scroll area.
  if (!f || !isAncestorOf(f)) scroll_->setFocus(Qt::OtherFocusReason);
}

void DashboardPage::build_banner() {
  QFrame* ground = mk_frame(body(), C.border);
  ground->setObjectName("banner");
  auto* row = new QHBoxLayout(ground);
  // The ground has the border colour, so the 1 px spacing and the right and bottom margins appear
  // as lines around the cells.
  row->setContentsMargins(0, 0, 1, 1);
  row->setSpacing(1);
  const char* captions[] = {"총 평가금액", "총 손익", "수익률", "리스크 현황"};
  const char* names[] = {"banner_total", "banner_profit", "banner_rate", "banner_risk"};
  for (int i = 0; i < 4; ++i) {
    QFrame* cell = mk_frame(ground, C.surface);
    cell->setObjectName(QString(names[i]) + "_cell");
    auto* v = new QVBoxLayout(cell);
    v->setContentsMargins(14, 10, 14, 10);
    v->setSpacing(0);
    QLabel* cap =
        mk_label(cell, QString::fromUtf8(captions[i]), {.fg = C.muted, .bg = C.surface, .font = F.xs});
    cap->setObjectName(QString(names[i]) + "_caption");
    v->addWidget(cap);
    v->addSpacing(2);
    banner_[static_cast<std::size_t>(i)] =
        mk_label(cell, QString(), {.fg = C.text, .bg = C.surface, .font = mono_font(i == 3 ? 15 : 16, true)});
    banner_[static_cast<std::size_t>(i)]->setObjectName(names[i]);
    banner_[static_cast<std::size_t>(i)]->setAccessibleDescription(QString::fromUtf8(captions[i]));
    v->addWidget(banner_[static_cast<std::size_t>(i)]);
    if (i == 0) {
      banner_fx_ = mk_label(cell, QString(), {.fg = C.muted, .bg = C.surface, .font = F.xs});
      banner_fx_->setObjectName("banner_fx");
      banner_fx_->setWordWrap(true);
      banner_fx_->setVisible(false);
      v->addWidget(banner_fx_);
    }
    if (i == 3) {
      v->addSpacing(2);
      auto* line = new QHBoxLayout();
      line->setSpacing(0);
      const struct {
        const char* name;
        int gap;
      } parts[] = {{"banner_t", 0}, {"banner_n", 6}, {"banner_s", 6}, {"banner_max_weight", 8}};
      for (std::size_t k = 0; k < 4; ++k) {
        if (parts[k].gap) line->addSpacing(parts[k].gap);
        risk_counts_[k] = mk_label(cell, QString(), {.fg = COUNT_COLOURS[k], .bg = C.surface, .font = F.xs});
        risk_counts_[k]->setObjectName(parts[k].name);
        // The first three counts keep their natural width; the fourth is added after the loop with
        // a stretch.
        if (k < 3) line->addWidget(risk_counts_[k]);
      }
      // The largest holding's name may be long: it wraps instead of widening the banner.
      risk_counts_[3]->setWordWrap(true);
      // Ignoring the width hint lets the label shrink below its text, which then wraps.
      risk_counts_[3]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      line->addWidget(risk_counts_[3], 1);
      v->addLayout(line);
    }
    v->addStretch(1);
    row->addWidget(cell, 1);
  }
  body_layout()->addWidget(ground);
}

// Clears the old portfolio's values first, so a failing chart still leaves the page in its waiting
// state and scrolled to the top.
void DashboardPage::reload_for_portfolio() {
  show_waiting();
  try {
    chart_->update();  // the new portfolio's history, when the chart is open
  } catch (...) {
  }
  scroll_->verticalScrollBar()->setValue(0);
}

void DashboardPage::show_waiting() {
  for (QLabel* v : banner_) {
    v->setText(QStringLiteral("---"));
    set_label_colors(v, C.text);
  }
  banner_fx_->clear();
  banner_fx_->setVisible(false);
  set_counts(WAITING_COUNTS, true);
  for (Section& sec : sections_) {
    // Cards are hidden and kept for the next refresh. A shown count of 0 makes cards() return an
    // empty list although the widgets still exist.
    for (HoldingCard* c : sec.cards) c->hide();
    sec.shown = 0;
    sec.box->setVisible(false);
  }
  for (UnpricedCard* c : unpriced_cards_) c->hide();
  unpriced_shown_ = 0;
  unpriced_.box->setVisible(false);
  failure_->hide();
  all_failed_ = false;
  // With no entries here, a fetch that ends while the page waits is stored in the queue but
  // changes no hidden card.
  cards_by_code_.clear();
  refreshed_ = false;
  hint_->setText(
      QStringLiteral("첫 체크 결과를 기다리는 중입니다. 결과가 오면 종목 카드가 여기에 표시됩니다."));
  hint_->setVisible(true);
}

void DashboardPage::set_banner(const RiskSummary& risk, const PortfolioSummary& portfolio) {
  const BannerTexts b = banner_texts(risk, portfolio);
  banner_[0]->setText(q(b.total));
  banner_fx_->setText(q(b.fx));
  // The currency line takes up space only when there is text for it; it turns orange when exchange
  // rates are missing.
  banner_fx_->setVisible(!b.fx.empty());
  set_label_colors(banner_fx_, portfolio.fx_missing > 0 ? QColor(C.orange) : QColor(C.muted));
  banner_[1]->setText(q(b.profit.text));
  set_label_colors(banner_[1], tone_colour(b.profit.tone));
  banner_[2]->setText(q(b.rate.text));
  set_label_colors(banner_[2], tone_colour(b.rate.tone));
  // An empty level is treated as LOW before it is normalised.
  const std::string level = _norm_risk_level(risk.level.empty() ? std::string("LOW") : risk.level);
  banner_[3]->setText(_risk_emoji(level) + " " + q(level) + "  Score:" + QString::number(risk.score));
  set_label_colors(banner_[3], _risk_color(level));
  try {
    // The colours are set again each time because show_unknown_banner may have muted them.
    for (std::size_t k = 0; k < risk_counts_.size(); ++k) set_label_colors(risk_counts_[k], COUNT_COLOURS[k]);
    risk_counts_[0]->setText(q(b.trigger_cnt));
    risk_counts_[1]->setText(q(b.near_cnt));
    risk_counts_[2]->setText(q(b.safe_cnt));
    risk_counts_[3]->setText(q(b.max_weight));
    risk_counts_[3]->setToolTip(q(b.max_weight));
  } catch (...) {
    // The second line keeps what it showed.
  }
}

void DashboardPage::reload_goals() {
  goal_map_.clear();
  try {
    DB db;
    // std::move is only a cast, so the ticker is still intact when it serves as the key; the goal
    // is moved in the assignment. For a ticker listed twice the later goal wins.
    for (Goal& g : db.list_goals()) goal_map_[g.ticker] = std::move(g);
    db.close();
  } catch (...) {
    goal_map_.clear();  // a database failure hides every goal line of this refresh
  }
}

HoldingCard* DashboardPage::make_card() {
  HoldingCard::Actions acts;
  // The callbacks live in the card and may outlast the App; the QPointer then turns null and a
  // click does nothing.
  QPointer<App> app = app_;
  acts.chart = [app](const PositionStatus& d) {
    if (app) app->open_chart(d);
  };
  acts.journal = [app](const PositionStatus& d) {
    if (app) app->open_journal(d);
  };
  acts.report = [app](const PositionStatus& d) {
    if (app) app->open_ai_report(d);
  };
  return new HoldingCard(content_, std::move(acts));
}

std::vector<HoldingCard*> DashboardPage::cards(int section) const {
  const Section& s = sections_[static_cast<std::size_t>(section)];
  // The cards in use come first; those from sec.shown on are hidden spares and are left out.
  return {s.cards.begin(), s.cards.begin() + static_cast<long>(s.shown)};
}

void DashboardPage::refresh(const std::vector<PositionStatus>& details, const RiskSummary& risk,
                            const PortfolioSummary& portfolio, const std::vector<UnpricedHolding>& unpriced,
                            const std::string& last_priced_at) {
  QScrollBar* vbar = scroll_->verticalScrollBar();
  // Read before anything changes, since hiding and adding cards alters the scroll range.
  const int scroll_pos = vbar->value();

  try {
    chart_->update();
  } catch (...) {
  }
  reload_goals();
  // Nothing priced is not a calm portfolio of 0원: no totals, no risk colour, and the reason.
  const auto members = section_members(details);
  std::size_t priced = 0;
  for (const auto& m : members) priced += m.size();
  // Three unpriced holdings and no priced one count as a failure. With both lists empty it is just
  // an empty portfolio, which gets the normal banner and the hint.
  all_failed_ = !unpriced.empty() && priced == 0;
  failure_->setVisible(all_failed_);
  if (all_failed_) {
    failure_->setText(q(all_unpriced_line(unpriced.size(), last_priced_at)));
    show_unknown_banner();
    if (app_ && app_->_sidebar) app_->_sidebar->show_unknown();
  } else {
    set_banner(risk, portfolio);
    if (app_ && app_->_sidebar)
      app_->_sidebar->update_stats(
          portfolio.total_current, portfolio.total_profit, portfolio.total_rate,
          portfolio.fx_missing > 0 ? q(banner_texts(risk, portfolio).fx) : QString());
  }

  // Emptied before the cards are bound again, as a card may now show another holding and must not
  // get the old one's fundamentals.
  cards_by_code_.clear();
  // One time for the whole refresh, so all requests to the queue are judged against the same
  // moment.
  const SysTime t = now();
  std::size_t shown = 0;
  for (std::size_t s = 0; s < SECTIONS.size(); ++s) {
    Section& sec = sections_[s];
    const std::vector<std::size_t>& idx = members[s];
    // When nothing could be priced the sections disappear, and the failure line and the unpriced
    // cards remain.
    sec.box->setVisible(!all_failed_);
    sec.header->setText(q(section_header(SECTIONS[s], idx.size())));
    sec.empty->setVisible(idx.empty());
    sec.grid_box->setVisible(!idx.empty());
    // Cards are kept and bound again. A section that needs fewer hides the rest for a later
    // refresh and only lets go of them when many are left over.
    while (sec.cards.size() > idx.size() + SPARE_CARDS) {
      // With 20 cards and 5 holdings this runs until 13 are left, 5 in use and 8 spare. Taking
      // from the end keeps the grid cells of the others valid.
      HoldingCard* c = sec.cards.back();
      sec.cards.pop_back();
      sec.grid->removeWidget(c);
      c->hide();
      c->deleteLater();  // its button may be the one whose handler runs a nested event loop
    }
    while (sec.cards.size() < idx.size()) {
      // The index fixes the cell: card 5 goes to row 2, column 1. Cards leave only from the end,
      // so a new card gets the next free cell.
      const int i = static_cast<int>(sec.cards.size());
      HoldingCard* c = make_card();
      sec.cards.push_back(c);
      sec.grid->addWidget(c, i / 2, i % 2);
    }
    for (std::size_t i = idx.size(); i < sec.cards.size(); ++i) sec.cards[i]->hide();
    sec.shown = idx.size();
    for (std::size_t i = 0; i < idx.size(); ++i) {
      const PositionStatus& d = details[idx[i]];
      std::optional<Goal> goal;
      // Goals are keyed by ticker, so code and market are first turned into one; without a match
      // the card gets an empty goal.
      auto g = goal_map_.find(goal_ticker(d.code, d.market));
      if (g != goal_map_.end()) goal = g->second;
      const CardModel m = card_model(d, goal);
      HoldingCard* c = sec.cards[i];
      // find may return null when the queue has no record for this code yet; fund_arrived fills
      // the card in later.
      c->bind(d, m, SECTIONS[s].tone, queue_.find(d.code));
      c->setVisible(true);
      // One code can have several cards, so an entry is added for each and none is replaced.
      cards_by_code_.emplace(d.code, c);
      // This only registers the wish; start_fetches runs after all sections are bound.
      queue_.want(d.code, m.fund_ticker, t);
    }
    shown += idx.size();
  }
  show_unpriced(unpriced);
  refreshed_ = true;
  hint_->setText(QStringLiteral(
      "모니터링 중인 종목이 없습니다. 📋 종목 관리에서 종목을 추가하면 다음 체크부터 카드가 표시됩니다."));
  // Shown when there is no holding of either kind. With only unpriced ones their cards explain the
  // state instead.
  hint_->setVisible(shown == 0 && unpriced.empty());
  start_fetches();

  // A user reading the SAFE section stays there: lay out now and put the scroll position back.
  content_->layout()->activate();
  // A null receiver delivers the waiting layout requests of all widgets now. Without it the scroll
  // bar's maximum could still be the old one and the position would be cut to the wrong range.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  vbar->setValue(std::min(scroll_pos, vbar->maximum()));
}

void DashboardPage::set_counts(const char* const (&texts)[4], bool coloured) {
  for (std::size_t k = 0; k < risk_counts_.size(); ++k) {
    risk_counts_[k]->setText(QString::fromUtf8(texts[k]));
    set_label_colors(risk_counts_[k], coloured ? COUNT_COLOURS[k] : C.muted);
  }
  // Neither the waiting nor the unknown state has a largest holding, so the tooltip with the
  // previous one is removed.
  risk_counts_[3]->setToolTip({});
}

// A single dash in muted grey, unlike the "---" of the waiting state: a cycle has run but gave no
// figures.
void DashboardPage::show_unknown_banner() {
  for (QLabel* v : banner_) {
    v->setText(QStringLiteral("—"));
    set_label_colors(v, C.muted);
  }
  banner_fx_->clear();
  banner_fx_->setVisible(false);
  set_counts(UNKNOWN_COUNTS, false);
}

void DashboardPage::show_unpriced(const std::vector<UnpricedHolding>& unpriced) {
  unpriced_.box->setVisible(!unpriced.empty());
  unpriced_.header->setText(q(unpriced_section_header(unpriced.size())));
  // This pool only grows. Surplus cards are hidden below and keep their last content until they
  // are needed again.
  while (unpriced_cards_.size() < unpriced.size()) {
    const int i = static_cast<int>(unpriced_cards_.size());
    auto* c = new UnpricedCard(content_);
    unpriced_cards_.push_back(c);
    unpriced_.grid->addWidget(c, i / 2, i % 2);
  }
  for (std::size_t i = 0; i < unpriced_cards_.size(); ++i) {
    UnpricedCard* c = unpriced_cards_[i];
    // The test keeps the index inside the list: with 5 cards and 3 holdings, cards 3 and 4 are
    // only hidden.
    if (i < unpriced.size()) c->bind(unpriced[i]);
    c->setVisible(i < unpriced.size());
  }
  unpriced_shown_ = unpriced.size();
}

std::vector<UnpricedCard*> DashboardPage::unpriced_cards() const {
  return {unpriced_cards_.begin(), unpriced_cards_.begin() + static_cast<long>(unpriced_shown_)};
}

void DashboardPage::start_fetches() {
  for (FundFetchQueue::Job& job : queue_.start_ready()) {
    // The thread works on its own copies of the relay, the fetch function and the job and does not
    // touch the page, which may be destroyed meanwhile.
    std::thread([relay = relay_, fetch = fetcher_, job = std::move(job)] {
      Fundamentals f;
      try {
        f = fetch(job.ticker);
      } catch (...) {
        // An exception leaving the thread would end the program. The empty record is still posted,
        // so the queue learns that the job is over.
        f = {};
      }
      relay->post([code = job.code, f = std::move(f)](DashboardPage& p) { p.fund_arrived(code, f); });
    }).detach();  // a fetch never keeps the program alive
  }
}

void DashboardPage::fund_arrived(const std::string& code, Fundamentals f) {
  // Stored before the lookup below, so that find can return the record that has just come in.
  queue_.finish(code, std::move(f), now());
  const Fundamentals* rec = queue_.find(code);
  // A holding may have left the page since the fetch began; the range is then empty and no card is
  // touched.
  auto [lo, hi] = cards_by_code_.equal_range(code);
  for (auto it = lo; it != hi; ++it)
    if (it->second && rec) it->second->set_fundamentals(*rec);
  emit fundamentals_stored(q(code));
  // Finishing one job may let the queue release another, so each arrival starts whatever is ready
  // next.
  start_fetches();
}

}  // namespace qv

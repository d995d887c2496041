/*
 * Shows one holding at a time as a figure row, an optional fundamentals strip, the price chart and
 * an optional stop simulation, with a usage guide in their place while no holding is open. A pick
 * in the combo goes through choose(), which builds a PositionStatus for load(); the two toggles
 * flip a flag and, if a holding is open, run load() again on it. Each load() rebuilds the content
 * area from scratch, so label pointers and maps last only until the next _clear_content().
 * Fundamentals missing from the cache are fetched on a detached thread and return through the
 * shared mailbox, where a generation counter tells whether their strip is still current.
 */
#include "ui/pages/charts/chart_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <thread>

#include "core/base/i18n.h"
#include "core/base/text.h"
#include "core/market/fundamentals.h"
#include "core/market/fundamentals_format.h"
#include "core/rules/break_even.h"
#include "core/rules/chart_view.h"
#include "core/rules/fx.h"
#include "core/storage/config.h"
#include "core/storage/db.h"
#include "core/storage/state.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/pages/charts/chart_paint.h"
#include "ui/pages/charts/mini_chart.h"
#include "ui/pages/charts/stop_sim_panel.h"
#include "ui/shell/app.h"

namespace qv {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr const char* PAGE_TITLE = "📊  차트";  // until a holding is shown

// Reads the configuration and the positions afresh on each call, with 0.1 and 0.08 as the
// fallbacks for the two percentages. Callers wrap it in a try block and choose for themselves what
// a failed read means: _refresh_combo() empties the list, choose() leaves the page as it is.
std::vector<Position> load_all_holdings() {
  const Config cfg = load_config();
  return load_positions(cfg_double(cfg, "default_trailing_pct", 0.1),
                        cfg_double(cfg, "default_stop_loss_pct", 0.08), &cfg);
}

struct GuideBlock {
  const char* title;
  const char* body;
};
constexpr GuideBlock GUIDE[] = {
    {"차트 열기",
     "대시보드의 종목 카드 하단 [📊 차트 보기] 버튼을 클릭하면\n자동으로 해당 종목의 차트가 열립니다."},
    {"기간 선택",
     "차트 상단 탭에서 원하는 기간을 선택합니다:\n• 1시간봉 — 당일 분/시간 흐름 파악\n• 일봉    — 3개월 추세 "
     "확인 "
     "(기본값)\n• 주봉    — 6개월 중기 흐름\n• 월봉    — 2년 장기 추세"},
    {"표시 요소",
     "• 파란 라인  — 종가 추세\n• 파란 음영  — 고가~저가 밴드 (일중 변동폭)\n• 초록 점선  — 내 매수가\n• "
     "빨간 점선  — "
     "현재 트레일링 스탑선"},
    {"⚠️ 주의사항",
     "• 차트는 Yahoo Finance 데이터를 사용합니다 (15~20분 지연)\n• 한국 종목은 장 마감 후에만 최신 데이터가 "
     "갱신됩니다"},
};

// The strip's items: key, caption, base colour; the first row, then the second.
struct StripItem {
  // Names the value label ("fund_" + key) and indexes fund_values_. _fill_strip() must set the
  // same key, or the label keeps its ⏳ placeholder.
  const char* key;
  const char* caption;
  // Colour the value starts with; _fill_strip() later recolours only "per" and "pbr", with these
  // same base colours as its fallbacks.
  Colour colour;
};
const StripItem STRIP_ROW1[] = {
    {"per", "PER", C.blue},          {"pbr", "PBR", C.orange},
    {"fwd_per", "선행PER", C.muted}, {"eps", "EPS", C.text},
    {"roe", "ROE", C.green},         {"div", "배당", C.yellow},
    {"market_cap", "시총", C.muted}, {"industry_per", "업종PER", C.dim},
};
const StripItem STRIP_ROW2[] = {
    {"w52h", "52W 고가", C.muted},
    {"w52l", "52W 저가", C.muted},
    {"peak", "매수후최고가", C.muted},
};

}  // namespace

ChartPage::ChartPage(QWidget* parent, App* app)
    : Page(parent, app, QString::fromUtf8(PAGE_TITLE)), mailbox_(std::make_shared<Mailbox>(this)) {
  setObjectName("page_chart");
  title_->setObjectName("chart_title");

  QFrame* sel = mk_frame(body_, C.bg);
  sel->setObjectName("chart_select_row");
  auto* row = new QHBoxLayout(sel);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(0);
  QLabel* cap = mk_label(sel, QStringLiteral("종목 선택:"), {.fg = C.muted, .bg = C.bg, .font = F.sm});
  cap->setObjectName("chart_select_caption");
  row->addWidget(cap);
  row->addSpacing(8);
  combo_ = mk_combo(sel);
  combo_->setObjectName("chart_combo");
  combo_->setAccessibleName(QStringLiteral("종목 선택"));
  // Sizes the combo for 32 characters instead of its longest label, so a long holding name does
  // not stretch the row.
  combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo_->setMinimumContentsLength(32);
  combo_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // QComboBox emits activated only for a user's pick, so the setCurrentIndex() calls in this class
  // never start a load. It also fires when the current entry is picked again, which reloads that
  // holding.
  connect(combo_, &QComboBox::activated, this, [this](int i) { choose(combo_->itemText(i)); });
  row->addWidget(combo_, 0);
  row->addSpacing(8);
  QPushButton* refresh = mk_btn(sel, QStringLiteral("🔄"), [this] { _refresh_combo(); },
                                {.bg = C.border2, .fg = C.blue, .font = F.sm});
  refresh->setObjectName("chart_refresh");
  refresh->setAccessibleName(QStringLiteral("종목 목록 새로고침"));
  row->addWidget(refresh);
  row->addSpacing(8);
  fund_btn_ = mk_btn(sel, QStringLiteral("재무정보 OFF"), [this] { toggle_fundamentals(); },
                     {.bg = C.border2, .fg = C.muted, .font = F.sm, .padx = 10});
  fund_btn_->setObjectName("chart_fund_toggle");
  row->addWidget(fund_btn_);
  row->addSpacing(8);
  sim_btn_ = mk_btn(sel, q(t("sim_toggle") + " OFF"), [this] { toggle_simulation(); },
                    {.bg = C.border2, .fg = C.muted, .font = F.sm, .padx = 10});
  sim_btn_->setObjectName("chart_sim_toggle");
  sim_btn_->setCheckable(true);
  sim_btn_->setAccessibleName(q(t("sim_toggle")));
  row->addWidget(sim_btn_);
  row->addStretch(1);
  body_layout_->addWidget(sel);
  body_layout_->addWidget(mk_sep(body_));

  Scrolled sc = scrolled_canvas(body_, C.bg);
  sc.outer->setObjectName("chart_scroll");
  content_ = sc.inner;
  content_layout_ = sc.layout;
  // The chart takes the height the figures leave (the guide sits at the top).
  content_layout_->setAlignment(Qt::Alignment());
  body_layout_->addWidget(sc.outer, 1);
  _build_guide();

  // The page is the timer's context object, so the callback is dropped if the page is destroyed
  // within the 200 ms.
  QTimer::singleShot(200, this, [this] { _refresh_combo(); });
  // Pages that change holdings restart the worker; the list follows.
  if (app_) connect(app_, &App::worker_registered, this, [this] { _refresh_combo(); });
}

// A running fetch holds its own shared_ptr to the mailbox, so the mailbox can outlive the page;
// closing it here tells it that the page is going away.
ChartPage::~ChartPage() { mailbox_->close(); }

// Empties the content area and forgets every pointer into it first, so that figure() and
// fund_value() return null instead of a label about to be deleted.
void ChartPage::_clear_content() {
  chart_ = nullptr;
  sim_panel_ = nullptr;
  figures_.clear();
  fund_values_.clear();
  // takeAt() hands the layout item to the caller, hence the delete below. Spacers and stretches
  // have no widget and need nothing more.
  while (QLayoutItem* it = content_layout_->takeAt(0)) {
    if (QWidget* w = it->widget()) {
      // Taking a widget out of the layout leaves it a visible child of content_, and deleteLater()
      // acts only once control is back in the event loop. Without hide() the old widgets could
      // show among the new ones.
      w->hide();
      w->deleteLater();
    }
    delete it;
  }
}

void ChartPage::_build_guide() {
  _clear_content();
  QFrame* outer = mk_frame(content_, C.bg);
  outer->setObjectName("chart_guide");
  auto* ol = new QVBoxLayout(outer);
  ol->setContentsMargins(20, 20, 20, 20);
  QFrame* panel = mk_frame(outer, C.card);
  auto* pl = new QVBoxLayout(panel);
  pl->setContentsMargins(20, 16, 20, 16);
  pl->setSpacing(0);
  QLabel* head =
      mk_label(panel, QStringLiteral("📊  차트 사용 가이드"), {.fg = C.blue, .bg = C.card, .font = F.h1});
  head->setObjectName("chart_guide_title");
  pl->addWidget(head);
  pl->addSpacing(12);
  int i = 0;
  for (const GuideBlock& b : GUIDE) {
    QFrame* block = mk_frame(panel, C.bg);
    auto* bl = new QVBoxLayout(block);
    bl->setContentsMargins(12, 10, 12, 10);
    bl->setSpacing(4);
    QLabel* t = mk_label(block, QString::fromUtf8(b.title), {.fg = C.yellow, .bg = C.bg, .font = F.h2});
    t->setObjectName(QStringLiteral("chart_guide_block_title_%1").arg(i));
    QLabel* x =
        mk_label(block, QString::fromUtf8(b.body), {.fg = C.text, .bg = C.bg, .font = F.body, .wrap = true});
    x->setObjectName(QStringLiteral("chart_guide_block_body_%1").arg(i));
    x->setMaximumWidth(600 * font_scale());
    x->setContentsMargins(12, 0, 0, 0);
    bl->addWidget(t);
    bl->addWidget(x);
    pl->addWidget(block);
    // Puts a gap between blocks but not after the last: with four blocks, i becomes 1, 2 and 3
    // with a gap and 4 without. The object names above use i before this increment, so they run
    // from 0 to 3.
    if (++i < static_cast<int>(std::size(GUIDE))) pl->addSpacing(8);
  }
  ol->addWidget(panel);
  content_layout_->addWidget(outer);
  // The stretch takes the spare height and so keeps the guide at the top.
  content_layout_->addStretch(1);
}

// Returns the page to the guide and rereads the holdings. Raising the generation makes a fetch
// still running for the old holding count as stale when it arrives.
void ChartPage::reload_for_portfolio() {
  detail_.reset();  // the fundamentals switch must not reload the old holding
  ++strip_generation_;
  title_->setText(QString::fromUtf8(PAGE_TITLE));
  _build_guide();
  _refresh_combo();
}

// Refills the combo while keeping the user's selection, matched by label text since indexes may
// shift. It changes the list only and loads no chart.
void ChartPage::_refresh_combo() {
  ++combo_refreshes_;
  try {
    holdings_ = load_all_holdings();
  } catch (const std::exception&) {
    holdings_.clear();
  }
  const QString shown = combo_->currentText();
  QStringList labels;
  for (const Position& p : holdings_) labels << q(holding_label(p));
  const QSignalBlocker block(combo_);
  combo_->clear();
  combo_->addItems(labels);
  const int keep = labels.indexOf(shown);
  // Keeps the earlier entry if it is still listed, otherwise takes the first, or -1 for an empty
  // list. With labels A, B, C and C shown before, the index is 2; if C has gone it becomes 0.
  combo_->setCurrentIndex(keep >= 0 ? keep : labels.isEmpty() ? -1 : 0);
}

// Rereads the positions instead of using holdings_, so values edited since the last refresh are
// picked up. The first position with this label wins; a label that no longer exists leaves the
// page unchanged.
void ChartPage::choose(const QString& label) {
  std::vector<Position> list;
  try {
    list = load_all_holdings();
  } catch (const std::exception&) {
    return;
  }
  for (const Position& p : list) {
    if (q(holding_label(p)) != label) continue;
    std::optional<double> last;
    const std::vector<PositionStatus> none;
    const std::vector<PositionStatus>& cycle = app_ ? app_->_details : none;
    bool in_cycle = false;
    for (const PositionStatus& s : cycle) in_cycle = in_cycle || (s.code == p.code && s.market == p.market);
    // The stored last price is looked up only for a holding absent from the app's current details.
    // A failed read leaves it empty and the holding is loaded all the same.
    if (!in_cycle) {
      try {
        const Config cfg = load_config();
        last = state_last_price(load_state(&cfg), p.ticker(), p.code);
      } catch (const std::exception&) {
      }
    }
    load(holding_detail(p, cycle, last));
    return;
  }
}

void ChartPage::toggle_fundamentals() {
  fund_on_ = !fund_on_;
  fund_btn_->setText(fund_on_ ? QStringLiteral("재무정보 ON") : QStringLiteral("재무정보 OFF"));
  style_btn(fund_btn_, {.bg = C.border2, .fg = fund_on_ ? C.blue : C.muted, .font = F.sm, .padx = 10});
  // Passes a copy because load() takes a reference and assigns to detail_, which would otherwise
  // be its own argument.
  if (detail_) load(PositionStatus(*detail_));
}

void ChartPage::toggle_simulation() {
  sim_on_ = !sim_on_;
  // Keeps the checkable button in step with sim_on_ even when this is called by something other
  // than a click.
  sim_btn_->setChecked(sim_on_);
  sim_btn_->setText(q(t("sim_toggle") + (sim_on_ ? " ON" : " OFF")));
  style_btn(
      sim_btn_,
      {.bg = sim_on_ ? C.blue_bg : C.border2, .fg = sim_on_ ? C.blue : C.muted, .font = F.sm, .padx = 10});
  if (detail_) load(PositionStatus(*detail_));
}

QLabel* ChartPage::figure(const std::string& key) const {
  auto it = figures_.find(key);
  return it == figures_.end() ? nullptr : it->second;
}

QLabel* ChartPage::fund_value(const std::string& key) const {
  auto it = fund_values_.find(key);
  return it == fund_values_.end() ? nullptr : it->second;
}

void ChartPage::load(const PositionStatus& detail) {
  ++loads_;
  _clear_content();
  // Stored before anything is built: d below refers into detail_, and on a cache hit
  // _build_strip() fills its labels at once, reading the market from detail_.
  detail_ = detail;
  const PositionStatus& d = *detail_;
  const std::string ticker = detail_ticker(d);
  const double trail = trail_per_share(d);
  title_->setText(QStringLiteral("📊  %1 (%2)").arg(q(d.name), q(d.code)));

  // A chart can be opened before the delayed first refresh has filled the list, and then there
  // would be no entry to select.
  if (combo_->count() == 0) _refresh_combo();
  Position as_holding;
  as_holding.code = d.code;
  as_holding.name = d.name;
  as_holding.market = d.market.empty() ? "KS" : d.market;
  // Rebuilds the label the combo would show and looks for that exact text. If none matches, the
  // selection stays where it was.
  if (const int i = combo_->findText(q(holding_label(as_holding))); i >= 0) {
    const QSignalBlocker block(combo_);
    combo_->setCurrentIndex(i);
  }

  // The figure row.
  std::optional<Goal> goal;
  // The goal is optional: if the database cannot be read, the figures are built without it.
  try {
    goal = DB().get_goal(detail_storage_key(d));
  } catch (const std::exception&) {
  }
  const std::optional<double> bep = break_even_price(d.buy_price);
  QFrame* figs = mk_frame(content_, C.surface);
  figs->setObjectName("chart_figures");
  // Wraps at large fonts and narrow windows, so that no figure and not the journal button is cut.
  auto* fl = new FlowLayout(figs, 20, 6);
  fl->setContentsMargins(16, 8, 16, 8);
  for (const Figure& f : chart_figures(d, bep, goal)) {
    auto* colw = new QWidget(figs);
    auto* cl = new QVBoxLayout(colw);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    QLabel* cap = mk_label(colw, q(f.caption), {.fg = C.muted, .bg = C.surface, .font = F.xs});
    cap->setObjectName(q("fig_" + f.key + "_caption"));
    QLabel* val =
        mk_label(colw, q(f.value), {.fg = C[f.colour], .bg = C.surface, .font = mono_font(11, true)});
    val->setObjectName(q("fig_" + f.key));
    val->setAccessibleName(q(f.caption));
    cl->addWidget(cap);
    cl->addWidget(val);
    fl->addWidget(colw);
    figures_[f.key] = val;
  }
  QPushButton* journal =
      mk_btn(figs, QStringLiteral("📓 일지"),
             [this] {
               // Reads detail_ at the time of the click instead of capturing d, a reference that
               // must not outlive this call.
               if (app_ && detail_) app_->open_journal(*detail_);
             },
             {.bg = C.border2, .fg = C.yellow, .font = text_font(8), .padx = 8, .pady = 2});
  journal->setObjectName("chart_journal");
  fl->add_right(journal);
  content_layout_->addWidget(figs);
  content_layout_->addSpacing(1);

  // Added before the chart because layout order is screen order: figures, strip, chart,
  // simulation.
  if (fund_on_) _build_strip(ticker, d.code);

  // Rounded by the market's price rule; 0 is passed to the chart when there is no break-even
  // price.
  const double bep_shown = bep ? round_price(d.market, *bep) : 0;
  chart_ = new MiniChart(content_, ticker, d.buy_price, trail, bep_shown, currency_of(d.market));
  content_layout_->addWidget(chart_, 1);
  content_layout_->addSpacing(8);
  sim_panel_ = nullptr;
  if (sim_on_) _build_simulation(d);
}

// Needs chart_ to exist already, since the callback captures it here. The position is put together
// from the detail on screen, so the run uses the same buy price, percentages and date.
void ChartPage::_build_simulation(const PositionStatus& d) {
  sim_panel_ = new StopSimPanel(content_);
  content_layout_->addWidget(sim_panel_);
  content_layout_->addSpacing(8);
  Position p;
  p.code = d.code;
  p.name = d.name;
  p.market = d.market.empty() ? "KS" : d.market;
  p.buy_price = d.buy_price;
  p.trailing_pct = d.trailing_pct;
  p.stop_loss_pct = d.stop_loss_pct;
  p.buy_date = d.buy_date;
  // The chart shows the whole simulated span while the simulation is on; a chart replaced meanwhile is gone.
  sim_panel_->run(p, [chart = QPointer<MiniChart>(chart_)](const StopSimView& v) {
    if (chart) chart->show_simulation({v.series, v.trail, v.exit_index, v.exit_price, v.exit_label});
  });
}

// Builds the strip with placeholders, then fills it at once from the cache or later from a
// background fetch.
void ChartPage::_build_strip(const std::string& ticker, const std::string& code) {
  QFrame* strip = mk_frame(content_, C.card2);
  strip->setObjectName("chart_fund_strip");
  auto* sl = new QVBoxLayout(strip);
  sl->setContentsMargins(16, 6, 16, 6);
  sl->setSpacing(6);
  // Generic so that it accepts both arrays by reference with their sizes, 8 and 3 items. The
  // sector label has no StripItem and is added at the right end of the second row.
  auto add_row = [&](const auto& items, bool with_sector) {
    auto* row = new QHBoxLayout();
    row->setSpacing(18);
    for (const StripItem& it : items) {
      auto* colw = new QWidget(strip);
      auto* cl = new QVBoxLayout(colw);
      cl->setContentsMargins(0, 0, 0, 0);
      cl->setSpacing(0);
      QLabel* cap =
          mk_label(colw, QString::fromUtf8(it.caption), {.fg = C.muted, .bg = C.card2, .font = text_font(8)});
      cap->setObjectName(QStringLiteral("fund_%1_caption").arg(it.key));
      QLabel* val =
          mk_label(colw, QStringLiteral("⏳"), {.fg = it.colour, .bg = C.card2, .font = mono_font(10, true)});
      val->setObjectName(QStringLiteral("fund_%1").arg(it.key));
      val->setAccessibleName(QString::fromUtf8(it.caption));
      cl->addWidget(cap);
      cl->addWidget(val);
      row->addWidget(colw);
      fund_values_[it.key] = val;
    }
    row->addStretch(1);
    if (with_sector) {
      QLabel* sector = mk_label(strip, {}, {.fg = C.dim, .bg = C.card2, .font = text_font(8)});
      sector->setObjectName("fund_sector");
      sector->setAccessibleName(QStringLiteral("업종"));
      row->addWidget(sector);
      row->addSpacing(4);
      fund_values_["sector"] = sector;
    }
    sl->addLayout(row);
  };
  add_row(STRIP_ROW1, false);
  add_row(STRIP_ROW2, true);
  content_layout_->addWidget(strip);
  content_layout_->addSpacing(2);

  fund_ticker_ = ticker;
  // Marks this strip as the newest. If the strip is switched off and on during a fetch, the ticker
  // is the same but the generation goes from, say, 1 to 2, so the first result is dropped. With
  // the strip merely off, the generation is unchanged and the empty fund_values_ stops it instead.
  const std::uint64_t gen = ++strip_generation_;
  if (auto hit = _FUND_CACHE.get(ticker)) {
    _fill_strip(*hit, ticker, code);
    return;
  }
  // The thread itself only carries the page pointer along; labels and members are touched in the
  // posted closure alone. Ticker and code are captured by value because the references end with
  // this call.
  std::thread([mb = mailbox_, self = this, ticker, code, gen] {
    Fundamentals f = _fetch_fundamentals(ticker);
    mb->post([self, ticker, code, gen, f = std::move(f)] {
      // Still this holding's strip?
      if (gen != self->strip_generation_ || ticker != self->fund_ticker_ || self->fund_values_.empty())
        return;
      self->_fill_strip(f, ticker, code);
    });
  }).detach();
}

void ChartPage::_fill_strip(const Fundamentals& f, const std::string& ticker, const std::string& code) {
  const std::string market = detail_ ? detail_->market : std::string();
  const FundTexts t = format_fundamentals(f, CHART_FUND_RULES, currency_of(market));
  auto set = [this](const char* key, const std::string& text) {
    // A key without a label is skipped silently.
    if (QLabel* l = fund_value(key)) l->setText(q(text));
  };
  set("per", t.per);
  set("pbr", t.pbr);
  set("fwd_per", t.fwd_per);
  set("eps", t.eps);
  set("roe", t.roe);
  set("div", t.div_yield);
  set("market_cap", t.market_cap);
  set("industry_per", t.industry_per);
  set("w52h", t.w52h);
  set("w52l", t.w52l);
  set("sector", t.sector);
  if (QLabel* l = fund_value("per")) set_label_colors(l, fund_tone_colour(t.per_tone, C.blue));
  if (QLabel* l = fund_value("pbr")) set_label_colors(l, fund_tone_colour(t.pbr_tone, C.orange));
  // The peak comes from the saved monitor state, not from the fundamentals, so it is read anew on
  // each fill, cached or not. It stays at FUND_NA when the state cannot be read or holds no peak
  // for this holding.
  std::string peak = FUND_NA;
  try {
    const Config cfg = load_config();
    const MonitorState st = load_state(&cfg);
    if (const HoldingState* h = st.peek_holding(ticker, code))
      if (auto v = h->get(keys::peak_price)) peak = price_text(market, *v);
  } catch (const std::exception&) {
  }
  set("peak", peak);
}

}  // namespace qv

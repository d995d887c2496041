/*
 * Compares the returns of several tickers over one period as lines on a canvas. Buttons and the
 * entry field change the model; additions and period changes then pass through a fetch step, which
 * draws at once, waits or loads on a detached thread. Results come back to the UI thread through
 * the mailbox, are stored in the model and drawn. Drawing turns the model into a layout, which
 * painting, hovering and the readout all share, so a hover index is valid only for the layout it
 * was made with. Removing or clearing entries skips the fetch and redraws directly.
 */
#include "ui/pages/charts/compare_chart_page.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <thread>

#include "core/storage/config.h"
#include "core/storage/positions.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/pages/charts/chart_paint.h"
#include "ui/shell/app.h"

namespace qv {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// 256 px at scale 1, wider with larger fonts.
int left_column_width() { return 256 + (font_scale() - 1) * 70; }

// Empties a layout for rebuilding. The click that leads here can come from a button inside it,
// such as a row's remove button, so widgets are hidden at once but destroyed only when control is
// back in the event loop.
void clear_layout(QLayout* lay) {
  while (QLayoutItem* it = lay->takeAt(0)) {
    if (QWidget* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    // A nested row is its own layout item, so deleting the item frees the row. Its widgets belong
    // to the surrounding box and would stay on screen if the row were not emptied first.
    if (QLayout* sub = it->layout()) clear_layout(sub);
    delete it;
  }
}

QLabel* caption(QWidget* parent, const QString& text, const char* name) {
  QLabel* l = mk_label(parent, text, {.fg = C.muted, .bg = C.bg, .font = F.xs});
  l->setObjectName(name);
  return l;
}

}  // namespace

// The drawing surface. It keeps no chart state of its own: painting is passed to the page, and
// pointer, keyboard and focus events are turned into a hover index on the page's axis.
class CompareChartPage::Canvas : public QWidget {
 public:
  explicit Canvas(CompareChartPage* owner) : QWidget(owner), owner_(owner) {
    setObjectName("cmp_canvas");
    // Without tracking, move events would arrive only while a mouse button is held down.
    setMouseTracking(true);
    // The paint code never fills the background, so the card colour has to come from the palette.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, C.card);
    setPalette(p);
    setMinimumHeight(200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Left and right step through the dates from the keyboard, as the pointer does.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("수익률 비교 차트"));
  }
  QSize sizeHint() const override { return {600, 380}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    owner_->_paint(p, width(), height());
  }
  void mouseMoveEvent(QMouseEvent* ev) override {
    // An empty layout has no date to point at, so any earlier hover is cleared instead of mapping
    // the position.
    if (owner_->layout_.lines.empty()) return owner_->_set_hover(std::nullopt);
    owner_->_set_hover(owner_->layout_.axis_index_at(ev->position().x()));
  }
  void leaveEvent(QEvent*) override { owner_->_set_hover(std::nullopt); }
  void keyPressEvent(QKeyEvent* ev) override {
    // Without lines the date count is taken as 0, and the key goes to the base class like any key
    // other than left and right, so that a parent widget can still handle it.
    const std::size_t n = owner_->layout_.lines.empty() ? 0 : owner_->layout_.axis.size();
    if (n == 0 || (ev->key() != Qt::Key_Left && ev->key() != Qt::Key_Right))
      return QWidget::keyPressEvent(ev);
    owner_->_set_hover(stepped_hover(owner_->hover_, n, ev->key() == Qt::Key_Left));
  }
  // A hover set from the keyboard has no leave event to end it, so losing the focus clears it.
  void focusOutEvent(QFocusEvent*) override { owner_->_set_hover(std::nullopt); }

 private:
  CompareChartPage* owner_;
};

// Builds the controls on the left and the chart on the right, then fills them. The list boxes,
// period buttons and status label must all exist before the calls at the end, which write to them.
CompareChartPage::CompareChartPage(QWidget* parent, App* app)
    : Page(parent, app, QStringLiteral("📈  차트 비교")), mailbox_(std::make_shared<Mailbox>(this)) {
  setObjectName("page_compare");
  title_->setObjectName("cmp_title");

  auto* row = new QHBoxLayout();
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(4);
  body_layout_->addLayout(row, 1);

  // Left column, scrolled so that large fonts never cut it off.
  Scrolled left = scrolled_canvas(body_, C.bg);
  left.outer->setObjectName("cmp_left");
  left.outer->setFixedWidth(left_column_width());
  left.outer->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QWidget* lc = left.inner;
  QVBoxLayout* ll = left.layout;
  ll->setContentsMargins(0, 0, 8, 0);
  auto section_gap = [&] {
    ll->addSpacing(6);
    ll->addWidget(mk_sep(lc));
    ll->addSpacing(6);
  };

  ll->addWidget(caption(lc, QStringLiteral("비교 기간"), "cmp_cap_period"));
  ll->addSpacing(3);
  auto* prow = new QHBoxLayout();
  prow->setSpacing(3);
  for (const ComparePeriod& p : COMPARE_PERIODS) {
    // The string is copied into the button's handler, which runs long after the loop has ended.
    const std::string range = p.range;
    QPushButton* b = mk_btn(lc, QString::fromUtf8(p.label), [this, range] { set_period(range); });
    b->setObjectName(q("cmp_period_" + range));
    prow->addWidget(b);
    period_btns_[range] = b;
  }
  prow->addStretch(1);
  ll->addLayout(prow);
  section_gap();

  ll->addWidget(caption(lc, QStringLiteral("종목 직접 추가"), "cmp_cap_entry"));
  ll->addSpacing(3);
  auto* erow = new QHBoxLayout();
  erow->setSpacing(3);
  entry_ = mk_entry(lc);
  entry_->setObjectName("cmp_entry");
  entry_->setAccessibleName(QStringLiteral("종목 코드 또는 이름"));
  entry_->setPlaceholderText(QStringLiteral("코드/이름"));
  // The minimum of six characters is needed because the ignored size policy below lets the field
  // shrink to whatever width the row has left.
  entry_->setMinimumWidth(chars_width(entry_->font(), 6));
  entry_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  entry_->setMinimumHeight(entry_->sizeHint().height() + 4);
  connect(entry_, &QLineEdit::returnPressed, this, [this] { add_typed(); });
  erow->addWidget(entry_, 1);
  QStringList markets;
  for (const char* m : COMPARE_MARKETS) markets << QString::fromLatin1(m);
  market_ = mk_combo(lc, markets);
  market_->setObjectName("cmp_market");
  market_->setAccessibleName(QStringLiteral("시장"));
  erow->addWidget(market_);
  QPushButton* add = mk_btn(lc, QStringLiteral("추가"), [this] { add_typed(); },
                            {.bg = C.blue, .fg = Qt::white, .font = F.xs});
  add->setObjectName("cmp_add");
  erow->addWidget(add);
  ll->addLayout(erow);
  section_gap();

  ll->addWidget(caption(lc, QStringLiteral("포트폴리오에서 추가"), "cmp_cap_holdings"));
  ll->addSpacing(3);
  holdings_box_ = mk_frame(lc, C.bg);
  holdings_box_->setObjectName("cmp_holdings");
  holdings_layout_ = new QVBoxLayout(holdings_box_);
  holdings_layout_->setContentsMargins(0, 0, 0, 0);
  holdings_layout_->setSpacing(1);
  ll->addWidget(holdings_box_);
  ll->addSpacing(4);
  QPushButton* hrefresh = mk_btn(lc, QStringLiteral("🔄 포트폴리오 새로고침"), [this] { refresh_holdings(); },
                                 {.bg = C.border2, .fg = C.muted, .font = F.xs});
  hrefresh->setObjectName("cmp_holdings_refresh");
  ll->addWidget(hrefresh);
  section_gap();

  ll->addWidget(caption(lc, QStringLiteral("지수 비교 추가"), "cmp_cap_index"));
  ll->addSpacing(3);
  auto* irow = new QHBoxLayout();
  irow->setSpacing(3);
  for (const CompareIndex& ix : COMPARE_INDICES) {
    const std::string ticker = ix.ticker, label = ix.label;
    // "&" would mark a keyboard shortcut in a button's text.
    QPushButton* b =
        mk_btn(lc, QString::fromUtf8(ix.label).replace('&', QStringLiteral("&&")),
               [this, ticker, label] { add_ticker(ticker, label); },
               {.bg = C.border2, .fg = C[ix.colour], .font = text_font(7), .padx = 5, .pady = 3});
    // The accessible name is set from the original label, as the button text has its ampersands
    // doubled.
    b->setAccessibleName(QString::fromUtf8(ix.label));
    b->setObjectName(q("cmp_index_" + ticker));
    irow->addWidget(b);
  }
  irow->addStretch(1);
  ll->addLayout(irow);
  section_gap();

  ll->addWidget(caption(lc, QStringLiteral("비교 목록"), "cmp_cap_list"));
  ll->addSpacing(3);
  list_box_ = mk_frame(lc, C.bg);
  list_box_->setObjectName("cmp_list");
  list_layout_ = new QVBoxLayout(list_box_);
  list_layout_->setContentsMargins(0, 0, 0, 0);
  list_layout_->setSpacing(1);
  ll->addWidget(list_box_);
  ll->addSpacing(6);
  QPushButton* clear = mk_btn(lc, QStringLiteral("🗑 전체 초기화"), [this] { clear_all(); },
                              {.bg = C.danger_btn, .fg = Qt::white, .font = F.xs});
  clear->setObjectName("cmp_clear");
  ll->addWidget(clear);
  ll->addStretch(1);
  row->addWidget(left.outer);

  // The chart area.
  auto* right = new QVBoxLayout();
  right->setSpacing(0);
  canvas_ = new Canvas(this);
  right->addWidget(canvas_, 1);
  legend_ = mk_frame(body_, C.card);
  legend_->setObjectName("cmp_legend_row");
  auto* lcol = new QVBoxLayout(legend_);
  lcol->setContentsMargins(12, 4, 12, 4);
  lcol->setSpacing(2);
  // One wrapping label: six entries never widen the page, whatever the font scale.
  legend_text_ = mk_label(legend_, {}, {.fg = C.muted, .bg = C.card, .font = F.xs, .wrap = true});
  legend_text_->setObjectName("cmp_legend");
  legend_text_->setTextFormat(Qt::RichText);
  legend_text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lcol->addWidget(legend_text_);
  readout_ = mk_label(legend_, {}, {.fg = C.text, .bg = C.card, .font = mono_font(8), .wrap = true});
  readout_->setObjectName("cmp_hover");
  readout_->setAccessibleName(QStringLiteral("차트 위치의 값"));
  readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lcol->addWidget(readout_);
  right->addWidget(legend_);
  right->addSpacing(3);
  status_ =
      mk_label(body_, QString::fromUtf8(COMPARE_EMPTY_STATUS), {.fg = C.muted, .bg = C.bg, .font = F.xs});
  status_->setObjectName("cmp_status");
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_->setWordWrap(true);
  right->addWidget(status_);
  row->addLayout(right, 1);

  // The model starts without entries and the status label already holds the empty text, so the
  // first display needs no drawing pass.
  _restyle_periods();
  _rebuild_list();
  refresh_holdings();
  // The page can be built without an app; the holdings then do not follow this signal, but the
  // refresh button still works.
  if (app_) connect(app_, &App::worker_registered, this, [this] { refresh_holdings(); });
}

// A detached load can outlast the page. Its shared pointer keeps the mailbox alive, and closing
// the mailbox here means the raw page pointer in the job is never used after destruction.
CompareChartPage::~CompareChartPage() { mailbox_->close(); }

QString CompareChartPage::status_text() const { return status_->text(); }
QString CompareChartPage::hover_text() const { return readout_->text(); }
QWidget* CompareChartPage::canvas() const { return canvas_; }

void CompareChartPage::_restyle_periods() {
  for (auto& [range, b] : period_btns_) {
    const bool on = range == model_.period();
    style_btn(b, {.bg = on ? C.blue : C.border2,
                  .fg = on ? QColor(Qt::white) : C.muted.q(),
                  .font = text_font(8),
                  .padx = 7,
                  .pady = 4});
    // The selected period is otherwise shown by colour alone, which a screen reader cannot convey.
    b->setAccessibleDescription(on ? QStringLiteral("선택됨") : QString());
  }
}

// Reads the configuration and positions again and rebuilds the rows. Old rows and codes are
// dropped first, so a failed load leaves an error label and an empty `held_`, not a mix of old and
// new.
void CompareChartPage::refresh_holdings() {
  clear_layout(holdings_layout_);
  held_.clear();
  std::vector<Position> list;
  try {
    const Config cfg = load_config();
    list = load_positions(cfg_double(cfg, "default_trailing_pct", 0.1),
                          cfg_double(cfg, "default_stop_loss_pct", 0.08), &cfg);
  } catch (const std::exception& e) {
    QLabel* l = mk_label(holdings_box_, QStringLiteral("로드 실패: %1").arg(QString::fromUtf8(e.what())),
                         {.fg = C.muted, .bg = C.bg, .font = F.xs, .wrap = true});
    l->setObjectName("cmp_holdings_error");
    holdings_layout_->addWidget(l);
    return;
  }
  // The codes are taken from the whole list, while at most ten rows are built below. With 12
  // holdings, the last two have no plus button but are still passed to the lookup of typed text.
  held_ = held_codes(list);
  if (list.empty()) {
    QLabel* l = mk_label(holdings_box_, QStringLiteral("보유 종목이 없습니다. 종목 관리에서 추가하세요."),
                         {.fg = C.muted, .bg = C.bg, .font = F.xs, .wrap = true});
    l->setObjectName("cmp_holdings_empty");
    holdings_layout_->addWidget(l);
  }
  for (std::size_t i = 0; i < list.size() && i < 10; ++i) {
    const Position& p = list[i];
    std::string ticker = p.ticker();
    // A position without a ticker gets one from its code and market: "123456" and "KS" give
    // "123456.KS".
    if (ticker.empty()) ticker = p.code + "." + p.market;
    auto* r = new QHBoxLayout();
    r->setSpacing(4);
    // `list` is gone when the method returns, so the button's handler needs its own copies of the
    // ticker and name.
    const std::string name = p.name;
    QPushButton* plus =
        mk_btn(holdings_box_, QStringLiteral("+"), [this, ticker, name] { add_ticker(ticker, name); },
               {.bg = C.border2, .fg = C.green, .font = text_font(8), .padx = 4, .pady = 1});
    plus->setObjectName(QStringLiteral("cmp_holding_add_%1").arg(i));
    plus->setAccessibleName(QStringLiteral("%1 비교에 추가").arg(q(p.name)));
    QLabel* l = mk_label(holdings_box_, q(first_chars(p.name, 8) + " (" + p.code + ")"),
                         {.fg = C.text, .bg = C.bg, .font = text_font(8)});
    l->setObjectName(QStringLiteral("cmp_holding_%1").arg(i));
    r->addWidget(plus);
    r->addWidget(l, 1);
    holdings_layout_->addLayout(r);
  }
}

// Handles both the return key and the add button. Blank text is ignored. Text that cannot be
// resolved stays in the field for correction, and the warning is shown only when there is an app.
void CompareChartPage::add_typed() {
  const QString text = entry_->text().trimmed();
  if (text.isEmpty()) return;
  const std::string market = market_->currentText().toStdString();
  const std::optional<CompareEntry> e = resolve_compare_entry(text.toStdString(), market, held_);
  if (!e) {
    if (app_)
      app_->prompts().warning(QStringLiteral("종목 추가 실패"), q(entry_not_found_text(text.toStdString())));
    return;
  }
  // The field is cleared once the text is resolved, even if the model then refuses the entry; the
  // status line gives the reason in that case.
  entry_->clear();
  add_ticker(e->ticker, e->name);
}

// Entry point for typed text, holdings and indices alike. A refused entry changes only the status
// line; the list, the chart and any running load stay as they are.
void CompareChartPage::add_ticker(const std::string& ticker, const std::string& name) {
  const CompareModel::Added r = model_.add(ticker, name);
  if (r != CompareModel::Added::added) {
    status_->setText(q(CompareModel::add_status(r, ticker)));
    return;
  }
  _rebuild_list();
  _fetch();
}

// Needs no fetch, as the remaining entries are drawn from what the model already holds. List and
// legend colours go by position, so after removing the first of three entries the former second
// one takes the first colour.
void CompareChartPage::remove_ticker(const std::string& ticker) {
  model_.remove(ticker);
  _rebuild_list();
  _draw();
}

void CompareChartPage::clear_all() {
  model_.clear();
  _rebuild_list();
  _draw();
}

void CompareChartPage::set_period(const std::string& range) {
  model_.set_period(range);
  _restyle_periods();
  _fetch();
  // With no entries the page is redrawn whatever the request returned, which puts the empty status
  // text back.
  if (model_.entries().empty()) _draw();
}

void CompareChartPage::_rebuild_list() {
  clear_layout(list_layout_);
  const auto& entries = model_.entries();
  if (entries.empty()) {
    QLabel* l = mk_label(list_box_, QStringLiteral("비교할 종목을 위에서 추가하세요."),
                         {.fg = C.dim, .bg = C.bg, .font = F.xs, .wrap = true});
    l->setObjectName("cmp_list_empty");
    list_layout_->addWidget(l);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CompareEntry& e = entries[i];
    auto* r = new QHBoxLayout();
    r->setSpacing(4);
    QLabel* sq =
        mk_label(list_box_, QStringLiteral("■"),
                 {.fg = QColor(QString::fromLatin1(compare_color(i))), .bg = C.bg, .font = mono_font(10)});
    sq->setObjectName(QStringLiteral("cmp_list_colour_%1").arg(i));
    sq->setAccessibleName(QStringLiteral("색 %1").arg(QString::fromLatin1(compare_color(i))));
    QLabel* l = mk_label(list_box_, q(first_chars(e.name, 10) + "  " + e.ticker),
                         {.fg = C.text, .bg = C.bg, .font = text_font(8)});
    l->setObjectName(QStringLiteral("cmp_list_%1").arg(i));
    // `e` refers into the model's entries, which the removal itself changes, so the handler
    // captures a copy of the ticker.
    const std::string ticker = e.ticker;
    QPushButton* x = mk_btn(list_box_, QStringLiteral("✕"), [this, ticker] { remove_ticker(ticker); },
                            {.bg = C.bg, .fg = C.muted, .font = text_font(7), .padx = 2, .pady = 0});
    x->setObjectName(QStringLiteral("cmp_list_remove_%1").arg(i));
    x->setAccessibleName(QStringLiteral("%1 삭제").arg(q(e.name)));
    r->addWidget(sq);
    r->addWidget(l, 1);
    r->addWidget(x);
    list_layout_->addLayout(r);
  }
}

void CompareChartPage::_rebuild_legend() {
  const auto& entries = model_.entries();
  QString html, plain;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CompareEntry& e = entries[i];
    // The result has three states: a null pointer means nothing is cached for the ticker, a
    // pointer to an empty optional means the load gave no data, and otherwise the series is there.
    // Only the second is marked as failed, so an entry still loading looks normal.
    const std::optional<CloseSeries>* c = model_.cached(e.ticker);
    const bool failed = c && !*c;
    const QString text = q(first_chars(e.name, 7) + "(" + e.ticker + ")") +
                         (failed ? QStringLiteral(" 데이터 없음") : QString());
    if (i) {
      html += QStringLiteral(" &nbsp; ");
      plain += QStringLiteral(", ");
    }
    // Names are escaped, so "A&B" or "<" appears as typed. All four values go into one `arg` call,
    // so a "%1" inside a name is not taken for a placeholder.
    html += QStringLiteral(
                "<span style=\"white-space:nowrap\"><span style=\"color:%1; font-family:%2\">●</span>&nbsp;"
                "<span style=\"color:%3\">%4</span></span>")
                .arg(QString::fromLatin1(compare_color(i)), font_families(Family::mono).value(0),
                     failed ? C.dim.css() : C.muted.css(), text.toHtmlEscaped());
    plain += text;
  }
  legend_text_->setText(html);
  // The accessible name uses the plain text, because the label's own text is markup.
  legend_text_->setAccessibleName(plain);
}

// Asks the model what the current entries and period need and acts on the answer. Calling it again
// while a load runs is fine: the model can answer `queued`, and `_on_results` comes back here when
// that load ends.
void CompareChartPage::_fetch() {
  CompareModel::Request r;
  switch (model_.request(&r)) {
    // Nothing is redrawn or reported here; a caller that needs the empty state must draw it
    // itself.
    case CompareModel::Fetch::none:
      return;
    case CompareModel::Fetch::draw:
      _draw();
      return;
    case CompareModel::Fetch::queued:
      status_->setText(QStringLiteral("⏳ 데이터 로딩 중... (대기)"));
      return;
    case CompareModel::Fetch::start:
      break;
  }
  ++fetches_;
  status_->setText(QStringLiteral("⏳ 데이터 로딩 중..."));
  // The thread works on its own copy of the request and never touches the page. `self` is only
  // carried along and used inside the posted job, which runs on the UI thread.
  std::thread([mb = mailbox_, self = this, r] {
    CompareResults res = fetch_close_series(r.tickers, r.range);
    // The range travels with the results because the user may have picked another period during
    // the load; the model is told which one they belong to.
    mb->post([self, range = r.range, res = std::move(res)] { self->_on_results(range, res); });
  }).detach();
}

// Runs on the UI thread. Drawing comes before the next fetch because it overwrites the status
// line; in the other order the loading message would be lost at once.
void CompareChartPage::_on_results(const std::string& range, const CompareResults& results) {
  const bool again = model_.finish(range, results);
  _draw();
  if (again) _fetch();
}

// Widens the default margins to fit the labels. Labels are known only after a layout exists, so
// callers lay out once with the defaults, measure that result here, and lay out again with these
// margins.
Margins CompareChartPage::_margins(const CompareLayout& first) const {
  Margins m = COMPARE_MARGINS;
  const QFontMetrics small(mono_font(7)), bold(mono_font(8, true)), label(text_font(8));
  for (const GridLine& g : first.grid)
    m.left = std::max<double>(m.left, small.horizontalAdvance(q(g.label)) + 8);
  double right = m.right;
  // The extra width leaves room for the end dot and the 6 px between the line's last point and its
  // label.
  for (const CompareLine& l : first.lines)
    right = std::max<double>(right, bold.horizontalAdvance(q(l.end_label)) + 24);
  right = std::max<double>(right, label.horizontalAdvance(q(first.period_label)) + 6);
  // The right margin is capped at 40% of the width so that long labels cannot squeeze out the
  // plot, though never below the default. At 500 px wide, a label needing 230 px gets at most 200,
  // if the default is smaller.
  m.right = std::min(right, std::max(first.w * 0.4, COMPARE_MARGINS.right));
  m.top = std::max<double>(m.top, label.height() + 8);
  m.bottom = std::max<double>(m.bottom, small.height() + 14);
  return m;
}

// Rebuilds everything derived from the model: legend, layout, status and accessible description.
// It must run after each change to the entries or their data, as the canvas paints only the stored
// layout.
void CompareChartPage::_draw() {
  _rebuild_legend();
  // The index belongs to the old axis and could mean another date, or none, in the new layout.
  hover_ = std::nullopt;
  readout_->clear();
  if (model_.entries().empty()) {
    layout_ = CompareLayout{};
    status_->setText(QString::fromUtf8(COMPARE_EMPTY_STATUS));
    canvas_->setAccessibleDescription({});
    canvas_->update();
    return;
  }
  const CompareLayout first = compare_layout(model_, canvas_->width(), canvas_->height());
  layout_ = compare_layout(model_, canvas_->width(), canvas_->height(), _margins(first));
  status_->setText(q(layout_.status));
  QString desc = q(layout_.status);
  // The lines exist only as pixels, so their end labels are added to the status to describe the
  // chart in words.
  for (const CompareLine& l : layout_.lines) desc += QStringLiteral(", ") + q(l.end_label);
  canvas_->setAccessibleDescription(desc);
  canvas_->update();
}

void CompareChartPage::_set_hover(std::optional<std::size_t> axis_index) {
  // Many pointer moves fall on the same date; stopping here avoids a repaint for each of them.
  if (axis_index == hover_) return;
  hover_ = axis_index;
  // The index must lie within the current layout's axis; callers derive it from that axis, and
  // `_draw` resets it when the layout is replaced.
  readout_->setText(axis_index ? q(layout_.hover_text(*axis_index)) : QString());
  canvas_->update();
}

void CompareChartPage::_paint(QPainter& p, int cw, int ch) {
  if (model_.entries().empty()) return;
  // The layout follows the canvas's size.
  if (layout_.w != std::max<double>(cw, COMPARE_MARGINS.left + COMPARE_MARGINS.right + 100) ||
      layout_.h != std::max<double>(ch, COMPARE_MARGINS.top + COMPARE_MARGINS.bottom + 100)) {
    // A resize repeats both passes, since the cap on the right margin depends on the width.
    const CompareLayout first = compare_layout(model_, cw, ch);
    layout_ = compare_layout(model_, cw, ch, _margins(first));
  }
  const CompareLayout& L = layout_;
  if (L.no_data) {
    draw_text(p, QStringLiteral("데이터 없음"), cw / 2.0, ch / 2.0, text_font(12), C.muted, Anchor::centre);
    return;
  }
  // A layout with neither lines nor the no-data mark leaves the canvas blank.
  if (L.lines.empty()) return;
  const QFont small = mono_font(7), small_bold = mono_font(7, true), bold = mono_font(8, true);
  const double w = L.w, h = L.h;
  const Margins& m = L.m;

  QPen grid_pen(C.border.q(), 1, Qt::CustomDashLine);
  // Dash lengths are multiples of the pen width, here 1, so this gives 2 px drawn and 4 px free.
  grid_pen.setDashPattern({2, 4});
  // Two labels closer than one text height would overlap. With a height of 12 and the zero line at
  // 100, a grid line at 108 is still drawn but loses its label.
  const double label_h = QFontMetrics(small).height();
  for (const GridLine& g : L.grid) {
    p.setPen(grid_pen);
    p.drawLine(QPointF(m.left, crisp(g.y)), QPointF(w - m.right, crisp(g.y)));
    // The zero line's label wins over a grid label it would cover.
    if (!L.zero_y || std::abs(g.y - *L.zero_y) >= label_h)
      draw_text(p, q(g.label), m.left - 4, g.y, small, C.muted, Anchor::right);
  }
  if (L.zero_y) {
    QPen zero(C.dim.q(), 1, Qt::CustomDashLine);
    zero.setDashPattern({4, 2});
    p.setPen(zero);
    p.drawLine(QPointF(m.left, crisp(*L.zero_y)), QPointF(w - m.right, crisp(*L.zero_y)));
    draw_text(p, QStringLiteral("0%"), m.left - 4, *L.zero_y, small_bold, C.text, Anchor::right);
  }

  const QFontMetrics bfm(bold);
  std::vector<double> end_y;
  for (const CompareLine& l : L.lines) end_y.push_back(l.ys.back());
  // Lines ending close together would print their labels over each other. With a text height of
  // 14, ends at 100 and 104 give labels at 100 and 114 when there is room below; the dots stay at
  // the true values.
  end_y = spread_labels(end_y, bfm.height(), bfm.height() / 2.0, h - m.bottom);
  for (std::size_t k = 0; k < L.lines.size(); ++k) {
    const CompareLine& l = L.lines[k];
    // `k` pairs a line with its spread label, while the colour goes by `l.position` and so does
    // not depend on which lines the layout contains.
    const QColor c(QString::fromLatin1(compare_color(l.position)));
    std::vector<QPointF> pts;
    for (std::size_t i = 0; i < l.xs.size(); ++i) pts.emplace_back(l.xs[i], l.ys[i]);
    p.setPen(QPen(c, 2));
    // An open path drawn with a brush would be filled as if closed, so the brush is switched off
    // before the line and set only for the dot.
    p.setBrush(Qt::NoBrush);
    p.drawPath(smooth_path(pts));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(pts.back(), 4, 4);
    p.setBrush(Qt::NoBrush);
    draw_text(p, q(l.end_label), pts.back().x() + 6, end_y[k], bold, c, Anchor::left);
  }

  const QFontMetrics sfm(small);
  const double ty = h - m.bottom / 2 + 2;
  std::vector<double> tx, tw;
  for (const AxisTick& t : L.ticks) {
    tw.push_back(sfm.horizontalAdvance(q(t.label)));
    // The centre is moved inwards until the label is 2 px clear of the canvas edge: a 40 px label
    // at x = 10 is centred at 22.
    tx.push_back(std::clamp(t.x, tw.back() / 2 + 2, w - tw.back() / 2 - 2));
  }
  // The fit is tested on the moved centres, since moving a label inwards can bring it up against
  // its neighbour.
  const std::vector<bool> keep = fitting_ticks(tx, tw, 6);
  for (std::size_t k = 0; k < L.ticks.size(); ++k)
    if (keep[k]) draw_text(p, q(L.ticks[k].label), tx[k], ty, small, C.muted, Anchor::centre);

  const QFont plabel = text_font(8);
  draw_text(p, q(L.period_label), w - m.right + 2, m.top / 2, plabel, C.dim, Anchor::left);

  // The range check covers a layout that was rebuilt above with a shorter axis than the one the
  // index came from.
  if (hover_ && *hover_ < L.axis.size()) {
    const double x = L.x_at(static_cast<double>(*hover_));
    QPen pen(C.dim.q(), 1, Qt::DashLine);
    p.setPen(pen);
    p.drawLine(QPointF(x, m.top), QPointF(x, h - m.bottom));
    const std::string& d = L.axis[*hover_];
    for (const CompareLine& l : L.lines) {
      // The binary search needs each line's dates in ascending order, and the axis dates written
      // in the same form.
      auto it = std::lower_bound(l.dates.begin(), l.dates.end(), d);
      // Lines need not have a value on every axis date. The search then stops at the next later
      // date or the end, and the line gets no marker instead of a wrong one.
      if (it == l.dates.end() || *it != d) continue;
      const auto k = static_cast<std::size_t>(it - l.dates.begin());
      p.setPen(QPen(QColor(QString::fromLatin1(compare_color(l.position))), 2));
      // Filling with the card colour hides the line inside the ring, which sets the marker apart
      // from the solid end dot.
      p.setBrush(C.card.q());
      p.drawEllipse(QPointF(l.xs[k], l.ys[k]), 3.5, 3.5);
      p.setBrush(Qt::NoBrush);
    }
  }
}

}  // namespace qv

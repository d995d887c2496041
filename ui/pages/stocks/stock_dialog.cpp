/*
 * Runs the modal form that adds or edits a holding: it finds a stock, fetches its quote, fills the
 * fields and checks the input on save. A search pick, a typed code or the look-up button leads to
 * _fetch, which asks on a detached thread and posts the quote through the app's relay to
 * _show_result. The code and market in the form decide whether an answer may fill it, and
 * single-shot timers delay look-ups, hide the result list and limit the wait. _build has to run
 * before any field is used. _save leaves the position in result_ and stores the price goal itself,
 * keeping the earlier goal for _undo_goal.
 */
#include "ui/pages/stocks/stock_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <thread>

#include "core/base/clock.h"
#include "core/base/i18n.h"
#include "core/base/text.h"
#include "core/market/fundamentals_format.h"
#include "core/market/price.h"
#include "core/monitor/peak_reset.h"
#include "core/rules/fx.h"
#include "core/rules/stock_form.h"
#include "core/storage/config.h"
#include "core/storage/db.h"
#include "ui/kit/widgets.h"
#include "ui/pages/stocks/stop_sim_line.h"
#include "ui/shell/app.h"

namespace qv {

namespace {

constexpr int WIDTH = 580;
constexpr int HEIGHT = 780;
// The list's style sheet uses this as the item height and _show_dropdown multiplies it by the row
// count, so both must keep using the one constant.
constexpr int ROW_PX = 24;
constexpr int MAX_ROWS = 10;
// These texts are data as well as labels: _market() returns the combo's text as the market code.
// The combo is filled from this list, so an indexOf result here is also a combo index.
const QStringList MARKETS = {"KS", "KQ", "ET", "US"};

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& v) { return v.toStdString(); }

// The first `n` characters (code points) of a text.
QString first_chars(const std::string& text, size_t n) { return q(_cut_chars(text, n)); }

struct InfoField {
  const char* key;
  const char* caption;
  Colour colour;
};
// The order sets the place in a grid of three columns: "roe" is entry 6, so it lands in row 6 / 3
// = 2, column 6 % 3 = 0. The keys are looked up again by name in _show_result, so a key renamed
// here must be renamed there too.
const InfoField INFO_FIELDS[] = {
    {"name", "종목명", C.text},   {"price", "현재가", C.text},     {"per", "PER", C.blue},
    {"pbr", "PBR", C.orange},     {"fper", "선행PER", C.muted},    {"eps", "EPS", C.text},
    {"roe", "ROE", C.green},      {"div", "배당수익률", C.yellow}, {"cap", "시가총액", C.muted},
    {"w52h", "52W 고가", C.text}, {"w52l", "52W 저가", C.text},    {"sect", "섹터", C.dim},
};

QLabel* caption(QWidget* parent, const QString& text) {
  QLabel* l = mk_label(parent, text,
                       {.fg = C.muted, .bg = C.bg, .font = F.xs, .align = Qt::AlignRight | Qt::AlignVCenter});
  l->setMinimumWidth(chars_width(F.xs, 10));
  return l;
}

// A form row: the caption 10 characters wide, right-aligned, then the entry 8 px to its right.
QHBoxLayout* form_row(QVBoxLayout* into, QWidget* parent, const QString& text, int top = 5, int bottom = 5) {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(22, top, 22, bottom);
  row->setSpacing(8);
  row->addWidget(caption(parent, text));
  into->addLayout(row);
  return row;
}

void section(QVBoxLayout* into, QWidget* parent, const QString& text) {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(22, 14, 22, 4);
  row->setSpacing(8);
  row->addWidget(mk_label(parent, text, {.fg = C.muted, .bg = C.bg, .font = F.xs}));
  QFrame* line = mk_sep(parent, Qt::Horizontal, C.border);
  row->addWidget(line, 1, Qt::AlignVCenter);
  into->addLayout(row);
}

QLineEdit* entry(QWidget* parent, const char* name, const QString& accessible) {
  QLineEdit* e = mk_entry(parent);
  e->setObjectName(name);
  e->setAccessibleName(accessible);
  return e;
}

// The caption that form_row put first in its row.
QLabel* row_caption(QHBoxLayout* row) { return qobject_cast<QLabel*>(row->itemAt(0)->widget()); }

int chars_px(const QWidget* w, int n) { return chars_width(w->font(), n) + 12; }

std::string today_text() { return format_date(local_now()); }

}  // namespace

// Centres the dialog's nominal size on the owner, then keeps it on the screen. An owner at x 100
// and 1000 wide gives 100 + 500 - 290 = 310; on a 1920 px screen starting at 0 the limit is 1340,
// so 310 stands. The inner max keeps the upper bound from falling below the lower one on a screen
// narrower than the dialog, which std::clamp does not allow; the dialog then starts at the
// screen's left or top edge.
QPoint stock_dialog_origin(const QRect& owner, const QRect& screen) {
  const int x = owner.x() + owner.width() / 2 - WIDTH / 2;
  const int y = owner.y() + owner.height() / 2 - HEIGHT / 2;
  return {std::clamp(x, screen.x(), std::max(screen.x(), screen.x() + screen.width() - WIDTH)),
          std::clamp(y, screen.y(), std::max(screen.y(), screen.y() + screen.height() - HEIGHT))};
}

StockDialog::StockDialog(QWidget* parent, App* app, std::optional<Position> existing)
    : QDialog(parent), app_(app), existing_(std::move(existing)), held_(held_codes()) {
  setObjectName("stock_dialog");
  setWindowTitle(existing_ ? QStringLiteral("종목 수정") : QStringLiteral("종목 추가"));
  setWindowModality(Qt::ApplicationModal);
  // Closing only hides the dialog, so result_ and _undo_goal stay usable after it has ended.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, C.bg);
  setPalette(pal);

  // Each code edit stops and restarts this timer, so a look-up starts 800 ms after the last
  // keystroke and not once per character.
  debounce_ = new QTimer(this);
  debounce_->setSingleShot(true);
  debounce_->setInterval(800);
  connect(debounce_, &QTimer::timeout, this, &StockDialog::_fetch);
  pick_clear_ = new QTimer(this);
  pick_clear_->setSingleShot(true);
  pick_clear_->setInterval(1200);
  connect(pick_clear_, &QTimer::timeout, this, [this] { pick_in_progress_ = false; });
  // Focus leaves the search field before it reaches the list. The half second lets that move, or a
  // click on a row, finish; the list is then hidden only if neither of the two has the focus.
  hide_list_ = new QTimer(this);
  hide_list_->setSingleShot(true);
  hide_list_->setInterval(500);
  connect(hide_list_, &QTimer::timeout, this, [this] {
    if (!search_->hasFocus() && !list_->hasFocus()) _hide_dropdown();
  });

  // A stalled look-up must not keep "조회 중" up for minutes: its own deadline ends the wait.
  busy_guard_ = new QTimer(this);
  busy_guard_->setSingleShot(true);
  busy_guard_->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(LOOKUP_DEADLINE));
  connect(busy_guard_, &QTimer::timeout, this, [this] {
    // Rounds up to whole seconds so that a short deadline never reads as 0: 1500 ms gives 2499 /
    // 1000 = 2, and 50 ms gives 1.
    const long long seconds = (busy_guard_->intervalAsDuration().count() + 999) / 1000;
    _set_status(q(quote_failure_text(QuoteFailure::timed_out)),
                q(t("quote_fail_no_answer", {{"seconds", seconds}})));
  });

  _build();
  // The combo's change signal is connected after the combo has been filled, so the first captions
  // have to be set by hand, once _build has collected them.
  _show_currency();

  resize(WIDTH, HEIGHT);
  setMinimumSize(560, 720);
  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  // The whole form when the screen has room for it; the body scrolls otherwise.
  const int wanted = sizeHint().height() - body_->sizeHint().height() + content_->sizeHint().height() + 30;
  resize(WIDTH, std::clamp(wanted, 750, std::max(750, static_cast<int>(avail.height() * 0.9))));
  if (parent) move(stock_dialog_origin(parent->window()->frameGeometry(), avail));

  if (existing_) {
    _fill();
  } else {
    search_->setFocus();
  }
  // Taken after _fill, so values loaded from the holding do not count as the user's edits.
  initial_values_ = _form_values();
}

// Collects the raw contents of the fields that _changed compares. The comparison is by text, so
// "100" turned into "100.0" is a change, while an edit typed and then undone is not. The search
// field is left out because its text is not part of the holding. A new input field must be added
// here, or edits to it are dropped without the discard question.
QStringList StockDialog::_form_values() const {
  return {code_->text(),
          market_->currentText(),
          name_->text(),
          buy_price_->text(),
          qty_->text(),
          buy_date_->text(),
          QString::number(trailing_->value()),
          QString::number(stop_->value()),
          goal_->text(),
          memo_->text(),
          goal_active_->isChecked() ? QStringLiteral("1") : QStringLiteral("0")};
}

bool StockDialog::_changed() const { return _form_values() != initial_values_; }

// The cancel button, Esc and the window's close box all come through here, since QDialog turns a
// close into a reject. The question appears only when something differs from the starting values;
// saving goes through accept and skips it.
void StockDialog::reject() {
  if (_changed() && !app_->prompts().ask_yes_no(q(t("editor_discard_title")), q(t("editor_discard_msg"))))
    return;
  QDialog::reject();
}

void StockDialog::_set_busy_deadline(std::chrono::milliseconds d) { busy_guard_->setInterval(d); }

bool StockDialog::_busy() const { return busy_guard_->isActive(); }

// Every status text ends the current wait, because the guard is stopped first. A caller that
// begins a wait must therefore start the guard after this call, as _fetch does.
void StockDialog::_set_status(const QString& text, const QString& tip) {
  busy_guard_->stop();
  fetch_status_->setText(text);
  fetch_status_->setToolTip(tip);
  fetch_status_->setAccessibleDescription(tip);
}

void StockDialog::_build() {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  HeaderBar h = mk_header(this, windowTitle());
  h.title->setObjectName("dialog_title");
  h.title->setContentsMargins(0, 12, 0, 12);
  col->addWidget(h.bar);
  col->addWidget(mk_sep(this));

  Scrolled body = scrolled_canvas(this, C.bg);
  body.outer->setObjectName("dialog_body");
  col->addWidget(body.outer, 1);
  QWidget* in = body.inner;
  body_ = body.outer;
  content_ = body.inner;
  QVBoxLayout* lay = body.layout;

  // ---- 종목 정보
  section(lay, in, QStringLiteral("종목 정보"));
  {
    QHBoxLayout* row = form_row(lay, in, QStringLiteral("종목검색"));
    search_ = entry(in, "search", QStringLiteral("종목검색"));
    search_->installEventFilter(this);
    // textEdited fires for typing only, not for setText or clear, so fields filled by the code do
    // not set off a new search or look-up. The code field relies on the same rule.
    connect(search_, &QLineEdit::textEdited, this, &StockDialog::_on_search_edited);
    row->addWidget(search_, 1);
    QLabel* note =
        mk_label(in, QStringLiteral("이름·코드·ETF명 검색"), {.fg = C.dim, .bg = C.bg, .font = F.xs});
    note->setObjectName("search_note");
    row->addWidget(note);
  }
  hint_ = mk_label(in, QString(), {.fg = C.yellow, .bg = C.bg, .font = text_font(9), .wrap = true});
  hint_->setObjectName("search_hint");
  hint_->setContentsMargins(22 + 88, 0, 22, 0);
  hint_->hide();
  lay->addWidget(hint_);
  {
    QHBoxLayout* row = form_row(lay, in, QStringLiteral("종목코드"));
    code_ = entry(in, "code", QStringLiteral("종목코드"));
    code_->setFixedWidth(chars_px(code_, 12));
    code_->installEventFilter(this);
    connect(code_, &QLineEdit::textEdited, this, &StockDialog::_on_code_edited);
    row->addWidget(code_);
    market_ = mk_combo(in, MARKETS);
    market_->setObjectName("market");
    market_->setAccessibleName(QStringLiteral("시장"));
    market_->setMinimumWidth(chars_px(market_, 5) + 24);
    // activated fires only when the user chooses an entry, so a market set by _fill, _pick or
    // _on_code_edited starts no extra look-up. The index signal below fires for both, which keeps
    // the currency captions right in either case.
    connect(market_, &QComboBox::activated, this, [this](int) { _fetch(); });
    connect(market_, &QComboBox::currentIndexChanged, this, [this](int) { _show_currency(); });
    row->addWidget(market_);
    fetch_btn_ = mk_btn(in, QStringLiteral("🔍 조회"), [this] { _fetch(); },
                        {.bg = C.blue, .fg = QColor("#000"), .font = F.sm});
    fetch_btn_->setObjectName("fetch");
    row->addWidget(fetch_btn_);
    row->addStretch(1);
  }
  {
    Card card = mk_card(in, C.card, 12, 8);
    card.frame->setObjectName("info_panel");
    auto* wrap = new QHBoxLayout();
    wrap->setContentsMargins(22, 4, 22, 2);
    wrap->addWidget(card.frame);
    lay->addLayout(wrap);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(3);
    int i = 0;
    for (const InfoField& f : INFO_FIELDS) {
      auto* cell = new QVBoxLayout();
      cell->setSpacing(0);
      QLabel* cap =
          mk_label(card.frame, QString::fromUtf8(f.caption), {.fg = C.muted, .bg = C.card, .font = F.xs});
      QLabel* val = mk_label(card.frame, QStringLiteral("—"),
                             {.fg = f.colour, .bg = C.card, .font = mono_font(9, true)});
      val->setObjectName(QStringLiteral("info_") + f.key);
      val->setAccessibleName(QString::fromUtf8(f.caption));
      cap->setObjectName(QStringLiteral("info_%1_caption").arg(f.key));
      // Collected with the price captions because its wording also depends on the market;
      // _show_currency rewrites them all.
      if (std::string_view(f.key) == "eps") unit_captions_.push_back({cap, val, "EPS"});
      cell->addWidget(cap);
      cell->addWidget(val);
      grid->addLayout(cell, i / 3, i % 3, Qt::AlignLeft | Qt::AlignTop);
      info_[f.key] = val;
      ++i;
    }
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    card.layout->addLayout(grid);
    fetch_status_ = mk_label(card.frame, QStringLiteral("종목코드 입력 시 자동 조회됩니다"),
                             {.fg = C.muted, .bg = C.card, .font = F.xs, .wrap = true});
    fetch_status_->setObjectName("fetch_status");
    fetch_status_->setContentsMargins(0, 6, 0, 0);
    card.layout->addWidget(fetch_status_);
  }

  // ---- 매수 정보
  section(lay, in, QStringLiteral("매수 정보"));
  {
    QHBoxLayout* row = form_row(lay, in, QStringLiteral("종목명"));
    name_ = entry(in, "name", QStringLiteral("종목명"));
    row->addWidget(name_, 1);
    source_ = mk_label(in, QString(), {.fg = C.green, .bg = C.bg, .font = F.xs});
    source_->setObjectName("name_source");
    row->addWidget(source_);
  }
  {
    QHBoxLayout* row = form_row(lay, in, QStringLiteral("매수가(원)"));
    buy_price_ = entry(in, "buy_price", QStringLiteral("매수가(원)"));
    row->addWidget(buy_price_, 1);
    row_caption(row)->setObjectName("buy_price_caption");
    unit_captions_.push_back({row_caption(row), buy_price_, "매수가"});
  }
  {
    QHBoxLayout* row = form_row(lay, in, QStringLiteral("수량"));
    qty_ = entry(in, "qty", QStringLiteral("수량"));
    row->addWidget(qty_, 1);
  }
  {
    QHBoxLayout* row = form_row(lay, in, QStringLiteral("매수일자"));
    buy_date_ = entry(in, "buy_date", QStringLiteral("매수일자"));
    buy_date_->setText(q(today_text()));
    buy_date_->setFixedWidth(chars_px(buy_date_, 14));
    row->addWidget(buy_date_);
    QLabel* note = mk_label(in, QStringLiteral("📅 YYYY-MM-DD  (매수 후 최고가 기준점으로 사용됩니다)"),
                            {.fg = C.dim, .bg = C.bg, .font = F.xs, .wrap = true});
    note->setObjectName("buy_date_note");
    row->addWidget(note, 1);
  }

  // ---- 알림 비율
  section(lay, in, QStringLiteral("알림 비율"));
  // Builds a heading with a live percentage above its slider and returns the slider. The label is
  // the connection's context object, so the handler goes away with it. Sliders hold whole
  // percents; the stored holding uses fractions.
  auto slider_row = [&](const QString& text, QColor colour, int lo, int hi, int value, const char* name) {
    auto* head = new QHBoxLayout();
    head->setContentsMargins(22, 4, 22, 0);
    head->addWidget(mk_label(in, text, {.fg = C.text, .bg = C.bg, .font = F.sm}));
    head->addStretch(1);
    QLabel* val =
        mk_label(in, QString::number(value) + "%", {.fg = colour, .bg = C.bg, .font = mono_font(10, true)});
    val->setObjectName(QString::fromLatin1(name) + "_value");
    val->setAccessibleName(text);
    head->addWidget(val);
    lay->addLayout(head);
    QSlider* sl = mk_scale(in, lo, hi, value);
    sl->setObjectName(QString::fromLatin1(name) + "_slider");
    sl->setAccessibleName(text);
    connect(sl, &QSlider::valueChanged, val, [val](int v) { val->setText(QString::number(v) + "%"); });
    auto* srow = new QHBoxLayout();
    srow->setContentsMargins(22, 0, 22, 4);
    srow->addWidget(sl);
    lay->addLayout(srow);
    return sl;
  };
  trailing_ = slider_row(QStringLiteral("트레일링 스탑 비율 (%)"), C.red, 3, 20, 10, "trailing");
  {
    sim_line_ = new StopSimLine(in);
    auto* srow = new QHBoxLayout();
    srow->setContentsMargins(22, 0, 22, 4);
    srow->addWidget(sim_line_);
    lay->addLayout(srow);
  }
  stop_ = slider_row(QStringLiteral("손절 비율 (%)"), C.orange, 1, 30, 8, "stop");
  // Either slider redraws the line with both values, passed as fractions: 10 and 8 become 0.10 and
  // 0.08.
  for (QSlider* s : {trailing_, stop_})
    connect(s, &QSlider::valueChanged, this,
            [this] { sim_line_->show_for(trailing_->value() / 100.0, stop_->value() / 100.0); });

  // ---- 🎯 목표가 알림
  section(lay, in, QStringLiteral("🎯 목표가 알림"));
  {
    QHBoxLayout* row = form_row(lay, in, QStringLiteral("목표가(원)"), 4, 4);
    goal_ = entry(in, "goal", QStringLiteral("목표가(원)"));
    goal_->setFixedWidth(chars_px(goal_, 14));
    row->addWidget(goal_);
    row_caption(row)->setObjectName("goal_caption");
    unit_captions_.push_back({row_caption(row), goal_, "목표가"});
    goal_active_ = new QCheckBox(QStringLiteral("알림 활성화"), in);
    goal_active_->setObjectName("goal_active");
    goal_active_->setChecked(true);
    goal_active_->setFont(F.xs);
    goal_active_->setStyleSheet(
        QString("QCheckBox { color: %1; background: %2; }"
                "QCheckBox::indicator { background: %3; border: 1px solid %4; width: 13px; height: 13px; }"
                "QCheckBox::indicator:checked { background: %5; }")
            .arg(C.text.css(), C.bg.css(), C.card.css(), C.input_bd.css(), C.green.css()));
    row->addWidget(goal_active_);
    row->addStretch(1);
  }
  {
    QHBoxLayout* row = form_row(lay, in, QStringLiteral("목표 메모"), 6, 5);
    memo_ = entry(in, "goal_memo", QStringLiteral("목표 메모"));
    row->addWidget(memo_, 1);
  }
  {
    QLabel* note =
        mk_label(in, QStringLiteral("💡 목표가에 현재가가 도달하면 웹훅 알림을 발송합니다 (당일 1회)"),
                 {.fg = C.dim, .bg = C.bg, .font = F.xs, .wrap = true});
    note->setObjectName("goal_note");
    note->setContentsMargins(22, 0, 22, 8);
    lay->addWidget(note);
  }
  lay->addStretch(1);

  // ---- footer
  QFrame* footer = mk_frame(this, C.bg);
  footer->setObjectName("dialog_footer");
  auto* frow = new QHBoxLayout(footer);
  frow->setContentsMargins(22, 6, 22, 10);
  frow->setSpacing(12);
  frow->addStretch(1);
  const FontSpec btn_font = text_font(12, true);
  save_btn_ = mk_btn(
      footer, QStringLiteral("💾  저장"), [this] { _save(); },
      {.bg = C.green, .fg = QColor("#000"), .width_chars = 14, .font = btn_font, .padx = 24, .pady = 12});
  save_btn_->setObjectName("save");
  cancel_btn_ =
      mk_btn(footer, QStringLiteral("취소"), [this] { reject(); },
             {.bg = C.border2, .fg = C.muted, .width_chars = 14, .font = btn_font, .padx = 24, .pady = 12});
  cancel_btn_->setObjectName("cancel");
  // A push button in a dialog is auto-default and would take Enter for itself. With that off,
  // Enter in a plain field reaches keyPressEvent, which saves.
  for (QPushButton* b : {save_btn_, cancel_btn_, fetch_btn_}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  frow->addWidget(save_btn_);
  frow->addWidget(cancel_btn_);
  footer->setMinimumHeight(64);
  col->addWidget(footer);

  // The drop-down floats over the form, right under the search field.
  list_model_ = new QStringListModel(this);
  // The list is a child of the dialog and sits in no layout, so _show_dropdown has to place it
  // each time and raise it above the form.
  list_ = new QListView(this);
  list_->setObjectName("search_list");
  list_->setAccessibleName(QStringLiteral("검색 결과"));
  list_->setModel(list_model_);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setUniformItemSizes(true);
  list_->setFont(text_font(9));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setTextElideMode(Qt::ElideRight);
  // The first arg call fills %1 and %2 together; each later one fills the lowest number still
  // left, so the row height must come before the selection colour.
  list_->setStyleSheet(
      QString("QListView { background: %1; color: %2; border: none; outline: 0; padding: 1px; }"
              "QListView::item { height: %3px; }"
              "QListView::item:selected { background: %4; color: white; }")
          .arg(C.card.css(), C.text.css())
          .arg(ROW_PX)
          .arg(C.blue.css()));
  list_->installEventFilter(this);
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& i) { _pick_row(i.row()); });
  connect(list_, &QListView::activated, this, [this](const QModelIndex& i) { _pick_row(i.row()); });
  list_->hide();
}

std::string StockDialog::_market() const { return s(market_->currentText()); }

void StockDialog::_show_currency() {
  const std::string market = _market();
  for (const UnitCaption& u : unit_captions_) {
    const QString text = q(unit_caption(u.label, market));
    if (u.caption->text() != text) u.caption->setText(text);
    u.field->setAccessibleName(text);
  }
}

std::string StockDialog::_form_code() const { return pad_stock_code(s(code_->text()), _market()); }

bool StockDialog::_debounce_pending() const { return debounce_->isActive(); }

bool StockDialog::_dropdown_visible() const { return list_->isVisible(); }

// Loads the holding being edited into the fields; call it only when existing_ is set. A market
// missing from the combo leaves the selection as it was, and an empty buy date leaves the date
// that _build put in.
void StockDialog::_fill() {
  const Position& p = *existing_;
  code_->setText(q(p.code));
  if (const int i = MARKETS.indexOf(q(p.market)); i >= 0) market_->setCurrentIndex(i);
  name_->setText(q(p.name));
  buy_price_->setText(q(price_field_text(p.buy_price)));
  qty_->setText(q(qty_field_text(p.qty)));
  // The starting slider positions are remembered because a slider holds whole percents only. _save
  // passes them to slider_fraction together with the stored fraction, so a slider left alone can
  // be told from one that was moved.
  trailing_filled_ = slider_percent(p.trailing_pct, trailing_->minimum(), trailing_->maximum());
  stop_filled_ = slider_percent(p.stop_loss_pct, stop_->minimum(), stop_->maximum());
  trailing_->setValue(*trailing_filled_);
  stop_->setValue(*stop_filled_);
  if (!p.buy_date.empty()) buy_date_->setText(q(p.buy_date));
  sim_line_->load(p);

  std::optional<Goal> goal;
  _db::attempt([&](DB& db) { goal = db.get_goal(p._ticker_key()); });
  // With no goal found, the goal fields keep their initial state: blank texts and a ticked alert
  // box. A stored price of 0 is shown as a blank field.
  if (goal) {
    goal_->setText(goal->goal_price > 0 ? q(price_field_text(goal->goal_price)) : QString());
    memo_->setText(q(goal->goal_memo));
    goal_active_->setChecked(goal->goal_active);
  }
  // The first look-up waits until the dialog has had time to appear. With this as the receiver,
  // the call is dropped if the dialog is destroyed first.
  QTimer::singleShot(100, this, &StockDialog::_fetch);
}

// ---- search

void StockDialog::_on_search_edited() {
  const std::string text = trim(s(search_->text()));
  if (text.empty()) {
    _hide_dropdown();
    hint_->hide();
    hint_->clear();
    return;
  }
  results_ = qv::search(text, std::string_view(), 12, held_);
  if (results_.empty()) {
    _hide_dropdown();
    hint_->setText(QStringLiteral("🔍 검색 결과 없음 — 아래 '종목코드' 칸에 직접 6자리 코드를 입력하세요"));
    hint_->show();
    return;
  }
  hint_->hide();
  hint_->clear();
  _show_dropdown();
}

void StockDialog::_show_dropdown() {
  QStringList lines;
  for (const auto& r : results_) lines << q(search_line(r));
  list_model_->setStringList(lines);
  const int rows = std::min(static_cast<int>(results_.size()), MAX_ROWS);
  // The field lives inside the scrolled body while the list belongs to the dialog, so the field's
  // lower left corner is mapped into dialog coordinates. Three hits make the list 3 * 24 + 4 = 76
  // px high; twelve are cut to ten rows, 244 px, and the rest scroll.
  const QPoint at = search_->mapTo(this, QPoint(0, search_->height()));
  list_->setGeometry(at.x(), at.y(), search_->width(), rows * ROW_PX + 4);
  list_->show();
  list_->raise();
}

void StockDialog::_hide_dropdown() {
  hide_list_->stop();
  list_->hide();
}

void StockDialog::_schedule_hide() { hide_list_->start(); }

// The row may be -1 when the list has no current item, so a row outside results_ is ignored.
void StockDialog::_pick_row(int row) {
  if (row < 0 || row >= static_cast<int>(results_.size())) return;
  _pick(results_[static_cast<size_t>(row)]);
}

// Takes over code, market and name from a search hit, then fetches its quote. hit refers into
// results_, so nothing here may run a new search before its last use; search_->clear() is fine
// because it does not emit textEdited. For the same reason the list and the hint are hidden
// explicitly.
void StockDialog::_pick(const StockHit& hit) {
  pick_in_progress_ = true;
  pick_clear_->start();
  // _show_result prefers this name to the one that comes with the quote, until the code is edited
  // by hand.
  confirmed_name_ = hit.name;
  // A look-up still pending for a code typed earlier is cancelled; the one started below replaces
  // it.
  debounce_->stop();
  code_->setText(q(hit.code));
  if (const int i = MARKETS.indexOf(q(hit.market)); i >= 0) market_->setCurrentIndex(i);
  name_->setText(q(hit.name));
  source_->setText(QStringLiteral("📋 마스터"));
  search_->clear();
  _hide_dropdown();
  hint_->hide();
  code_->setFocus();
  QTimer::singleShot(80, this, &StockDialog::_fetch);
}

// ---- code field

void StockDialog::_on_code_edited() {
  debounce_->stop();
  if (pick_in_progress_) return;
  // The name belonged to the code picked before and must not be shown for another one.
  confirmed_name_.clear();
  const std::string code = trim(s(code_->text()));
  if (utf8_length(code) < 4) return;
  if (auto hit = lookup(code)) {
    name_->setText(q(hit->name));
    source_->setText(QStringLiteral("📋 마스터"));
    if (const int i = MARKETS.indexOf(q(hit->market)); i >= 0) market_->setCurrentIndex(i);
  } else if (utf8_length(code) == 6) {
    source_->setText(QStringLiteral("🔍 조회 중..."));
  }
  debounce_->start();
}

// ---- fetch

void StockDialog::_fetch() {
  debounce_->stop();
  const std::string code = _form_code();
  const std::string market = _market();
  if (code.empty()) return;
  _set_status(QStringLiteral("⏳ 조회 중..."), QString());
  busy_guard_->start();
  // Paints the waiting text at once instead of at the next pass of the event loop.
  fetch_status_->repaint();
  ++fetches_started_;
  // The thread gets copies of the code and market and touches no widget. Its shared pointer keeps
  // the relay alive until the answer is posted, and the QPointer turns null if the dialog is
  // destroyed meanwhile, so a late answer is then dropped.
  std::shared_ptr<UiRelay> relay = app_->relay();
  QPointer<StockDialog> self(this);
  std::thread([relay, self, code, market] {
    StockQuote quote = fetch_stock_quote(code, market);
    relay->post([self, quote](App&) {
      if (self) self->_show_result(quote);
    });
  }).detach();
}

void StockDialog::_show_result(const StockQuote& r) {
  // Answers may arrive out of order while the user types; only one for the code and market now in the
  // form may fill it (and name a stock in the master).
  if (r.code != _form_code() || r.market != _market()) {
    // The status line and the guard are left alone, so the wait of a newer request goes on.
    ++stale_dropped_;
    return;
  }
  // Below this check r.price is dereferenced, so ok() has to mean that a price is present. After a
  // failure the panel keeps its earlier figures and only the status line changes.
  if (!r.ok()) {
    // The transport's own words are for the curious; the line says what happened.
    _set_status(q(quote_failure_text(quote_failure_kind(r.error))), q(r.error));
    emit fetch_shown();
    return;
  }
  _set_status(QStringLiteral("✅ 조회 완료"), QString());

  const Fundamentals& f = r.fund;
  // This t holds the formatted texts and hides the translation function t() for the rest of the
  // method.
  const FundTexts t = format_fundamentals(f, EDITOR_FUND_RULES, currency_of(r.market));
  const bool us = priced_in_dollars(r.market);
  const std::string cleaned = clean_stock_name(f.name.value_or(""));
  const std::string display = !confirmed_name_.empty() ? confirmed_name_ : cleaned;

  info_["name"]->setText(display.empty() ? QStringLiteral("—") : first_chars(display, 24));
  info_["price"]->setText(q(price_text(r.market, *r.price)));
  info_["per"]->setText(q(t.per));
  info_["pbr"]->setText(q(t.pbr));
  info_["fper"]->setText(q(t.fwd_per));
  info_["eps"]->setText(q(t.eps));
  info_["roe"]->setText(q(t.roe));
  info_["div"]->setText(q(t.div_yield));
  info_["cap"]->setText(q(t.market_cap));
  info_["w52h"]->setText(q(t.w52h));
  info_["w52l"]->setText(q(t.w52l));
  info_["sect"]->setText(q(t.sector.empty() ? std::string("—") : t.sector));
  // The colours given here repeat those of INFO_FIELDS for the same keys; change them together.
  set_label_colors(info_["per"], fund_tone_colour(t.per_tone, C.blue));
  set_label_colors(info_["pbr"], fund_tone_colour(t.pbr_tone, C.orange));

  if (!display.empty()) {
    // A new holding takes the fetched name over whatever the field holds. An existing one keeps
    // its name, and the fetched name goes in only when the field is blank.
    if (!existing_) {
      name_->setText(first_chars(display, 30));
      source_->setText(QStringLiteral("✅ 자동입력"));
    } else {
      if (trim(s(name_->text())).empty()) name_->setText(first_chars(display, 30));
      source_->setText(QStringLiteral("✅ 조회완료"));
    }
    // A code the master does not know is added under the name just found, so a later lookup can
    // find it. This is a side benefit: an exception here must not stop the rest of the form from
    // being filled.
    if (!trim(s(code_->text())).empty() && !lookup(r.code)) {
      try {
        register_to_master(r.code, _cut_chars(display, 40), r.market.empty() ? "KQ" : r.market);
      } catch (...) {
      }
    }
  } else {
    const bool named = existing_ && !trim(s(name_->text())).empty();
    source_->setText(named ? QStringLiteral("⚠️ 실시간정보 없음")
                           : QStringLiteral("⚠️ 이름없음"));
  }

  // Only a blank field is filled, so a typed or stored buy price survives every later look-up. For
  // a US stock 187.456 becomes round(18745.6) / 100 = 187.46; elsewhere 70500.9 becomes 70500.
  if (trim(s(buy_price_->text())).empty()) {
    // Won have no fraction; a US price keeps its cents.
    buy_price_->setText(
        q(us ? price_field_text(std::round(*r.price * 100) / 100) : format_fixed(std::trunc(*r.price), 0)));
  }
  emit fetch_shown();
}

// ---- save

void StockDialog::_save() {
  StockFormInput in;
  in.code = s(code_->text());
  in.market = _market();
  in.name = s(name_->text());
  in.buy_price = s(buy_price_->text());
  in.qty = s(qty_->text());
  in.buy_date = s(buy_date_->text());
  in.goal = s(goal_->text());
  in.memo = s(memo_->text());
  in.goal_active = goal_active_->isChecked();
  in.trailing_pct =
      slider_fraction(trailing_->value(), trailing_filled_,
                      existing_ ? std::optional<double>(existing_->trailing_pct) : std::nullopt);
  in.stop_loss_pct =
      slider_fraction(stop_->value(), stop_filled_,
                      existing_ ? std::optional<double>(existing_->stop_loss_pct) : std::nullopt);

  const StockFormResult r = check_stock_form(in, existing_ ? &*existing_ : nullptr);
  if (!r.ok()) {
    app_->prompts().warning(q(r.warning_title), q(r.warning_text));
    return;
  }

  const Config cfg = load_config();
  // Storing under the key of another holding would replace it: ask first.
  if (!existing_ || existing_->_ticker_key() != r.goal_key) {
    std::vector<Position> held;
    try {
      held = load_positions(cfg_double(cfg, "default_trailing_pct"), cfg_double(cfg, "default_stop_loss_pct"),
                            &cfg);
    } catch (...) {
    }
    for (const auto& other : held) {
      if (other._ticker_key() != r.goal_key) continue;
      const QString text =
          QStringLiteral("\"%1 (%2)\"은(는) 이미 등록되어 있습니다.\n입력한 내용으로 바꾸시겠습니까?")
              .arg(q(other.name), q(other.code));
      if (!app_->prompts().ask_yes_no(QStringLiteral("종목 중복"), text)) return;
      break;
    }
  }

  _db::attempt([&](DB& db) {
    // The old goal has to be read before it is overwritten. An empty inner value records that
    // there was none, so undoing deletes the new goal instead of restoring one.
    goal_before_.emplace(r.goal_key, db.get_goal(r.goal_key));
    // A goal of 0 means no goal, so clearing the price field removes a stored one.
    if (r.goal > 0)
      db.set_goal(r.goal_key, r.goal, r.memo, r.goal_active);
    else
      db.delete_goal(r.goal_key);
  });

  result_ = r.position;
  // The holding itself is saved; its peak belongs to the cycle of the process that monitors it.
  if (r.reset_peak && !app_->refuse_while_viewing(QStringLiteral("피크 리셋"))) {
    reset_peak(r.position, cfg);
    start_peak_backfill(r.position, cfg);
  }
  accept();
}

// Puts the goal back as it was before _save. It does nothing if no save recorded a goal, and the
// reset at the end makes a second call harmless.
void StockDialog::_undo_goal() {
  if (!goal_before_) return;
  const auto& [key, before] = *goal_before_;
  _db::attempt([&](DB& db) {
    if (before)
      db.set_goal(key, before->goal_price, before->goal_memo, before->goal_active);
    else
      db.delete_goal(key);
  });
  goal_before_.reset();
}

// ---- keys

bool StockDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == code_ && event->type() == QEvent::KeyPress) {
    // Enter after typing a code looks it up; saving stays one Enter away in the other fields.
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      _fetch();
      return true;
    }
  }
  if (watched == search_) {
    if (event->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(event);
      switch (k->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
          // Enter takes the first hit. It is swallowed even with no list open, so searching never
          // saves the form by accident.
          if (list_->isVisible()) _pick_row(0);
          return true;
        case Qt::Key_Down:
          if (list_->isVisible()) {
            // Moving the focus starts the hide timer, but the list has the focus when it fires and
            // therefore stays open.
            list_->setFocus();
            list_->setCurrentIndex(list_model_->index(0));
          }
          return true;
        case Qt::Key_Escape:
          // The first Esc only closes the list or the hint. With neither showing, the key goes on
          // and cancels the dialog.
          if (list_->isVisible() || hint_->isVisible()) {
            _hide_dropdown();
            hint_->hide();
            return true;
          }
          break;
        default:
          break;
      }
    } else if (event->type() == QEvent::FocusOut) {
      _schedule_hide();
    }
  } else if (watched == list_) {
    if (event->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(event);
      if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        _pick_row(list_->currentIndex().row());
        return true;
      }
      if (k->key() == Qt::Key_Escape) {
        // Esc in the list returns to the search field with its text intact, so the query can be
        // refined.
        _hide_dropdown();
        search_->setFocus();
        return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      _schedule_hide();
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Receives Enter from fields that do not use it up, since a line edit passes the key on to its
// parent.
void StockDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    _save();
    return;
  }
  QDialog::keyPressEvent(event);  // Esc cancels
}

}  // namespace qv

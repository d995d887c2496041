/*
 * Builds the trade journal window of one holding: a form that records entries beside two tabs, a
 * sortable list and statistics, plus a read-only window for a single entry. Entries go from the
 * database through load() into the model, then through the filtering and sorting proxy into the
 * table, and display() works out the count, the sum and the sort from the rows that passed. Saving
 * and deleting write to the database first and then call load(), so the list is refreshed from
 * what was stored. The statistics make their own full read and rebuild their page from nothing.
 * The form, the table and the tab stack have to exist before the first load(), so the constructor
 * ends with it.
 */
#include "ui/pages/journal/journal_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/base/clock.h"
#include "core/base/text.h"
#include "core/rules/engine.h"
#include "core/rules/fx.h"
#include "core/rules/stock_form.h"
#include "ui/kit/planning_colours.h"
#include "ui/kit/prompts.h"
#include "ui/kit/widgets.h"
#include "ui/shell/app.h"

namespace qv {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Tones other than green, red and blue fall to the plain text colour, so a new tone still gets a
// readable value.
QColor tone_colour(StatTone t) {
  switch (t) {
    case StatTone::kGreen:
      return C.green;
    case StatTone::kRed:
      return C.red;
    case StatTone::kBlue:
      return C.blue;
    default:
      return C.text;
  }
}

QLabel* caption(QWidget* parent, const QString& text, QColor bg) {
  return mk_label(parent, text, {.fg = C.muted, .bg = bg, .font = F.xs});
}

QLineEdit* form_entry(QWidget* parent, const char* name, const QString& accessible) {
  QLineEdit* e = mk_entry(parent);
  e->setObjectName(name);
  e->setAccessibleName(accessible);
  e->setFont(text_font(10));
  return e;
}

// Both looks share one font and one padding, so a button keeps its size when choose_action()
// restyles it.
BtnOpts action_look(const QString& action, bool chosen) {
  if (chosen)
    return {.bg = journal_action_colour(action.toStdString()),
            .fg = ON_ACTION,
            .font = text_font(9),
            .padx = 8,
            .pady = 5};
  return {.bg = C.border2, .fg = C.muted, .font = text_font(9), .padx = 8, .pady = 5};
}

BtnOpts filter_look(bool active) {
  return {.bg = active ? C.card2 : C.border2,
          .fg = active ? C.text : C.muted,
          .font = text_font(8),
          .padx = 8,
          .pady = 3};
}

// The active tab's font is made bold as well as blue, so the change does not rest on colour alone.
BtnOpts tab_look(bool active) {
  return {.bg = active ? C.card2 : C.bg,
          .fg = active ? C.blue : C.muted,
          .font = text_font(9, active),
          .padx = 12,
          .pady = 6};
}

// One starting width in pixels per column, in the order of the heads in headerData().
constexpr int COLUMN_WIDTHS[6] = {130, 60, 90, 55, 90, 280};

}  // namespace

// 450 and 310 are half of the 900 x 620 that the dialog resizes itself to, so a change of that
// size needs a change here. An owner at (100, 50) of 1200 x 800 gives x = 100 + 600 - 450 = 250
// and y = 50 + 400 - 310 = 140.
QPoint journal_origin(const QRect& owner) {
  return {owner.x() + owner.width() / 2 - 450, owner.y() + owner.height() / 2 - 310};
}

// ---- model and proxy ----

void JournalModel::set_entries(std::vector<JournalEntry> entries) {
  // entries_ and cells_ are parallel: row r of one belongs to row r of the other. Both are
  // replaced between the begin and end of the reset, so that views and the proxy do not read a
  // half-changed pair. The reset also drops the table's selection.
  beginResetModel();
  entries_ = std::move(entries);
  cells_.clear();
  // The six texts of a row are made once here, because data() is asked for them again on each
  // repaint, sort and width measurement.
  for (const auto& e : entries_) cells_.push_back(journal_cells(e));
  endResetModel();
}

int JournalModel::rowCount(const QModelIndex& parent) const {
  // A valid parent means a child of a cell. A flat table has none, and Qt expects 0 for it.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}
int JournalModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

QVariant JournalModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(entries_.size())) return {};
  const auto row = static_cast<std::size_t>(index.row());
  const auto col = static_cast<std::size_t>(index.column());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return qs(cells_[row][col]);
    case Qt::ToolTipRole:
      // The tip takes the memo from the entry itself instead of the cell's text; other columns
      // give an empty variant and so show no tip.
      return col == 5 ? qs(entries_[row].memo) : QVariant();
    case Qt::ForegroundRole:
      return journal_action_colour(entries_[row].action, JOURNAL_ACTION_COLOURS[3]).q();
    case Qt::TextAlignmentRole:
      // Columns 2 to 4 (price, quantity, profit) are set to the right so that their digits line
      // up. headerData() repeats the same range, and the two have to change together.
      return QVariant::fromValue(col >= 2 && col <= 4 ? Qt::AlignRight | Qt::AlignVCenter
                                                      : Qt::AlignLeft | Qt::AlignVCenter);
    case IdRole:
      // The id is what delete_selected() and show_entry() go by, since row numbers in the view
      // change with the filter and the sort. It does not depend on the column.
      return static_cast<qlonglong>(entries_[row].id);
    case ActionRole:
      return qs(entries_[row].action);
    default:
      return {};
  }
}

QVariant JournalModel::headerData(int section, Qt::Orientation o, int role) const {
  static const char* const heads[] = {"날짜·시각", "액션", "가격", "수량", "실현손익", "메모"};
  // The vertical header gets nothing, and the section is checked because it indexes a six-element
  // array directly.
  if (o != Qt::Horizontal || section < 0 || section >= 6) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return QString::fromUtf8(heads[section]);
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(section >= 2 && section <= 4 ? Qt::AlignRight | Qt::AlignVCenter
                                                            : Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

void JournalProxy::set_action_filter(const QString& action) {
  filter_ = action;
  // Makes the base class ask filterAcceptsRow() again for the rows; without it the new filter
  // would be stored but the table would stay as it was.
  invalidateFilter();
}

bool JournalProxy::filterAcceptsRow(int row, const QModelIndex& parent) const {
  // The action is read through ActionRole, which gives the same answer in every column, so column
  // 0 will do. The row here is a source row, hence sourceModel() and not this proxy's own index().
  const QString action = sourceModel()->index(row, 0, parent).data(JournalModel::ActionRole).toString();
  return journal_filter_passes(filter_.toStdString(), action.toStdString());
}

bool JournalProxy::lessThan(const QModelIndex& a, const QModelIndex& b) const {
  // The indexes belong to the source model, and data() without a role gives the display text, so
  // the sort works on what the user sees.
  const std::string ta = a.data().toString().toStdString(), tb = b.data().toString().toStdString();
  if (numeric_) {
    auto na = journal_sort_number(ta), nb = journal_sort_number(tb);
    // Numbers are compared only when both cells read as one; otherwise the pair falls through to
    // the text order. By text "1000" comes before "90", by number after it.
    if (na && nb) return *na < *nb;
  }
  return ta < tb;
}

// ---- charts ----

ActionBarsChart::ActionBarsChart(QWidget* parent) : QWidget(parent) {
  setObjectName("journal_action_bars");
  setAccessibleName(QStringLiteral("액션 분포"));
  setMinimumSize(260, 90);
}

void ActionBarsChart::set_bars(const std::array<ActionBar, 4>& bars) {
  bars_ = bars;
  QStringList parts;
  for (const auto& b : bars_) parts << qs(b.action) + " " + qs(b.text);
  // The bars are only painted, so a screen reader finds nothing in them. The description carries
  // the same names and values as text.
  setAccessibleDescription(parts.join(", "));
  update();
}

void ActionBarsChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), C.card.q());
  // The drawing is laid out for at least the minimum size, so the gap and the bar lengths below
  // cannot turn negative in a smaller widget; the excess is clipped.
  const int w = std::max(width(), 260), h = std::max(height(), 90);
  const int bar_h = 14;
  // Shares out what four bars and the 12 px above them leave. At h = 90 that is (90 - 12 - 56) / 4
  // = 5, so the bars start at y = 12, 31, 50 and 69 and the last ends at 83.
  const int gap = (h - 12 - 4 * bar_h) / 4;
  // Colours go by position and not by name, so the order of the array given to set_bars() decides
  // which bar gets which.
  const QColor colours[4] = {C.green, C.red, JOURNAL_ACTION_COLOURS[2], C.muted};
  const QFont name_font = text_font(8).font(), value_font = mono_font(7).font();
  // The names' column widens with the font so that a large scale does not clip them.
  const int left = std::max(55, QFontMetrics(name_font).horizontalAdvance(QStringLiteral("관찰")) + 12);
  for (int i = 0; i < 4; ++i) {
    const int y = 12 + i * (bar_h + gap);
    p.setFont(name_font);
    p.setPen(C.muted.q());
    p.drawText(QRect(0, y - 4, left - 4, bar_h + 8), Qt::AlignRight | Qt::AlignVCenter, qs(bars_[i].action));
    // The share is taken as a fraction of the room between the names and a 14 px right margin.
    // With w = 260 and left = 55 that room is 191, so a share of 0.5 gives a bar of 95 px.
    const int len = static_cast<int>(bars_[i].share * (w - left - 14));
    if (len > 0) p.fillRect(QRect(left, y, len, bar_h), colours[i]);
    p.setFont(value_font);
    p.setPen(C.text.q());
    p.drawText(QRect(left + len + 4, y - 4, w, bar_h + 8), Qt::AlignLeft | Qt::AlignVCenter,
               qs(bars_[i].text));
  }
}

MonthlyChart::MonthlyChart(QWidget* parent) : QWidget(parent) {
  setObjectName("journal_monthly_chart");
  setAccessibleName(QStringLiteral("월별 실현손익 (원)"));
  setMinimumSize(300, 120);
}

void MonthlyChart::set_months(std::vector<MonthProfit> months, Currency c) {
  months_ = std::move(months);
  currency_ = c;
  // The constructor names the chart in won; the name is set again here because the currency is
  // known only now.
  setAccessibleName(QStringLiteral("월별 실현손익 (%1)").arg(QString::fromUtf8(currency_unit(c))));
  QStringList parts;
  for (const auto& m : months_) parts << qs(m.month) + " " + qs(journal_money(m.profit, currency_, true));
  setAccessibleDescription(parts.isEmpty() ? QStringLiteral("매도 기록이 없습니다.") : parts.join(", "));
  update();
}

// Uses the same month_bar_label() as the painting, so the drawn texts can be read without looking
// at pixels.
QStringList MonthlyChart::labels() const {
  QStringList out;
  for (const auto& m : months_) out << qs(month_bar_label(m.profit, currency_));
  return out;
}

void MonthlyChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), C.card.q());
  // Returning here also keeps the division by the number of months below from meeting a zero.
  if (months_.empty()) {
    p.setPen(C.dim.q());
    p.setFont(text_font(9));
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("매도 기록이 없습니다."));
    return;
  }
  const int w = std::max(width(), 300), h = std::max(height(), 120);
  const int left = 70, right = 14, top = 14, bottom = 28;
  const int n = static_cast<int>(months_.size());
  // Each month gets an equal slot and its bar 65 % of it, but at least 8 px. At w = 300 the room
  // is 216, so 12 months give slots of 18 px and bars of 11 px.
  const double slot = static_cast<double>(w - left - right) / n;
  const int bar_w = std::max(8, static_cast<int>(slot * 0.65));
  // The zero line stays in the middle of the plot whatever the data, so gains and losses are drawn
  // to one scale. At h = 120 it lies at (14 + 92) / 2 = 53.
  const int zero = (top + (h - bottom)) / 2;
  double biggest = 0;
  for (const auto& m : months_) biggest = std::max(biggest, std::fabs(m.profit));
  // With every profit at zero the scale would be 0 / 0, and turning that result into an int is
  // undefined. A scale of 1 gives bars of length 0 instead.
  if (biggest == 0) biggest = 1;
  QPen dash(C.border.q(), 1, Qt::CustomDashLine);
  dash.setDashPattern({3, 3});
  p.setPen(dash);
  p.drawLine(left, zero, w - right, zero);
  const QFont label_font = mono_font(7).font(), month_font = mono_font(6).font();
  const int lh = QFontMetrics(label_font).height();
  for (int i = 0; i < n; ++i) {
    const auto& m = months_[static_cast<std::size_t>(i)];
    const int cx = static_cast<int>(left + slot * i + slot / 2);
    // The largest amount in either direction gets the full length and the others are in
    // proportion. At h = 120, profits of 300000 and -150000 give 78 / 2.2 = 35 px and 17 px.
    // Dividing by 2.2 and not by 2 leaves some room for the labels.
    const int len = static_cast<int>(std::fabs(m.profit) / biggest * (h - 42) / 2.2);
    // A month of exactly zero counts as a gain: it has no visible bar, and its label is green and
    // sits above the line.
    const bool up = m.profit >= 0;
    const QColor col = up ? C.green.q() : C.red.q();
    if (up)
      p.fillRect(QRect(cx - bar_w / 2, zero - len, bar_w, len), col);
    else
      p.fillRect(QRect(cx - bar_w / 2, zero, bar_w, len), col);
    p.setFont(label_font);
    p.setPen(col);
    // The label goes beyond the bar's far end, above a gain and below a loss. With zero = 53, a
    // bar of 35 and a text height of 12 it starts at 53 - 35 - 12 - 6 = 0, just inside the widget.
    const int ly = up ? zero - len - 12 - lh / 2 : zero + len + 2;
    p.drawText(QRect(cx - 40, ly, 80, lh), Qt::AlignCenter, qs(month_bar_label(m.profit, currency_)));
    p.setFont(month_font);
    p.setPen(C.dim.q());
    // "2024-03" is shown as "03". The length test keeps substr() from being given a start beyond
    // the end of a shorter text, where it would throw; such a text is drawn whole.
    p.drawText(QRect(cx - 20, h - bottom + 6, 40, QFontMetrics(month_font).height()),
               Qt::AlignHCenter | Qt::AlignTop, qs(m.month.size() >= 7 ? m.month.substr(5, 2) : m.month));
  }
}

// ---- entry detail ----

JournalEntryDialog::JournalEntryDialog(QWidget* owner, const JournalEntry& e) : QDialog(owner) {
  setObjectName("journal_entry_dialog");
  setWindowTitle(QStringLiteral("기록 상세"));
  // The window deletes itself when closed, so it has to be made with new, and whoever keeps a
  // pointer to it needs one that clears itself.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, C.bg);
  setPalette(pal);
  resize(460, 280);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  QFrame* bar = mk_frame(this, C.surface);
  bar->setObjectName("journal_entry_header");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(0);
  // The four texts go in through one arg() call, so a percent sign followed by a digit inside one
  // of them is not taken for a further placeholder. The time is cut to 16 characters, which is
  // minutes without seconds.
  const QString head = QStringLiteral("  %1  |  %2  |  %3  ×  %4주")
                           .arg(qs(e.action), qs(utf8_prefix(e.ts, 16)),
                                qs(price_won_text(e.market, e.price)), qs(to_text(e.qty)));
  header_ = mk_label(bar, head,
                     {.fg = journal_action_colour(e.action), .bg = C.surface, .font = mono_font(10, true)});
  header_->setObjectName("journal_entry_title");
  row->addWidget(header_);
  // An entry with zero profit, such as a plain purchase, gets no label at all, and profit_label()
  // then returns null.
  if (e.profit != 0.0) {
    profit_ = mk_label(
        bar, QStringLiteral("  손익 %1").arg(qs(journal_money(e.profit, currency_of(e.market), true))),
        {.fg = e.profit >= 0 ? C.green : C.red, .bg = C.surface, .font = mono_font(10, true)});
    profit_->setObjectName("journal_entry_profit");
    row->addWidget(profit_);
  }
  row->addStretch(1);
  QPushButton* close_btn = mk_btn(bar, QStringLiteral("닫기"), [this] { close(); },
                                  {.bg = C.surface, .fg = C.muted, .font = F.xs});
  close_btn->setObjectName("journal_entry_close");
  row->addWidget(close_btn);
  col->addWidget(bar);

  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("journal_entry_memo");
  memo_->setReadOnly(true);
  memo_->setAccessibleName(QStringLiteral("메모"));
  memo_->setFont(text_font(10));
  memo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo_->setStyleSheet(
      QString("QPlainTextEdit { %1 border: none; padding: 12px; }").arg(css_colors(C.text, C.card)));
  // The placeholder becomes the widget's real text, so memo() gives it back for an entry without a
  // memo.
  memo_->setPlainText(e.memo.empty() ? QStringLiteral("（메모 없음）") : qs(e.memo));
  auto* holder = new QVBoxLayout();
  holder->setContentsMargins(12, 12, 12, 12);
  holder->addWidget(memo_);
  col->addLayout(holder, 1);
}

// ---- the journal ----

JournalDialog::JournalDialog(QWidget* owner, const PositionStatus& detail)
    : QDialog(owner),
      code_(detail.code),
      name_(detail.name.empty() ? detail.code : detail.name),
      market_(detail.market.empty() ? std::string("KS") : detail.market),
      currency_(currency_of(market_)) {
  // By now the members are set with their fallbacks: the code stands in for an empty name, and an
  // empty market becomes KS. currency_ is worked out from market_, so market_ has to stay declared
  // ahead of it in the class.
  setObjectName("journal_dialog");
  setWindowTitle(QStringLiteral("📓 매매일지"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, C.bg);
  setPalette(p);
  resize(900, 620);
  // The frame's geometry is used and not the inner one, so the owner's title bar counts in the
  // centring. Without an owner the window system chooses the place.
  if (owner) move(journal_origin(owner->frameGeometry()));
  // An App owner lends its prompts. Otherwise the dialog makes its own and keeps it in
  // own_prompts_, while prompts_ is a plain pointer in both cases and owns nothing.
  if (auto* app = qobject_cast<App*>(owner)) {
    prompts_ = &app->prompts();
  } else {
    own_prompts_ = std::make_unique<DialogPrompts>(this);
    prompts_ = own_prompts_.get();
  }

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  HeaderBar h = mk_header(
      this, QStringLiteral("📓  ") + qs(name_) + " (" + qs(code_) + QStringLiteral(") 매매일지"), 12);
  h.title->setContentsMargins(0, 12, 0, 12);
  title_ = h.title;
  title_->setObjectName("journal_title");
  QPushButton* close_btn = mk_btn(h.bar, QStringLiteral("✕ 닫기"), [this] { close(); },
                                  {.bg = C.surface, .fg = C.muted, .font = F.sm});
  close_btn->setObjectName("journal_close");
  h.right->addWidget(close_btn);
  col->addWidget(h.bar);
  col->addWidget(mk_sep(this));

  QFrame* body = mk_frame(this, C.bg);
  body->setObjectName("journal_body");
  body_layout_ = new QVBoxLayout(body);
  body_layout_->setContentsMargins(0, 0, 0, 0);
  body_layout_->setSpacing(0);
  col->addWidget(body, 1);

  auto* cols = new QHBoxLayout();
  cols->setContentsMargins(12, 12, 12, 12);
  cols->setSpacing(6);
  body_layout_->addLayout(cols, 1);

  // Left: the form.
  Card form = mk_card(body, C.card, 14, 0);
  // The form must be at least as wide as the four action buttons in one row. The eight characters
  // are measured in the buttons' font; to them are added 64 for the button padding, 12 for the
  // gaps and 36 for the card. The minimum of 270 therefore holds until the names need more than
  // 158 px.
  form.frame->setObjectName("journal_form");
  const int form_w =
      std::max(270, QFontMetrics(text_font(9).font()).horizontalAdvance(QStringLiteral("매수매도관찰기타")) +
                        4 * 16 + 3 * 4 + 28 + 8);
  form.frame->setFixedWidth(form_w);
  build_form(form.frame, form.layout);
  // The holding's price (won with the fraction dropped, dollars to the cent) and quantity are proposed.
  const double proposed = currency_ == Currency::usd ? std::round(detail.current_price * 100) / 100
                                                     : std::trunc(detail.current_price);
  // A proposal of zero leaves the field empty for the user to fill. That includes a won price
  // below 1, which truncates to zero. For other prices, 71999.8 won is proposed as 71999 and
  // 12.346 dollars as 12.35.
  if (proposed != 0) price_->setText(qs(price_field_text(proposed)));
  // A holding of zero shares proposes 1, so the field starts with a usable quantity.
  qty_->setText(QString::number(detail.qty != 0 ? detail.qty : 1));
  cols->addWidget(form.frame);

  // Right: tabs.
  auto* right = new QVBoxLayout();
  right->setSpacing(0);
  auto* tabrow = new QHBoxLayout();
  tabrow->setSpacing(4);
  const QString tab_names[2] = {QStringLiteral("📋 기록 목록"), QStringLiteral("📊 통계·분석")};
  // The first tab starts with the active look to match the stack, which shows its first page until
  // told otherwise. show_tab() keeps the two in step afterwards.
  for (int i = 0; i < 2; ++i) {
    tab_btns_[static_cast<std::size_t>(i)] = mk_btn(
        body, tab_names[i], [this, i] { show_tab(i); }, tab_look(i == 0));
    tab_btns_[static_cast<std::size_t>(i)]->setObjectName(i == 0 ? "journal_tab_list" : "journal_tab_stats");
    tabrow->addWidget(tab_btns_[static_cast<std::size_t>(i)]);
  }
  tabrow->addStretch(1);
  right->addLayout(tabrow);
  tabs_ = new QStackedWidget(body);
  tabs_->setObjectName("journal_tabs");
  right->addWidget(tabs_, 1);
  cols->addLayout(right, 1);

  QFrame* list = mk_frame(tabs_, C.bg);
  list->setObjectName("journal_list_tab");
  build_list(list);
  tabs_->addWidget(list);
  stats_host_ = mk_frame(tabs_, C.bg);
  stats_host_->setObjectName("journal_stats_tab");
  auto* sh = new QVBoxLayout(stats_host_);
  sh->setContentsMargins(0, 6, 0, 0);
  tabs_->addWidget(stats_host_);

  load();
}

JournalDialog::~JournalDialog() = default;

// The first 16 characters are as long as the YYYY-MM-DD HH:MM form that the date caption asks for.
QString JournalDialog::now_text() const { return qs(format_timestamp(local_now()).substr(0, 16)); }

void JournalDialog::build_form(QWidget* parent, QVBoxLayout* into) {
  into->addSpacing(12);
  into->addWidget(
      mk_label(parent, QStringLiteral("새 기록 추가"), {.fg = C.blue, .bg = C.card, .font = F.h2}));
  into->addSpacing(6);
  into->addWidget(mk_sep(parent));
  // Adds a caption with its spacing to the column. Widgets appear in the order they are added, so
  // each call has to come right before its field.
  auto field_caption = [&](const QString& text) {
    into->addSpacing(8);
    into->addWidget(caption(parent, text, C.card));
    into->addSpacing(1);
  };
  field_caption(QStringLiteral("날짜 (YYYY-MM-DD HH:MM)"));
  date_ = form_entry(parent, "journal_date", QStringLiteral("날짜"));
  date_->setText(now_text());
  into->addWidget(date_);

  field_caption(QStringLiteral("액션"));
  auto* actions = new QHBoxLayout();
  actions->setSpacing(4);
  for (std::string_view a : JOURNAL_ACTIONS) {
    const QString name = QString::fromUtf8(a.data(), static_cast<int>(a.size()));
    // The name is captured by value because it ends with this turn of the loop. The starting look
    // comes from action_, so the member's initial value decides which button is lit at first.
    QPushButton* b = mk_btn(
        parent, name, [this, name] { choose_action(name); }, action_look(name, name == action_));
    // The number is the size of the list before the button is added, so names count from 0 in the
    // order of JOURNAL_ACTIONS.
    b->setObjectName("journal_action_" + QString::number(action_btns_.size()));
    b->setAccessibleName(QStringLiteral("액션 ") + name);
    action_btns_.push_back(b);
    actions->addWidget(b);
  }
  actions->addStretch(1);
  into->addLayout(actions);

  const QString unit = QString::fromUtf8(currency_unit(currency_));
  // Price and profit are labelled in the holding's own currency, and the numbers are stored as
  // typed in it, with no conversion.
  field_caption(QStringLiteral("체결가 (%1)").arg(unit));
  price_ = form_entry(parent, "journal_price", QStringLiteral("체결가 (%1)").arg(unit));
  into->addWidget(price_);
  field_caption(QStringLiteral("수량 (주)"));
  qty_ = form_entry(parent, "journal_qty", QStringLiteral("수량 (주)"));
  into->addWidget(qty_);
  field_caption(QStringLiteral("실현손익 (%1, 매도 시)").arg(unit));
  profit_ = form_entry(parent, "journal_profit", QStringLiteral("실현손익 (%1)").arg(unit));
  profit_->setText(QStringLiteral("0"));
  into->addWidget(profit_);
  field_caption(QStringLiteral("메모"));
  memo_ = new QPlainTextEdit(parent);
  memo_->setObjectName("journal_memo");
  memo_->setAccessibleName(QStringLiteral("메모"));
  memo_->setFont(text_font(9));
  // Tab moves on to the save button instead of putting a tab character into the memo.
  memo_->setTabChangesFocus(true);
  memo_->setStyleSheet(
      QString("QPlainTextEdit { %1 border: none; padding: 6px; }").arg(css_colors(C.text, C.surface)));
  // Four lines of text plus 20 px for padding; a line spacing of 15 gives 80. It follows the font,
  // so four lines still show when text is scaled up.
  memo_->setFixedHeight(QFontMetrics(text_font(9).font()).lineSpacing() * 4 + 20);
  into->addWidget(memo_);
  into->addSpacing(10);
  QPushButton* save = mk_btn(parent, QStringLiteral("💾  저장"), [this] { save_entry(); },
                             {.bg = C.green, .fg = ON_GREEN, .font = text_font(10, true), .pady = 7});
  save->setObjectName("journal_save");
  into->addWidget(save);
  into->addSpacing(12);
  into->addStretch(1);
}

void JournalDialog::build_list(QWidget* list) {
  auto* col = new QVBoxLayout(list);
  col->setContentsMargins(0, 6, 0, 0);
  col->setSpacing(0);
  auto* filters = new QHBoxLayout();
  filters->setSpacing(4);
  const QString names[4] = {QStringLiteral("전체"), QStringLiteral("매수"), QStringLiteral("매도"),
                            QStringLiteral("관찰")};
  for (int i = 0; i < 4; ++i) {
    const QString f = names[i];
    // The button's text is also the filter's value: it goes to the proxy as it is, and
    // set_filter() compares with it to find the active button.
    QPushButton* b = mk_btn(
        list, f, [this, f] { set_filter(f); }, filter_look(i == 0));
    b->setObjectName("journal_filter_" + QString::number(i));
    b->setAccessibleName(QStringLiteral("필터 ") + f);
    filter_btns_.push_back(b);
    filters->addWidget(b);
  }
  filters->addStretch(1);
  QPushButton* del = mk_btn(list, QStringLiteral("🗑  삭제"), [this] { delete_selected(); },
                            {.bg = C.border2, .fg = C.red, .font = F.xs});
  del->setObjectName("journal_delete");
  filters->addWidget(del);
  col->addLayout(filters);
  col->addSpacing(6);

  model_ = new JournalModel(this);
  proxy_ = new JournalProxy(this);
  proxy_->setSourceModel(model_);
  table_ = new QTableView(list);
  table_->setObjectName("journal_table");
  table_->setProperty("qvStyle", "Treeview");
  table_->setModel(proxy_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // delete_selected() takes only the first selected row, which is enough because no more than one
  // can be selected.
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(tree_row_height());
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setFont(text_font(9));
  QHeaderView* head = table_->horizontalHeader();
  head->setFont(text_font(9, true));
  head->setHighlightSections(false);
  head->setSectionsClickable(true);
  // The arrow stays hidden until the first click on a head, since until then the rows stand in the
  // order the database gave them.
  head->setSortIndicatorShown(false);
  head->setMinimumSectionSize(40);
  // Columns take the width of their texts (at least the planned width); the memo takes the rest.
  for (int i = 0; i < 6; ++i) {
    table_->setColumnWidth(i, COLUMN_WIDTHS[i]);
    head->setSectionResizeMode(i, i == 5 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
  }
  // The table's built-in sorting is left off and clicks go to sort_by(), because display() has to
  // decide between number and text order before the proxy sorts.
  connect(head, &QHeaderView::sectionClicked, this, [this](int c) { sort_by(c); });
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& i) { show_entry(i); });
  col->addWidget(table_, 1);
  col->addSpacing(6);

  QFrame* sum = mk_frame(list, C.surface);
  sum->setObjectName("journal_summary");
  auto* row = new QHBoxLayout(sum);
  row->setContentsMargins(14, 7, 14, 7);
  row->setSpacing(6);
  row->addWidget(
      mk_label(sum, QStringLiteral("기록"), {.fg = C.muted, .bg = C.surface, .font = text_font(8)}));
  count_ = mk_label(sum, QStringLiteral("0건"), {.fg = C.text, .bg = C.surface, .font = mono_font(11, true)});
  count_->setObjectName("journal_count");
  row->addWidget(count_);
  row->addSpacing(20);
  row->addWidget(
      mk_label(sum, QStringLiteral("실현손익 합계"), {.fg = C.muted, .bg = C.surface, .font = text_font(8)}));
  total_ = mk_label(sum, qs(journal_money(0, currency_, true)),
                    {.fg = C.green, .bg = C.surface, .font = mono_font(13, true)});
  total_->setObjectName("journal_total");
  row->addWidget(total_);
  row->addStretch(1);
  limit_note_ = mk_label(sum, {}, {.fg = C.dim, .bg = C.surface, .font = F.xs});
  limit_note_->setObjectName("journal_limit_note");
  limit_note_->hide();
  row->addWidget(limit_note_);
  col->addWidget(sum);
}

void JournalDialog::load() {
  std::vector<JournalEntry> entries;
  // A failed read shows an empty journal instead of stopping the dialog from opening.
  try {
    DB db;
    entries = db.list_journal(code_);
  } catch (...) {
    entries.clear();
  }
  model_->set_entries(std::move(entries));
  display();
  // The statistics are rebuilt only while their tab is in view. When it is hidden the work can
  // wait, since show_tab() rebuilds them on each visit.
  if (tabs_->currentIndex() == 1) rebuild_stats();
}

void JournalDialog::display() {
  double total = 0;
  int count = 0;
  std::vector<std::string> cells;
  const int sc = sort_column_;
  // Walks the proxy's rows, so the count and the sum cover only what the filter lets through.
  // Profits come from the entries behind the rows, not from the cells, so no rounding for display
  // enters the sum.
  for (int r = 0; r < proxy_->rowCount(); ++r) {
    const QModelIndex src = proxy_->mapToSource(proxy_->index(r, 0));
    total += model_->entries()[static_cast<std::size_t>(src.row())].profit;
    ++count;
    if (sc >= 0) cells.push_back(proxy_->index(r, sc).data().toString().toStdString());
  }
  if (sc >= 0) {
    // One cell that does not read as a number turns the whole column to text order, as mixing the
    // two kinds could give an inconsistent order.
    const bool numeric = std::all_of(cells.begin(), cells.end(),
                                     [](const std::string& c) { return journal_sort_number(c).has_value(); });
    // The flag goes in before sort(), because lessThan() reads it while the sort runs.
    proxy_->set_numeric(numeric);
    proxy_->sort(sc, sort_ascending_[sc] ? Qt::AscendingOrder : Qt::DescendingOrder);
  }
  count_->setText(QString::number(count) + QStringLiteral("건"));
  total_->setText(qs(journal_money(total, currency_, total >= 0)));
  // A sum of zero is coloured like a gain.
  set_label_colors(total_, total >= 0 ? C.green.q() : C.red.q());

  // The list holds the newest 200; say so when there are more.
  const std::size_t loaded = model_->entries().size();
  // Hidden first, so a note from an earlier load does not outlive a deletion that brought the list
  // under the limit.
  limit_note_->hide();
  // A list shorter than 200 is already complete, so the second and larger read is made only when
  // there may be more.
  if (loaded >= 200) {
    std::size_t all = loaded;
    try {
      DB db;
      all = db.list_journal(code_, -1).size();
    } catch (...) {
    }
    if (all > loaded) {
      limit_note_->setText(
          QStringLiteral("최근 %1건 표시 (전체 %2건, 통계는 전체 기준)").arg(loaded).arg(all));
      limit_note_->show();
    }
  }
}

void JournalDialog::choose_action(const QString& action) {
  action_ = action;
  // Every button is restyled, which also puts out the one lit before. The button's text serves as
  // the key.
  for (QPushButton* b : action_btns_) style_btn(b, action_look(b->text(), b->text() == action_));
}

void JournalDialog::set_filter(const QString& filter) {
  proxy_->set_action_filter(filter);
  for (QPushButton* b : filter_btns_) style_btn(b, filter_look(b->text() == filter));
  display();
}

void JournalDialog::sort_by(int column) {
  // find() is used because operator[] would add the column as false and hide that this is its
  // first click. The direction is kept for each column: price clicked twice is ascending, and
  // after a visit to another column the next click on price makes it descending again.
  auto it = sort_ascending_.find(column);
  // A column's first sort is descending; each further click turns it round.
  sort_ascending_[column] = it == sort_ascending_.end() ? false : !it->second;
  sort_column_ = column;
  table_->horizontalHeader()->setSortIndicatorShown(true);
  table_->horizontalHeader()->setSortIndicator(
      column, sort_ascending_[column] ? Qt::AscendingOrder : Qt::DescendingOrder);
  display();
}

void JournalDialog::save_entry() {
  const std::string ts = trim(date_->text().toStdString());
  const std::string memo = trim(memo_->toPlainText().toStdString());
  auto nums = read_journal_numbers(price_->text().toStdString(), qty_->text().toStdString(),
                                   profit_->text().toStdString());
  // The checks come before the database is touched, and a refusal returns with the fields as they
  // were, so the user can correct the input and try again.
  if (!nums) {
    prompts_->warning(QStringLiteral("입력 오류"), QStringLiteral("가격·수량·손익은 숫자로 입력하세요."));
    return;
  }
  if (ts.empty()) {
    prompts_->warning(QStringLiteral("입력 오류"), QStringLiteral("날짜·시각을 입력하세요."));
    return;
  }
  // The percentage is worked out once from the typed numbers and stored with the entry.
  const double pct = journal_profit_pct(nums->price, nums->qty, nums->profit);
  try {
    DB db;
    db.add_journal(ts, code_, name_, market_, action_.toStdString(), nums->price, nums->qty, memo, "",
                   nums->profit, pct);
  } catch (const std::exception& e) {
    prompts_->error(QStringLiteral("저장 오류"), QString::fromUtf8(e.what()));
    return;
  }
  // Reached only after a successful write. The time is renewed and the profit and memo are
  // cleared, while the price, quantity and action stay for a further entry of the same kind.
  date_->setText(now_text());
  profit_->setText(QStringLiteral("0"));
  memo_->clear();
  load();
}

void JournalDialog::delete_selected() {
  const QModelIndexList sel = table_->selectionModel()->selectedRows();
  if (sel.isEmpty()) {
    prompts_->info(QStringLiteral("선택 없음"), QStringLiteral("삭제할 항목을 선택하세요."));
    return;
  }
  // The id is taken before the question is asked, so the deletion concerns the entry that was
  // selected at that moment. The proxy passes the role on to the model.
  const qlonglong id = sel.first().data(JournalModel::IdRole).toLongLong();
  if (!prompts_->ask_yes_no(QStringLiteral("삭제 확인"), QStringLiteral("선택한 기록을 삭제하시겠습니까?")))
    return;
  try {
    DB db;
    db.delete_journal(id);
  } catch (const std::exception& e) {
    prompts_->error(QStringLiteral("삭제 오류"), QString::fromUtf8(e.what()));
    return;
  }
  load();
}

void JournalDialog::show_entry(const QModelIndex& proxy_index) {
  if (!proxy_index.isValid()) return;
  const qlonglong id = proxy_index.data(JournalModel::IdRole).toLongLong();
  const auto& entries = model_->entries();
  // The clicked row is a row of the sorted and filtered view and cannot index entries() directly,
  // so the entry is looked up by its id.
  auto it = std::find_if(entries.begin(), entries.end(), [id](const JournalEntry& e) { return e.id == id; });
  if (it == entries.end()) return;
  // The new window copies what it needs into its widgets while it is built, so a later load() may
  // replace the entries without harm to it.
  auto* dlg = new JournalEntryDialog(this, *it);
  // detail_ is a QPointer and becomes null once the window has been closed and has deleted itself.
  // show() returns at once, without waiting for that.
  detail_ = dlg;
  dlg->show();
}

void JournalDialog::show_tab(int index) {
  for (int i = 0; i < 2; ++i) style_btn(tab_btns_[static_cast<std::size_t>(i)], tab_look(i == index));
  tabs_->setCurrentIndex(index);
  if (index == 1) rebuild_stats();
}

void JournalDialog::rebuild_stats() {
  // Over every entry of the code, not only the newest 200 of the list.
  std::vector<JournalEntry> all;
  try {
    DB db;
    all = db.list_journal(code_, -1);
  } catch (...) {
    // If the full read fails, the figures are taken from the entries already in the list, which
    // may be only the newest part.
    all = model_->entries();
  }
  stats_ = journal_stats(all);
  // Deleting the page also deletes the charts on it, so their pointers are cleared right after and
  // stay null when there are no entries. The first call deletes a null pointer, which does
  // nothing. An immediate delete works because the page holds no button that could have started
  // this call.
  delete stats_page_;
  monthly_ = nullptr;
  action_bars_ = nullptr;
  stats_page_ = mk_frame(stats_host_, C.bg);
  stats_page_->setObjectName("journal_stats_page");
  stats_host_->layout()->addWidget(stats_page_);
  auto* col = new QVBoxLayout(stats_page_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);

  if (all.empty()) {
    QLabel* none =
        mk_label(stats_page_, QStringLiteral("기록이 없습니다. 먼저 매매 기록을 추가하세요."),
                 {.fg = C.muted, .bg = C.bg, .font = text_font(11), .align = Qt::AlignCenter, .wrap = true});
    none->setObjectName("journal_stats_empty");
    col->addWidget(none, 1);
    return;
  }

  auto* cards = new QHBoxLayout();
  cards->setSpacing(6);
  const auto texts = journal_cards(stats_, currency_);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Card c = mk_card(stats_page_, C.card, 8, 8);
    c.frame->setObjectName(QString("journal_card_%1").arg(i));
    c.layout->setSpacing(2);
    c.layout->addWidget(
        mk_label(c.frame, qs(texts[i].title), {.fg = C.muted, .bg = C.card, .font = F.xs, .wrap = true}));
    QLabel* v = mk_label(c.frame, qs(texts[i].value),
                         {.fg = tone_colour(texts[i].tone), .bg = C.card, .font = mono_font(14, true)});
    v->setObjectName(QString("journal_card_value_%1").arg(i));
    c.layout->addWidget(v);
    if (!texts[i].sub.empty()) {
      QLabel* s = mk_label(c.frame, qs(texts[i].sub),
                           {.fg = C.dim, .bg = C.card, .font = text_font(8), .wrap = true});
      s->setObjectName(QString("journal_card_sub_%1").arg(i));
      c.layout->addWidget(s);
    } else {
      // A card without a sub line gets a small space where that line would be.
      c.layout->addSpacing(10);
    }
    c.layout->addStretch(1);
    cards->addWidget(c.frame, 1);
  }
  col->addLayout(cards);

  auto* lower = new QHBoxLayout();
  lower->setSpacing(8);
  auto* left = new QVBoxLayout();
  left->setSpacing(2);
  auto* left_box = new QWidget(stats_page_);
  left_box->setLayout(left);
  left->setContentsMargins(0, 0, 0, 0);
  left->addWidget(caption(left_box, QStringLiteral("액션 분포"), C.bg));
  action_bars_ = new ActionBarsChart(left_box);
  // Four lines of the name font plus 24 px, but at least 100. A font height of 14 gives 80 and so
  // 100 is used; a height of 22 gives 112.
  action_bars_->setFixedHeight(std::max(100, QFontMetrics(text_font(8).font()).height() * 4 + 24));
  action_bars_->set_bars(journal_action_bars(stats_));
  left->addWidget(action_bars_);
  left->addSpacing(6);
  left->addWidget(caption(left_box, QStringLiteral("거래 요약"), C.bg));
  Card summary = mk_card(left_box, C.card, 12, 8);
  summary.frame->setObjectName("journal_trade_summary");
  summary.layout->setSpacing(3);
  // Adds one row with the label at the left and the value at the right. The labels share a minimum
  // width of 12 characters, and the object name lets a value be found from outside.
  auto line = [&](const QString& label, const QString& value, QColor colour, const char* name) {
    auto* r = new QHBoxLayout();
    QLabel* l = mk_label(summary.frame, label, {.fg = C.muted, .bg = C.card, .font = text_font(8)});
    l->setMinimumWidth(chars_width(text_font(8), 12));
    r->addWidget(l);
    r->addStretch(1);
    QLabel* v = mk_label(
        summary.frame, value,
        {.fg = colour, .bg = C.card, .font = mono_font(9, true), .align = Qt::AlignRight | Qt::AlignVCenter});
    v->setObjectName(name);
    r->addWidget(v);
    summary.layout->addLayout(r);
  };
  line(QStringLiteral("총 매수금액"), qs(journal_money(stats_.buy_amount, currency_, false)), C.text,
       "journal_sum_buy");
  line(QStringLiteral("총 매도금액"), qs(journal_money(stats_.sell_amount, currency_, false)), C.text,
       "journal_sum_sell");
  line(QStringLiteral("최근 기록"), qs(stats_.newest_day), C.text, "journal_sum_newest");
  line(QStringLiteral("첫 기록"), qs(stats_.oldest_day), C.text, "journal_sum_oldest");
  // worst_month is read under the same test, so journal_stats() has to set the two together. With
  // a single month on record both rows may show the same one.
  if (stats_.best_month) {
    const auto& b = *stats_.best_month;
    line(QStringLiteral("최고 월"), qs(b.month + "  " + journal_money(b.profit, currency_, b.profit >= 0)),
         C.green, "journal_sum_best");
    const auto& w = *stats_.worst_month;
    line(QStringLiteral("최악 월"), qs(w.month + "  " + journal_money(w.profit, currency_, false)), C.red,
         "journal_sum_worst");
  }
  left->addWidget(summary.frame);
  left->addStretch(1);
  // 280 px, or what larger fonts need.
  left_box->setFixedWidth(std::max(280, left_box->minimumSizeHint().width()));
  lower->addWidget(left_box);

  auto* right = new QVBoxLayout();
  right->setSpacing(2);
  right->addWidget(
      caption(stats_page_,
              QStringLiteral("월별 실현손익 (%1)").arg(QString::fromUtf8(currency_unit(currency_))), C.bg));
  monthly_ = new MonthlyChart(stats_page_);
  // The months come from stats_, which was worked out from the full read above, so the chart, the
  // cards and the summary agree with one another.
  monthly_->set_months(stats_.monthly, currency_);
  right->addWidget(monthly_, 1);
  lower->addLayout(right, 1);
  col->addLayout(lower, 1);
}

}  // namespace qv

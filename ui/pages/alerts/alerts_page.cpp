/*
 * Runs the alert history page: statistics on the left, and a table with filters, search and a
 * detail box on the right. Entries enter the model through load() or add_entry(), and the proxy
 * filters and sorts the model's rows for the table. No model signal is connected to the count, the
 * empty note or the bars, so code that changes the entries calls apply() and statistics()
 * afterwards. The statistics read the whole model and ignore the filter, while the count follows
 * the proxy. Row numbers in the table belong to the proxy and must be mapped to the source before
 * an entry is looked up.
 */
#include "ui/pages/alerts/alerts_page.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/storage/config.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/prompts.h"
#include "ui/kit/widgets.h"
#include "ui/shell/app.h"

namespace qv {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// A failed theme lookup falls back to the muted colour, so an odd level or type in the history
// cannot stop a row from being drawn.
QColor colour_of(std::string_view key) {
  try {
    return C[key];
  } catch (...) {
    return C.muted;
  }
}

// The freshly loaded configuration, or none (defaults) when it cannot be read.
std::optional<Config> fresh_config() {
  // Callers turn the empty result into a null Config pointer for load_history() and
  // save_history().
  try {
    return load_config();
  } catch (...) {
    return std::nullopt;
  }
}

// The same entry of the history: its delivery log may have been written later.
bool same_entry(const AlertEvent& a, const AlertEvent& b) {
  // Two alerts that agree in these five fields count as one entry, whatever else differs.
  return a.ts == b.ts && a.type == b.type && a.code == b.code && a.name == b.name && a.message == b.message;
}

}  // namespace

// A tool tip that shows its text literally: Qt takes a tip that looks like markup as rich text.
QString plain_tooltip(const QString& text) {
  // The paragraph tag makes Qt read the tip as rich text on purpose, and escaping then makes its
  // content literal: "a<b" is stored as "a&lt;b" and shown as "a<b". The pre-wrap style keeps line
  // breaks, which rich text would otherwise fold into spaces.
  return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

namespace {

// Monday comes first. The index is shared with days_ and the weekday counts of the statistics, and
// 5 and 6, the weekend, are drawn in red.
const char* const kWeekdays[7] = {"월", "화", "수", "목", "금", "토", "일"};

}  // namespace

// A track with a bar in it, horizontal (from the left) or vertical (from the bottom); the bar's
// length is the count's share of the largest count, at least `minimum` pixels.
class BarTrack : public QWidget {
 public:
  // The thickness is the widget's fixed height in both orientations. For a vertical track it is
  // therefore the greatest length of the bar, while the width comes from the layout.
  BarTrack(QWidget* parent, bool vertical, int thickness) : QWidget(parent), vertical_(vertical) {
    setFixedHeight(thickness);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // The largest count is raised to at least 1, so that the share has a usable divisor when there
  // are no alerts. The number is also the accessible name, because the bar is painted without
  // text.
  void set(int count, int largest, QColor colour, int minimum) {
    count_ = count;
    largest_ = std::max(1, largest);
    colour_ = colour;
    minimum_ = minimum;
    setAccessibleName(QString::number(count));
    update();
  }
  int bar_length() const {
    const int full = vertical_ ? height() : width();
    // The qualified name reaches the free function, which this member would otherwise hide. The
    // cap matters when the minimum exceeds the track: a minimum of 4 in a track 3 px wide must
    // give 3.
    return std::min(full, qv::bar_length(count_, largest_, full, minimum_));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), C.border.q());
    const int len = bar_length();
    // Qt's y axis runs downwards, so a vertical bar starts at height minus length: at height 36
    // and length 10 it fills from y = 26 to the bottom.
    if (vertical_)
      p.fillRect(QRect(0, height() - len, width(), len), colour_);
    else
      p.fillRect(QRect(0, 0, len, height()), colour_);
  }

 private:
  bool vertical_;
  int count_ = 0, largest_ = 1, minimum_ = 0;
  QColor colour_ = C.blue;
};

// ---- model ----

AlertHistoryModel::Cells AlertHistoryModel::cells_of(const AlertEvent& e) {
  // The cell texts are worked out once per entry, so that painting and sorting read finished
  // strings instead of formatting the entry on each call.
  Cells c;
  c.text[kTs] = e.ts;
  c.text[kType] = alert_type_cell(e.type);
  c.text[kName] = e.name;
  c.text[kCode] = e.code;
  c.text[kSummary] = summary_line(e.message);
  return c;
}

int AlertHistoryModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is a cell, and cells have no child rows.
  return parent.isValid() ? 0 : static_cast<int>(all_.size());
}

int AlertHistoryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant AlertHistoryModel::data(const QModelIndex& index, int role) const {
  // cells_ has one element for each entry in all_, at the same position, so this one check of the
  // row covers both vectors.
  if (!index.isValid() || index.row() >= static_cast<int>(all_.size())) return {};
  const size_t r = static_cast<size_t>(index.row());
  const int col = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return q(cells_[r].text[static_cast<size_t>(col)]);
    case SortRole:
      // The raw UTF-8 bytes go to lessThan(), which compares them without decoding.
      return QByteArray::fromStdString(cells_[r].text[static_cast<size_t>(col)]);
    case EntryRole:
      return index.row();
    case Qt::ToolTipRole:
      // Long names and summaries are cut short in their cells.
      if (col == kName || col == kSummary) return plain_tooltip(q(cells_[r].text[static_cast<size_t>(col)]));
      return {};
    case Qt::ForegroundRole:
      // An entry stored without a level is coloured as INFO.
      return colour_of(alert_level_colour(all_[r].level.empty() ? "INFO" : all_[r].level));
    case Qt::TextAlignmentRole:
      return (col == kTs || col == kCode) ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant AlertHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const heads[kColumns] = {"시간", "유형", "종목명", "코드", "내용"};
  return section >= 0 && section < kColumns ? QString::fromUtf8(heads[section]) : QVariant();
}

void AlertHistoryModel::reset(std::vector<AlertEvent> entries) {
  // Views discard their rows and selection on a reset, which is why load() notes the selection
  // beforehand. Both vectors must be complete before endResetModel(), when the views read again.
  beginResetModel();
  all_ = std::move(entries);
  cells_.clear();
  cells_.reserve(all_.size());
  for (const auto& e : all_) cells_.push_back(cells_of(e));
  endResetModel();
}

void AlertHistoryModel::add_front(const AlertEvent& e) {
  // The insertion at row 0 is announced before the data changes, so the proxy and the selection
  // can shift their rows by one. Both vectors get the new element at the front, or texts and
  // entries would no longer match.
  beginInsertRows({}, 0, 0);
  all_.insert(all_.begin(), e);
  cells_.insert(cells_.begin(), cells_of(e));
  endInsertRows();
}

// ---- proxy ----

void AlertFilterProxy::set_filter(const std::string& type, const std::string& search) {
  type_ = type;
  // The search text is normalised once here rather than for each row tested. Both criteria are
  // replaced together, so a caller that changes one passes the other as it stands.
  search_ = normalize_search(search);
  invalidateFilter();
}

bool AlertFilterProxy::filterAcceptsRow(int source_row, const QModelIndex&) const {
  // The cast is unchecked and relies on the page having set an AlertHistoryModel as the source.
  auto* m = static_cast<const AlertHistoryModel*>(sourceModel());
  return alert_matches(m->entry(source_row), type_, search_);
}

bool AlertFilterProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  // UTF-8 byte order is code-point order (QString compares UTF-16 units).
  return left.data(AlertHistoryModel::SortRole).toByteArray() <
         right.data(AlertHistoryModel::SortRole).toByteArray();
}

// ---- page ----

AlertsPage::AlertsPage(QWidget* parent, App* app) : Page(parent, app) {
  setObjectName("page_alerts");
  model_ = new AlertHistoryModel(this);
  proxy_ = new AlertFilterProxy(this);
  proxy_->setSourceModel(model_);
  proxy_->setSortRole(AlertHistoryModel::SortRole);
  // Inserted rows are filtered and sorted as they arrive, so add_entry() does not have to sort
  // again.
  proxy_->setDynamicSortFilter(true);
  // The order matters: build() gives the proxy to the table and reads its type filter for the
  // button colours, and load() uses the table and labels that build() makes.
  build();
  load();
}

void AlertsPage::build() {
  HeaderBar h = mk_header(body_, QStringLiteral("🔔  알림 히스토리 & 통계"), 16);
  title_ = h.title;
  struct B {
    const char* name;
    QString text;
    QColor bg, fg;
    // A pointer to the member function lets one loop create and connect the three buttons.
    void (AlertsPage::*act)();
  };
  for (const B& b :
       {B{"alerts_reload", QStringLiteral("🔄 새로고침"), C.border2, C.muted, &AlertsPage::load},
        B{"alerts_export", QStringLiteral("📥 CSV 내보내기"), C.border2, C.blue, &AlertsPage::export_csv},
        B{"alerts_clear", QStringLiteral("🗑  초기화"), C.danger_btn, Qt::white,
          &AlertsPage::clear_history}}) {
    // The pointer is copied because b refers to a list that is gone after the loop, while the
    // lambda runs later, on a click.
    auto act = b.act;
    QPushButton* btn =
        mk_btn(h.bar, b.text, [this, act] { (this->*act)(); }, {.bg = b.bg, .fg = b.fg, .font = F.sm});
    btn->setObjectName(b.name);
    h.right->addWidget(btn);
  }
  body_layout_->addWidget(h.bar);
  body_layout_->addWidget(mk_sep(body_));

  auto* cols = new QHBoxLayout();
  cols->setContentsMargins(10, 10, 10, 10);
  cols->setSpacing(4);
  cols->addWidget(build_left(body_));
  // The left column has a fixed width, so the stretch factor gives the remaining width to the
  // table side.
  cols->addWidget(build_right(body_), 1);
  body_layout_->addLayout(cols, 1);
}

QWidget* AlertsPage::build_left(QWidget* parent) {
  Scrolled s = scrolled_canvas(parent, C.bg);
  s.outer->setObjectName("alerts_stats");
  s.outer->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // 272 px at the smallest font; larger fonts need room for the bar labels.
  s.outer->setFixedWidth(272 + (font_scale() - 1) * 48);
  QWidget* in = s.inner;
  QVBoxLayout* col = s.layout;
  col->setSpacing(0);
  col->setContentsMargins(0, 0, 4, 0);

  // Adds a titled card to the column and returns its number label, which statistics() fills later.
  // Cards appear in the order of the calls.
  auto card = [&](const QString& title, QColor colour, QColor bg, const char* name) {
    QFrame* f = mk_frame(in, bg);
    auto* l = new QVBoxLayout(f);
    l->setContentsMargins(12, 8, 12, 8);
    l->setSpacing(2);
    l->addWidget(mk_label(f, title, {.fg = C.muted, .bg = bg, .font = F.xs}));
    QLabel* v = mk_label(f, QStringLiteral("0건"), {.fg = colour, .bg = bg, .font = mono_font(22, true)});
    v->setObjectName(name);
    l->addWidget(v);
    col->addWidget(f);
    col->addSpacing(5);
    return v;
  };
  total_ = card(QStringLiteral("총 알림"), C.blue, C.card, "alerts_total");
  urgent_ = card(QStringLiteral("긴급 (매도·손절)"), C.red, C.red_bg, "alerts_urgent");
  today_ = card(QStringLiteral("오늘 알림"), C.green, C.card, "alerts_today");

  col->addSpacing(3);
  QFrame* rf = mk_frame(in, C.card);
  auto* rl = new QVBoxLayout(rf);
  rl->setContentsMargins(12, 8, 12, 8);
  rl->setSpacing(2);
  rl->addWidget(mk_label(rf, QStringLiteral("기간"), {.fg = C.muted, .bg = C.card, .font = F.xs}));
  range_ = mk_label(rf, QStringLiteral("—"), {.fg = C.dim, .bg = C.card, .font = text_font(8)});
  range_->setObjectName("alerts_range");
  rl->addWidget(range_);
  col->addWidget(rf);

  auto heading = [&](const QString& text, int above) {
    col->addSpacing(above);
    QLabel* l = mk_label(in, text, {.fg = C.muted, .bg = C.bg, .font = F.xs});
    l->setContentsMargins(0, 0, 0, 4);
    col->addWidget(l);
  };
  // Creates a fixed set of hidden rows once. statistics() then fills, shows or hides them, so a
  // reload creates no widgets.
  auto bar_rows = [&](std::vector<BarRow>& rows, int n, const char* prefix, int label_chars, bool right_align,
                      int thickness, int count_chars) {
    for (int i = 0; i < n; ++i) {
      BarRow r;
      r.row = new QWidget(in);
      auto* l = new QHBoxLayout(r.row);
      l->setContentsMargins(0, 0, 0, 1);
      l->setSpacing(4);
      r.label = mk_label(r.row, {},
                         {.fg = right_align ? QColor(C.muted) : QColor(C.text),
                          .bg = C.bg,
                          .font = text_font(8),
                          .align = (right_align ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter});
      // The room is counted in digit widths, one more than the characters that statistics() lets
      // through: 10 against 9 for types, 16 against 15 for holdings.
      r.label->setFixedWidth(chars_width(text_font(8), label_chars) + 8);
      r.label->setObjectName(QString("%1_label_%2").arg(prefix).arg(i));
      r.track = new BarTrack(r.row, false, thickness);
      r.track->setObjectName(QString("%1_bar_%2").arg(prefix).arg(i));
      r.count = mk_label(r.row, {}, {.fg = C.muted, .bg = C.bg, .font = mono_font(8, right_align)});
      r.count->setFixedWidth(chars_width(mono_font(8, true), count_chars) + 4);
      r.count->setObjectName(QString("%1_count_%2").arg(prefix).arg(i));
      l->addWidget(r.label);
      l->addWidget(r.track, 1);
      l->addWidget(r.count);
      r.row->hide();
      col->addWidget(r.row);
      rows.push_back(r);
    }
  };
  heading(QStringLiteral("유형별 현황"), 10);
  // The number of rows made here limits what is shown: with 8 rows, a ninth type in the statistics
  // gets no bar.
  bar_rows(type_rows_, 8, "alerts_type", 10, true, 13, 4);
  heading(QStringLiteral("종목별 TOP 5"), 10);
  bar_rows(holding_rows_, 5, "alerts_hold", 16, false, 10, 3);
  heading(QStringLiteral("요일별 분포"), 10);

  auto* week = new QHBoxLayout();
  week->setSpacing(0);
  for (int d = 0; d < 7; ++d) {
    auto* cell = new QVBoxLayout();
    cell->setSpacing(2);
    const QColor c = d >= 5 ? QColor(C.red) : QColor(C.blue);
    DayCell& dc = days_[static_cast<size_t>(d)];
    // The 2 px on either side separate neighbouring bars, since the week layout itself has no
    // spacing.
    auto* pad = new QHBoxLayout();
    pad->setContentsMargins(2, 0, 2, 0);
    dc.track = new BarTrack(in, true, 36);
    dc.track->setObjectName(QString("alerts_wd_bar_%1").arg(d));
    pad->addWidget(dc.track);
    cell->addLayout(pad);
    dc.count = mk_label(in, QStringLiteral("-"),
                        {.fg = C.dim, .bg = C.bg, .font = mono_font(7), .align = Qt::AlignCenter});
    dc.count->setObjectName(QString("alerts_wd_count_%1").arg(d));
    dc.name = mk_label(in, QString::fromUtf8(kWeekdays[d]),
                       {.fg = c, .bg = C.bg, .font = text_font(8, true), .align = Qt::AlignCenter});
    dc.name->setObjectName(QString("alerts_wd_name_%1").arg(d));
    cell->addWidget(dc.count);
    cell->addWidget(dc.name);
    week->addLayout(cell, 1);
  }
  col->addLayout(week);
  // Takes up spare height, so the sections stay together at the top.
  col->addStretch(1);
  return s.outer;
}

QWidget* AlertsPage::build_right(QWidget* parent) {
  QFrame* right = mk_frame(parent, C.bg);
  auto* col = new QVBoxLayout(right);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  // Runs on across both rows, which keeps the object names of the buttons distinct.
  int index = 0;
  // Copying into vectors gives both rows the same type, so one loop can handle them whatever their
  // lengths.
  const std::vector<std::string_view> row_1(FILTER_ROW_1.begin(), FILTER_ROW_1.end());
  const std::vector<std::string_view> row_2(FILTER_ROW_2.begin(), FILTER_ROW_2.end());
  for (const auto* row_ptr : {&row_1, &row_2}) {
    const auto& row = *row_ptr;
    // A row wraps rather than squeeze its buttons when the window is narrow or the font large.
    auto* holder = new QWidget(right);
    auto* line = new FlowLayout(holder, 2, 2);
    for (std::string_view type : row) {
      const QString t = q(type);
      QPushButton* b =
          mk_btn(holder, t, [this, t] { set_type_filter(t); }, {.font = text_font(7), .padx = 5, .pady = 3});
      b->setObjectName(QString("alerts_filter_%1").arg(index++));
      // style_filters() compares this property with the proxy's filter to find the active button.
      b->setProperty("qvFilter", t);
      filters_.push_back(b);
      line->addWidget(b);
    }
    col->addWidget(holder);
    col->addSpacing(2);
  }
  col->addSpacing(3);
  // Marks the initial filter before anything has been clicked.
  style_filters();

  search_ = mk_entry(right);
  search_->setObjectName("alerts_search");
  search_->setAccessibleName(QStringLiteral("종목명·코드·내용 검색"));
  search_->setClearButtonEnabled(true);
  // Typing, the clear button and setText() in code all arrive through this signal.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) { set_search(t); });
  col->addWidget(search_);
  auto* under = new QHBoxLayout();
  under->setContentsMargins(0, 2, 0, 4);
  under->addWidget(
      mk_label(right, QStringLiteral("🔍 종목명·코드·내용 검색"), {.fg = C.dim, .bg = C.bg, .font = F.xs}));
  under->addStretch(1);
  count_ = mk_label(right, QStringLiteral("0건 표시"),
                    {.fg = C.muted, .bg = C.bg, .font = F.xs, .align = Qt::AlignRight | Qt::AlignVCenter});
  count_->setObjectName("alerts_count");
  under->addWidget(count_);
  col->addLayout(under);

  table_ = new QTableView(right);
  table_->setObjectName("alerts_table");
  table_->setModel(proxy_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->verticalHeader()->hide();
  table_->setFont(text_font(9));
  // Rows are at least 26 px high and grow with the font: a font height of 20 px gives 28 px.
  const int row_h = std::max(26, QFontMetrics(text_font(9).font()).height() + 8);
  table_->verticalHeader()->setDefaultSectionSize(row_h);
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  QHeaderView* head = table_->horizontalHeader();
  head->setFont(text_font(9, true));
  head->setHighlightSections(false);
  // Clicks go to sort_by() instead of the table's built-in sorting, so that next_history_sort()
  // decides what the next click does.
  head->setSectionsClickable(true);
  head->setSortIndicatorShown(false);
  head->setDefaultAlignment(Qt::AlignCenter);
  // The design widths at the smallest font; larger fonts widen the columns to their longest text.
  const QFontMetrics fm(text_font(9).font());
  const int pad = 22;
  // In column order: time, type, name, code. If the sample time measures 120 px, the first column
  // becomes max(130, 120 + 22) = 142 px.
  const int widths[] = {
      std::max(130, fm.horizontalAdvance(QStringLiteral("2026-01-12 10:15:00")) + pad),
      std::max(110, fm.horizontalAdvance(QStringLiteral("⚠️ 트레일근접경고")) + pad),
      std::max(100, fm.horizontalAdvance(QStringLiteral("SK하이닉스")) + pad),
      std::max(70, fm.horizontalAdvance(QStringLiteral("005930")) + pad)};
  for (int c = 0; c < 4; ++c) table_->setColumnWidth(c, widths[c]);
  head->setMinimumSectionSize(40);
  // 내용 takes the rest of the width, but never less than a readable width: a narrow window or a
  // large font scrolls the table sideways instead of squeezing it to a sliver.
  head->setStretchLastSection(false);
  // This is the lower limit that fit_summary_column() applies on each later resize, so it must be
  // set before that can run.
  summary_min_ = std::max(200, chars_width(text_font(9), 30));
  table_->setColumnWidth(AlertHistoryModel::kSummary, summary_min_);
  table_->setStyleSheet(
      QString("QTableView#alerts_table { background: %1; color: %2; border: none; outline: 0; %5 }"
              "QTableView#alerts_table::item { border: none; padding: 0 6px; }"
              "QTableView#alerts_table::item:selected { background: %3; color: %2; }"
              "QTableView#alerts_table QHeaderView::section { background: %4; color: %6; border: none;"
              " padding: 5px 6px; %7 }")
          .arg(C.card.css(), C.text.css(), C.card2.css(), C.surface.css(), text_font(9).css(), C.muted.css(),
               text_font(9, true).css()));
  connect(head, &QHeaderView::sectionClicked, this, [this](int c) { sort_by(c); });
  // The summary column is skipped because fit_summary_column() resizes it, and reacting to that
  // would call the function from its own signal.
  connect(head, &QHeaderView::sectionResized, this, [this](int c, int, int) {
    if (c != AlertHistoryModel::kSummary) fit_summary_column();
  });
  // Must come after setModel(), which gives the table a new selection model. A connection to the
  // earlier one would not report selections.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { show_detail(); });
  col->addWidget(table_, 1);

  // The note is a child of the viewport and in no layout, so eventFilter() and update_empty_note()
  // set its position by hand.
  empty_ = mk_label(table_->viewport(), {},
                    {.fg = C.muted, .bg = C.card, .font = F.sm, .align = Qt::AlignCenter, .wrap = true});
  empty_->setObjectName("alerts_empty");
  // Lets clicks and the wheel reach the table beneath the note.
  empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Installed once empty_ exists, because the handler moves that label on every resize of the
  // viewport.
  table_->viewport()->installEventFilter(this);

  col->addSpacing(5);
  QFrame* box = mk_frame(right, C.surface);
  auto* bl = new QVBoxLayout(box);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(0);
  bl->addWidget(mk_sep(box, Qt::Horizontal, C.border));
  detail_ = new QPlainTextEdit(box);
  detail_->setObjectName("alerts_detail");
  detail_->setAccessibleName(QStringLiteral("알림 내용"));
  detail_->setReadOnly(true);
  detail_->setFont(mono_font(9));
  detail_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  detail_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  detail_->setFrameShape(QFrame::NoFrame);
  detail_->setStyleSheet(
      QString("QPlainTextEdit { %1 border: none; padding: 8px 12px; }").arg(css_colors(C.text, C.surface)));
  // The starting height is four lines plus 24 px, so 84 px at a line spacing of 15. fit_detail()
  // replaces it when an alert is shown.
  detail_->setFixedHeight(QFontMetrics(mono_font(9).font()).lineSpacing() * 4 + 24);
  detail_->setPlaceholderText(QStringLiteral("표에서 알림을 선택하면 전체 내용이 여기에 표시됩니다."));
  bl->addWidget(detail_);
  detail_->viewport()->installEventFilter(this);
  col->addWidget(box);
  return right;
}

bool AlertsPage::eventFilter(QObject* watched, QEvent* ev) {
  // The note keeps 20 px clear on each side: a viewport of 600 by 300 gives it 560 by 260. The new
  // width also changes what is left for the summary column.
  if (table_ && watched == table_->viewport() && ev->type() == QEvent::Resize) {
    empty_->setGeometry(table_->viewport()->rect().adjusted(20, 20, -20, -20));
    fit_summary_column();
  }
  // A new width wraps the text anew.
  if (detail_ && watched == detail_->viewport() && ev->type() == QEvent::Resize &&
      static_cast<QResizeEvent*>(ev)->size().width() != static_cast<QResizeEvent*>(ev)->oldSize().width())
    QTimer::singleShot(0, this, [this] { fit_detail(); });
  // The resize events are just observed here, and the base class decides whether they are passed
  // on.
  return Page::eventFilter(watched, ev);
}

void AlertsPage::fit_summary_column() {
  int others = 0;
  for (int c = 0; c < AlertHistoryModel::kSummary; ++c) others += table_->columnWidth(c);
  // With other columns of 410 px in total, a viewport of 900 px leaves 490 px for the summary. A
  // viewport of 500 px would leave 90, so the minimum applies and the table scrolls sideways.
  const int want = std::max(summary_min_, table_->viewport()->width() - others);
  if (table_->columnWidth(AlertHistoryModel::kSummary) != want)
    table_->setColumnWidth(AlertHistoryModel::kSummary, want);
}

void AlertsPage::style_filters() {
  for (QPushButton* b : filters_) {
    // The active state is read from the proxy and not kept in the buttons, so this has to run
    // after the filter has changed.
    const bool active = b->property("qvFilter").toString().toStdString() == proxy_->type_filter();
    style_btn(b, {.bg = active ? QColor(C.card2) : QColor(C.border2),
                  .fg = active ? QColor(C.text) : QColor(C.muted),
                  .font = text_font(7),
                  .padx = 5,
                  .pady = 3});
    // Tells screen readers which filter is selected, which is otherwise shown by colour alone.
    b->setAccessibleDescription(active ? QStringLiteral("선택됨") : QString());
  }
}

void AlertsPage::load() {
  std::optional<Config> cfg = fresh_config();
  std::vector<AlertEvent> entries;
  try {
    entries = load_history(500, cfg ? &*cfg : nullptr);
  } catch (...) {
    // Storage failures show as fewer or no entries.
  }
  // A reload keeps the selected entry and the scroll position where they still exist.
  std::optional<AlertEvent> selected;
  // The entry itself is copied, because model indexes do not survive the reset below. The selected
  // row is a proxy row and is mapped to the source first.
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  if (!rows.isEmpty()) selected = model_->entry(proxy_->mapToSource(rows.front()).row());
  const int scroll = table_->verticalScrollBar()->value();

  model_->reset(std::move(entries));
  // show_detail() leaves the text alone when nothing is selected, so the old text has to be
  // removed here.
  detail_->clear();
  apply();
  statistics();

  if (selected) {
    const auto& all = model_->entries();
    for (size_t i = 0; i < all.size(); ++i) {
      if (same_entry(all[i], *selected)) {
        // The index is invalid when the current filter hides the entry, and then nothing is
        // selected. Otherwise selecting the row runs show_detail(), which shows the entry as just
        // read, with a delivery log written since.
        const QModelIndex at = proxy_->mapFromSource(model_->index(static_cast<int>(i), 0));
        if (at.isValid()) table_->selectRow(at.row());
        break;
      }
    }
  }
  // Comes last because selecting a row can scroll the table. The scroll bar limits the value to
  // its range if the list has become shorter.
  table_->verticalScrollBar()->setValue(scroll);
}

void AlertsPage::add_entry(const AlertEvent& entry) {
  // A page built for this alert has just read it from the stored history.
  const auto& all = model_->entries();
  // The comparison is with the front entry, the place where add_front() would put this one.
  if (!all.empty() && same_entry(all.front(), entry)) return;
  // The proxy decides whether and where the new row appears. An alert that the filter hides still
  // counts in the statistics.
  model_->add_front(entry);
  apply();
  statistics();
}

void AlertsPage::set_type_filter(const QString& type) {
  // The search text goes along unchanged, because set_filter() replaces both criteria.
  proxy_->set_filter(type.toStdString(), search_->text().toStdString());
  style_filters();
  apply();
}

void AlertsPage::set_search(const QString& text) {
  // setText() emits textChanged at once, which runs this method again with equal texts. The test
  // ends the recursion there, and the outer call then sets the same filter once more.
  if (search_->text() != text) search_->setText(text);  // comes back through textChanged
  proxy_->set_filter(proxy_->type_filter(), text.toStdString());
  apply();
}

void AlertsPage::apply() {
  // Counts the proxy's rows, so the filter or the model must have been changed before this call.
  count_->setText(q(shown_count_text(static_cast<size_t>(proxy_->rowCount()))));
  update_empty_note();
}

void AlertsPage::update_empty_note() {
  // An empty history also leaves the proxy with no rows, so it has to be tested first to get its
  // own message.
  if (model_->rowCount() == 0)
    empty_->setText(
        QStringLiteral("아직 기록된 알림이 없습니다.\n모니터링이 알림을 보내면 여기에 차례로 쌓입니다."));
  else if (proxy_->rowCount() == 0)
    empty_->setText(
        QStringLiteral("조건에 맞는 알림이 없습니다.\n다른 필터를 고르거나 검색어를 지워 보세요."));
  empty_->setVisible(proxy_->rowCount() == 0);
  // Placed here as well, since the note may become visible without a resize of the viewport.
  empty_->setGeometry(table_->viewport()->rect().adjusted(20, 20, -20, -20));
}

std::vector<AlertEvent> AlertsPage::shown_entries() const {
  std::vector<AlertEvent> out;
  // Reads the model's entries directly instead of the proxy's rows, so the sort order chosen in
  // the table does not affect the result.
  for (size_t i : filter_alerts(model_->entries(), proxy_->type_filter(), proxy_->search()))
    out.push_back(model_->entries()[i]);
  return out;
}

void AlertsPage::sort_by(int column) {
  // Equal cells keep the history's order; the proxy keeps sorting reloads and new entries the same way.
  sort_ = next_history_sort(sort_, column);
  const Qt::SortOrder order = sort_.descending ? Qt::DescendingOrder : Qt::AscendingOrder;
  // A column of -1 returns the proxy to the model's own order, and the sort arrow is hidden for it
  // below.
  proxy_->sort(sort_.column, order);
  QHeaderView* head = table_->horizontalHeader();
  head->setSortIndicatorShown(sort_.column >= 0);
  head->setSortIndicator(sort_.column, order);
}

void AlertsPage::show_detail() {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  // When the filter hides the selected row, its text stays in the box until another alert is
  // chosen or the list is reloaded or cleared.
  if (rows.isEmpty()) return;
  const QModelIndex src = proxy_->mapToSource(rows.front());
  if (!src.isValid()) return;
  const AlertEvent& e = model_->entry(src.row());
  detail_->setPlainText(q(detail_text(e)));
  fit_detail();
}

void AlertsPage::fit_detail() {
  // The box grows with a delivery log; the chosen row stays in sight above it. Lines are measured as
  // laid out: emoji lines stand taller than the font's line spacing, long ones wrap.
  const int lines = detail_lines(detail_->toPlainText().toStdString());
  QTextDocument* doc = detail_->document();
  double px = 0;
  int n = 0;
  for (QTextBlock b = doc->begin(); b.isValid() && n < lines; b = b.next(), ++n)
    px += doc->documentLayout()->blockBoundingRect(b).height();
  // Lines the text does not fill are added at the font's normal spacing. With 4 lines wanted, one
  // block of 17 px and a spacing of 15, the sum is 17 + 45 = 62 px. Blocks beyond the wanted
  // number are not measured and are reached by scrolling.
  px += (lines - n) * QFontMetrics(mono_font(9).font()).lineSpacing();
  // The 16 px are the style sheet's padding of 8 px at the top and bottom.
  const int h = static_cast<int>(std::ceil(px + 2 * doc->documentMargin())) + 16;
  // A new height resizes the viewport too, but eventFilter() reacts to changes of width, so this
  // does not keep calling itself.
  if (detail_->height() != h) {
    detail_->setFixedHeight(h);
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    // Scrolling waits until the layout has given the table its new height. The persistent index
    // follows the row if others are inserted meanwhile and turns invalid if it goes away.
    if (!rows.isEmpty())
      QTimer::singleShot(0, table_, [this, row = QPersistentModelIndex(rows.front())] {
        if (row.isValid()) table_->scrollTo(row);
      });
  }
}

void AlertsPage::statistics() {
  // The date is taken at the time of the call, so after midnight the number for today stays as it
  // is until the next reload, new alert or clearing.
  const HistoryStats s = history_stats(model_->entries(), format_date(local_now()));
  total_->setText(q(count_text(s.total)));
  urgent_->setText(q(count_text(s.urgent)));
  today_->setText(q(count_text(s.today)));
  if (s.range) range_->setText(q(*s.range));

  auto fill = [](std::vector<BarRow>& rows, const std::vector<CountBar>& bars, size_t label_chars,
                 bool by_type) {
    // Takes the first bar as the longest, which relies on the statistics listing the largest count
    // first.
    const int largest = bars.empty() ? 1 : bars.front().count;
    for (size_t i = 0; i < rows.size(); ++i) {
      BarRow& r = rows[i];
      if (i >= bars.size()) {
        r.row->hide();
        continue;
      }
      const CountBar& b = bars[i];
      const QColor c = by_type ? colour_of(alert_type_style(b.label).colour) : QColor(C.blue);
      // The label is cut to fit its column, so the tool tip carries the full name.
      r.label->setText(q(_cut_chars(b.label, label_chars)));
      r.label->setToolTip(plain_tooltip(q(b.label)));
      // With a largest count of 20, a count of 5 fills 25 px of a track 100 px wide. The minimum
      // of 4 px keeps small counts visible.
      r.track->set(b.count, largest, c, 4);
      r.track->setAccessibleDescription(q(b.label));
      r.count->setText(QString::number(b.count));
      // Counts of types take the colour of their type, and counts of holdings keep the muted
      // colour from build_left().
      if (by_type) set_label_colors(r.count, c);
      r.row->show();
    }
  };
  fill(type_rows_, s.types, 9, true);
  fill(holding_rows_, s.holdings, 15, false);

  // Weekdays stand in calendar order, so the largest has to be searched for. The lower limit of 1
  // covers a week without alerts.
  const int largest = std::max(1, *std::max_element(s.weekdays.begin(), s.weekdays.end()));
  for (size_t d = 0; d < 7; ++d) {
    const int n = s.weekdays[d];
    const QColor c = d >= 5 ? QColor(C.red) : QColor(C.blue);
    days_[d].track->set(n, largest, c, 2);
    days_[d].track->setAccessibleDescription(QString::fromUtf8(kWeekdays[d]));
    days_[d].count->setText(n == 0 ? QStringLiteral("-") : QString::number(n));
    set_label_colors(days_[d].count, n == 0 ? QColor(C.dim) : c);
  }
}

void AlertsPage::clear_history() {
  Prompts& prompts = app_->prompts();
  if (!prompts.ask_yes_no(QStringLiteral("초기화 확인"),
                          QStringLiteral("알림 히스토리를 모두 삭제하시겠습니까?")))
    return;
  std::optional<Config> cfg = fresh_config();
  try {
    // Replaces the whole stored history, including entries that the current filter hides. Storage
    // comes first, so that a failure leaves the model untouched.
    save_history({}, cfg ? &*cfg : nullptr);
  } catch (const std::exception& e) {
    // Nothing was deleted: the list stays as it is.
    prompts.error(QStringLiteral("오류"), QString::fromUtf8(e.what()));
    return;
  }
  model_->reset({});
  detail_->clear();
  apply();
  statistics();
}

void AlertsPage::export_csv() {
  Prompts& prompts = app_->prompts();
  std::vector<AlertEvent> data = shown_entries();
  // If the filter leaves nothing to export, the whole history is exported instead.
  if (data.empty()) data = model_->entries();
  if (data.empty()) {
    prompts.info(QStringLiteral("내보내기"), QStringLiteral("내보낼 데이터가 없습니다."));
    return;
  }
  const QString suggested = QDir::home().filePath(q(export_file_name(local_now())));
  QString path = prompts.ask_save_file(QStringLiteral("CSV 저장"), suggested,
                                       QStringLiteral("CSV (*.csv);;모든 파일 (*.*)"));
  // An empty path means that no file was chosen, so the export ends without a message.
  if (path.isEmpty()) return;
  // A name such as "alerts" becomes "alerts.csv", while "alerts.txt" is kept as typed.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
  try {
    write_file_atomic(fs_path(path.toStdString()), history_csv(data));
  } catch (const std::exception& e) {
    prompts.error(QStringLiteral("오류"), QString::fromUtf8(e.what()));
    return;
  }
  // Reached when the write did not throw. The number is that of the exported entries, which is the
  // whole history if the fallback above applied.
  prompts.info(QStringLiteral("내보내기 완료"),
               QString("%1건을 저장했습니다.\n%2").arg(data.size()).arg(path));
}

}  // namespace qv

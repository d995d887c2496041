/*
 * Shows the stored holdings as a sortable table and turns its buttons, double-clicks and keys into
 * writes to storage. reload() reads configuration, holdings and goals, builds the rows and hands
 * them to the model; the view sees them through the sorting proxy, so a view index has to be
 * mapped to the source before it can pick a row. An action takes its holding from
 * selected_holding(), which reads storage again, then writes, reloads and restarts the worker.
 * Adding and editing are split in two: _open_editor() returns while the dialog is still open, and
 * _editor_done() stores the outcome.
 */
#include "ui/pages/stocks/stocks_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/text.h"
#include "core/storage/config.h"
#include "core/storage/db.h"
#include "ui/kit/widgets.h"
#include "ui/pages/stocks/stock_dialog.h"
#include "ui/shell/app.h"

namespace qv {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A throw while reading gives an empty list: reload() then shows the empty state, and
// selected_holding() finds nothing.
std::vector<Position> stored_holdings(const Config& cfg) {
  try {
    return load_positions(cfg_double(cfg, "default_trailing_pct"), cfg_double(cfg, "default_stop_loss_pct"),
                          &cfg);
  } catch (...) {
    return {};
  }
}

}  // namespace

// ---- model

void HoldingsModel::set_rows(std::vector<HoldingRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  // The sort flags are worked out from the new rows before the reset ends, because the proxy may
  // start comparing as soon as it does and must not meet flags of the old rows.
  for (int c = 0; c < HOLDING_COLUMN_COUNT; ++c)
    by_value_[static_cast<size_t>(c)] = column_sorts_by_value(rows_, static_cast<HoldingColumn>(c));
  endResetModel();
}

int HoldingsModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells have no children. The tree view asks for them, so anything
  // but 0 here would nest the table inside itself.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HoldingsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : HOLDING_COLUMN_COUNT;
}

QVariant HoldingsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const HoldingRow& r = rows_[static_cast<size_t>(index.row())];
  const auto& column = HOLDING_COLUMNS[static_cast<size_t>(index.column())];
  switch (role) {
    // The tooltip repeats the cell, so a text cut off by a narrow column can still be read.
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
      return q(r.cells[static_cast<size_t>(index.column())]);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(
          Qt::Alignment((column.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter));
    case Qt::ForegroundRole:
      return QColor(r.active ? C.text : C.dim);
    default:
      return {};
  }
}

QVariant HoldingsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= HOLDING_COLUMN_COUNT) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
    return QString::fromUtf8(HOLDING_COLUMNS[static_cast<size_t>(section)].heading);
  // The header asks for this order when a click moves the sort to another column.
  if (role == Qt::InitialSortOrderRole) return static_cast<int>(Qt::AscendingOrder);
  return {};
}

// The proxy passes source indexes here, so their rows go to row_at() without mapping. The flag
// belongs to the column, not to the pair of cells: judging each pair alone could mix number and
// text order within one column and leave the sort inconsistent.
bool HoldingsProxy::lessThan(const QModelIndex& a, const QModelIndex& b) const {
  auto* m = static_cast<const HoldingsModel*>(sourceModel());
  const size_t c = static_cast<size_t>(a.column());
  return cell_less(m->row_at(a.row()).cells[c], m->row_at(b.row()).cells[c], m->sorts_by_value(a.column()));
}

// ---- page

StocksPage::StocksPage(QWidget* parent, App* app) : Page(parent, app) {
  setObjectName("page_stocks");
  QVBoxLayout* col = body_layout();

  HeaderBar h = mk_header(body(), QStringLiteral("📋  종목 관리"));
  title_ = h.title;
  QPushButton* add_btn =
      mk_btn(h.bar, QStringLiteral("＋ 종목 추가"), [this] { add(); }, {.bg = C.green, .fg = QColor("#000")});
  add_btn->setObjectName("add");
  h.right->addWidget(add_btn);
  col->addWidget(h.bar);
  col->addWidget(mk_sep(body()));

  QFrame* tools = mk_frame(body(), C.bg);
  tools->setObjectName("toolbar");
  auto* trow = new QHBoxLayout(tools);
  trow->setContentsMargins(16, 8, 16, 8);
  trow->setSpacing(5);
  // One toolbar button: `name` becomes its object name, `run` is called on a click.
  struct Tool {
    const char* name;
    QString text;
    BtnOpts opts;
    std::function<void()> run;
  };
  const Tool tools_list[] = {
      {"edit", QStringLiteral("✏️  수정"), {.bg = C.edit_btn}, [this] { edit(); }},
      {"delete", QStringLiteral("🗑  삭제"), {.bg = C.danger_btn}, [this] { remove(); }},
      {"deactivate", QStringLiteral("⏸  비활성"), {.bg = C.border2}, [this] { set_active(false); }},
      {"activate",
       QStringLiteral("▶  활성"),
       {.bg = C.green, .fg = QColor("#000")},
       [this] { set_active(true); }},
  };
  for (const Tool& t : tools_list) {
    QPushButton* b = mk_btn(tools, t.text, t.run, t.opts);
    b->setObjectName(t.name);
    trow->addWidget(b);
  }
  trow->addStretch(1);
  QLabel* note = mk_label(tools, QStringLiteral("※ 종목 변경 시 모니터링 자동 재시작"),
                          {.fg = C.dim, .bg = C.bg, .font = F.xs});
  note->setObjectName("restart_note");
  trow->addWidget(note);
  col->addWidget(tools);

  stack_ = new QStackedWidget(body());
  auto* holder = mk_frame(body(), C.bg);
  auto* hl = new QVBoxLayout(holder);
  hl->setContentsMargins(16, 0, 16, 12);
  hl->addWidget(stack_);
  col->addWidget(holder, 1);

  model_ = new HoldingsModel(this);
  proxy_ = new HoldingsProxy(this);
  proxy_->setSourceModel(model_);
  table_ = new QTreeView(stack_);
  table_->setObjectName("holdings_table");
  table_->setAccessibleName(QStringLiteral("보유 종목"));
  table_->setProperty("qvStyle", "Treeview");
  table_->setRootIsDecorated(false);
  table_->setIndentation(0);
  // Lets the view measure one row and use its height for the rest, which holds as long as the rows
  // have the same height.
  table_->setUniformRowHeights(true);
  table_->setAllColumnsShowFocus(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Several rows can be marked, yet an action works on one holding: the topmost marked row in the
  // order shown.
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setFont(F.body);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setModel(proxy_);
  QHeaderView* head = table_->header();
  head->setDefaultAlignment(Qt::AlignCenter);
  head->setFont(text_font(9, true));
  head->setHighlightSections(false);
  head->setStretchLastSection(false);
  head->setSectionsClickable(true);
  // Unsorted until a heading is clicked; then ascending first, and each further click on it reverses.
  head->setSortIndicator(-1, Qt::AscendingOrder);
  // Switching sorting on sorts at once by the section the header marks, so the mark has to be
  // cleared before this call for the table to start in stored order.
  table_->setSortingEnabled(true);
  // The name column takes the spare width. This has to follow setModel(), since the header has no
  // sections until the model gives it columns.
  head->setSectionResizeMode(static_cast<int>(HoldingColumn::name), QHeaderView::Stretch);
  connect(table_, &QTreeView::doubleClicked, this, [this](const QModelIndex&) { edit(); });
  table_->installEventFilter(this);
  stack_->addWidget(table_);

  empty_ = mk_frame(stack_, C.card);
  empty_->setObjectName("empty_state");
  auto* el = new QVBoxLayout(empty_);
  el->setContentsMargins(24, 24, 24, 24);
  el->addStretch(1);
  QLabel* et = mk_label(empty_, QStringLiteral("📭  등록된 종목이 없습니다"),
                        {.fg = C.text, .bg = C.card, .font = F.h2, .align = Qt::AlignCenter});
  et->setObjectName("empty_title");
  el->addWidget(et);
  QLabel* eh = mk_label(empty_,
                        QStringLiteral("오른쪽 위의 \"＋ 종목 추가\"를 눌러 보유 종목을 등록하세요.\n"
                                       "등록한 종목은 트레일링 스탑과 손절 기준으로 모니터링됩니다."),
                        {.fg = C.muted, .bg = C.card, .font = F.sm, .align = Qt::AlignCenter, .wrap = true});
  eh->setObjectName("empty_hint");
  eh->setContentsMargins(0, 8, 0, 12);
  el->addWidget(eh);
  QPushButton* eb = mk_btn(empty_, QStringLiteral("＋ 종목 추가"), [this] { add(); },
                           {.bg = C.green, .fg = QColor("#000")});
  eb->setObjectName("empty_add");
  auto* brow = new QHBoxLayout();
  brow->addStretch(1);
  brow->addWidget(eb);
  brow->addStretch(1);
  el->addLayout(brow);
  el->addStretch(2);
  stack_->addWidget(empty_);

  // Has to come last: it uses the selection model, which exists once the table has its model, and
  // switches between the two pages of the stack.
  reload();
}

void StocksPage::reload() {
  // Keep the selection across the reload (the sort stays with the proxy).
  std::optional<std::pair<std::string, std::string>> keep;
  // Noted before set_rows(), because the model reset clears the selection. Code and market are
  // kept instead of a row number, as rows may move or vanish. Of several marked rows, one is
  // restored.
  if (const auto sel = table_->selectionModel()->selectedRows(); !sel.isEmpty()) {
    const HoldingRow& r = model_->row_at(proxy_->mapToSource(sel.first()).row());
    keep = {r.code, r.market};
  }

  const Config cfg = load_config();
  const std::vector<Position> list = stored_holdings(cfg);
  std::vector<Goal> goals;
  _db::attempt([&](DB& db) { goals = db.list_goals(); });
  model_->set_rows(holding_rows(list, goals_by_key(goals)));
  stack_->setCurrentWidget(list.empty() ? empty_ : static_cast<QWidget*>(table_));
  // When the holding is no longer there, select() returns false and nothing is selected.
  if (keep) select(keep->first, keep->second);
  _fit_columns();
}

void StocksPage::reload_for_portfolio() {
  // Cleared first, so that reload() finds no selection to carry over.
  table_->selectionModel()->clear();
  reload();
}

// The given widths, widened where a heading or a cell would not fit (large font scales).
void StocksPage::_fit_columns() {
  const QFontMetrics hm(table_->header()->font());
  const QFontMetrics bm(table_->font());
  for (int c = 0; c < HOLDING_COLUMN_COUNT; ++c) {
    const auto& column = HOLDING_COLUMNS[static_cast<size_t>(c)];
    // A column given 60 px, with a heading of 40 px and a widest cell of 55 px, ends at max(60, 40
    // + 28, 55 + 16) = 71 px. The name column skips the cell check, as it stretches anyway.
    int px = std::max(column.width, hm.horizontalAdvance(QString::fromUtf8(column.heading)) + 28);
    if (static_cast<HoldingColumn>(c) != HoldingColumn::name)
      for (int r = 0; r < model_->rowCount(); ++r)
        px = std::max(px, bm.horizontalAdvance(q(model_->row_at(r).cells[static_cast<size_t>(c)])) + 16);
    table_->setColumnWidth(c, px);
  }
}

bool StocksPage::select(const std::string& code, const std::string& market) {
  for (int i = 0; i < model_->rowCount(); ++i) {
    const HoldingRow& r = model_->row_at(i);
    // Compared exactly as stored, without trimming, so callers pass the code and market as the row
    // holds them.
    if (r.code != code || r.market != market) continue;
    const QModelIndex at = proxy_->mapFromSource(model_->index(i, 0));
    table_->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Moves the keyboard position along with the selection, so that the arrow keys go on from this
    // row.
    table_->setCurrentIndex(at);
    return true;
  }
  return false;
}

std::optional<Position> StocksPage::selected_holding() {
  const auto sel = table_->selectionModel()->selectedRows();
  if (sel.isEmpty()) {
    app_->prompts().info(QStringLiteral("선택 필요"), QStringLiteral("종목을 선택하세요."));
    return std::nullopt;
  }
  // The first selected row in the order shown.
  QModelIndex first = sel.first();
  // The selection lists its rows in no promised order. These are proxy indexes, so the smallest
  // row is the topmost on screen: with shown rows 5 and 2 marked, 2 wins.
  for (const auto& i : sel)
    if (i.row() < first.row()) first = i;
  const HoldingRow& r = model_->row_at(proxy_->mapToSource(first).row());
  // The row remembers the holding's stored code, so a hand-written unpadded code is found as well.
  const std::string code = trim(r.code), market = trim(r.market);
  const Config cfg = load_config();
  // Read from storage again, because a row carries display texts while the caller needs the full
  // holding to edit or write back. The position is returned with its code as stored, not trimmed.
  for (const auto& p : stored_holdings(cfg))
    if (trim(p.code) == code && trim(p.market) == market) return p;
  return std::nullopt;
}

void StocksPage::add() { _open_editor(std::nullopt); }

void StocksPage::edit() {
  // Without a holding nothing opens; selected_holding() has already told the user if no row was
  // marked.
  if (auto p = selected_holding()) _open_editor(std::move(p));
}

void StocksPage::_open_editor(std::optional<Position> existing) {
  // One editor at a time. editor_ is a QPointer, so it turns null by itself if the dialog is
  // destroyed some other way, and a new one can then open.
  if (editor_) return;
  auto* dlg = new StockDialog(window(), app_, std::move(existing));
  editor_ = dlg;
  // Connected before open(), and bound to this dialog instead of reading editor_ later.
  connect(dlg, &QDialog::finished, this, [this, dlg](int code) { _editor_done(dlg, code); });
  dlg->open();
}

void StocksPage::_editor_done(StockDialog* dlg, int code) {
  // Runs inside the dialog's own `finished` signal, so deleting it directly would pull it away
  // under its caller. With deleteLater() it stays usable for the rest of this method, which still
  // reads its result and may undo its goal.
  dlg->deleteLater();
  if (editor_ == dlg) editor_ = nullptr;
  // Cancel ends here: nothing was stored, so neither the table nor the worker is touched.
  if (code != QDialog::Accepted || !dlg->result()) return;
  const Position p = *dlg->result();
  const std::optional<Position> old = dlg->existing();
  const Config cfg = load_config();
  try {
    // A changed code or market is a replacement: the old holding and its goal go with the new one's
    // write, so a failure never leaves the portfolio watching both. (ET and KS share a key, so a KS → ET
    // change is the same row.)
    if (old)
      replace_position(*old, p, &cfg, OnDbFailure::report);
    else
      add_or_update(p, &cfg, OnDbFailure::report);
  } catch (const std::exception& e) {
    // Save wrote the goal before the holding was stored. As that store failed, the former goal
    // goes back before the error box opens.
    dlg->_undo_goal();
    app_->prompts().error(QStringLiteral("저장 실패"), QString::fromStdString(e.what()));
  }
  // Reached after a failure too, so the table shows what storage really holds. If a new code was
  // not stored, select() matches no row and leaves the selection that reload() kept.
  reload();
  select(p.code, p.market);
  app_->restart_worker();
}

void StocksPage::remove() {
  const auto p = selected_holding();
  if (!p) return;
  // Both values go in with one arg() call, so a name that itself contains "%2" is not taken for a
  // placeholder. Chained calls would replace it with the code.
  const QString text = QStringLiteral("\"%1 (%2)\"을(를) 삭제하시겠습니까?").arg(q(p->name), q(p->code));
  if (!app_->prompts().ask_yes_no(QStringLiteral("삭제 확인"), text)) return;
  const Config cfg = load_config();
  try {
    // If this throws, the box below tells the user; the reload and restart follow either way.
    remove_position(p->code, p->market, &cfg, OnDbFailure::report);
  } catch (const std::exception& e) {
    app_->prompts().error(QStringLiteral("삭제 실패"), QString::fromStdString(e.what()));
  }
  reload();
  app_->restart_worker();
}

void StocksPage::set_active(bool active) {
  auto p = selected_holding();
  if (!p) return;
  // The holding was just read from storage, so writing it back whole changes this flag alone. A
  // holding already in the wanted state is still written, and the worker restarted.
  p->active = active;
  const Config cfg = load_config();
  try {
    add_or_update(*p, &cfg, OnDbFailure::report);
  } catch (const std::exception& e) {
    app_->prompts().error(QStringLiteral("저장 실패"), QString::fromStdString(e.what()));
  }
  // Code and market are unchanged, so reload() finds the row again by itself.
  reload();
  app_->restart_worker();
}

// Delete, Return and the keypad's Enter act like the buttons. Returning true keeps the key from
// the table, which would otherwise handle it as well; other keys pass through, so the arrows still
// move the selection.
bool StocksPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Delete:
        remove();
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        edit();
        return true;
      default:
        break;
    }
  }
  return Page::eventFilter(watched, event);
}

}  // namespace qv

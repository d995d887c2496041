#pragma once

#include <QHeaderView>
#include <QScrollBar>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QTest>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/prompts.h"

// Qt's default of 5 s for QTRY_* is too tight on a loaded two-core CI machine; these are upper bounds, not
// timings, so a generous one costs nothing when the condition comes true early.
#define QV_TRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 30000)
#define QV_TRY_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, 30000)

namespace qv::test {

// Answers every question of the window from queues and records what it showed. An empty queue
// answers "no" / cancelled.
class ScriptedPrompts : public Prompts {
 public:
  struct Call {
    std::string kind;  // info, warning, error, yes_no, update, url, text, save_file, open_file, save_discard
    QString title;
    QString text;
  };
  std::vector<Call> calls;
  std::deque<bool> yes_no;
  std::deque<std::string> updates;
  std::deque<std::optional<QString>> texts;
  std::deque<QString> files;
  std::deque<SaveChoice> save_discard;

  void info(const QString& t, const QString& x) override { calls.push_back({"info", t, x}); }
  void warning(const QString& t, const QString& x) override { calls.push_back({"warning", t, x}); }
  void error(const QString& t, const QString& x) override { calls.push_back({"error", t, x}); }
  bool ask_yes_no(const QString& t, const QString& x) override {
    calls.push_back({"yes_no", t, x});
    return pop(yes_no, false);
  }
  std::string ask_update(const QString& t, const QString& x, bool, bool) override {
    calls.push_back({"update", t, x});
    return pop(updates, std::string("cancel"));
  }
  bool open_url(const std::string& u) override {
    calls.push_back({"url", {}, QString::fromStdString(u)});
    return true;
  }
  std::optional<QString> ask_text(const QString& t, const QString& label, const QString&) override {
    calls.push_back({"text", t, label});
    // Unpacked by hand: GCC 12 warns about copying an optional<QString> out of the queue.
    if (texts.empty()) return std::nullopt;
    const bool given = texts.front().has_value();
    const QString answer = given ? *texts.front() : QString();
    texts.pop_front();
    if (!given) return std::nullopt;
    return answer;
  }
  QString ask_save_file(const QString& t, const QString& suggested, const QString&) override {
    calls.push_back({"save_file", t, suggested});
    return pop(files, QString());
  }
  QString ask_open_file(const QString& t, const QString&) override {
    calls.push_back({"open_file", t, {}});
    return pop(files, QString());
  }
  SaveChoice ask_save_discard(const QString& t, const QString& x) override {
    calls.push_back({"save_discard", t, x});
    return pop(save_discard, SaveChoice::cancel);
  }
  void dismiss() override {}

  // The calls of one kind, in order.
  std::vector<Call> of(const std::string& kind) const {
    std::vector<Call> out;
    for (const auto& c : calls)
      if (c.kind == kind) out.push_back(c);
    return out;
  }

 private:
  template <class T>
  static T pop(std::deque<T>& q, T fallback) {
    // One return path: GCC 12 otherwise warns that an optional<QString> copy may be uninitialised.
    if (!q.empty()) {
      fallback = std::move(q.front());
      q.pop_front();
    }
    return fallback;
  }
};

// Columns of a table that cannot be brought fully into view by scrolling sideways, or that are narrower
// than their heading.
inline QStringList unreachable_columns(QTableView* t) {
  QStringList out;
  QHeaderView* h = t->horizontalHeader();
  QScrollBar* bar = t->horizontalScrollBar();
  for (int c = 0; c < h->count(); ++c) {
    const QString head = t->model()->headerData(c, Qt::Horizontal).toString();
    if (h->sectionSize(c) + 1 < h->fontMetrics().horizontalAdvance(head))
      out << head + " narrower than its heading";
    bar->setValue(bar->minimum());
    while (h->sectionViewportPosition(c) + h->sectionSize(c) > t->viewport()->width() &&
           bar->value() < bar->maximum())
      bar->setValue(bar->value() + bar->singleStep());
    if (h->sectionViewportPosition(c) < 0 ||
        h->sectionViewportPosition(c) + h->sectionSize(c) > t->viewport()->width() + 1)
      out << head + " out of reach";
  }
  bar->setValue(bar->minimum());
  return out;
}

}  // namespace qv::test

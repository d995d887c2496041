#pragma once

#include <QFrame>
#include <QString>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace qv {

class App;

// Base of the eight pages: a full-size panel on `C['bg']`, optionally topped by the shared header bar
// and a separator, with a body that the page fills.
class Page : public QFrame {
  Q_OBJECT
 public:
  Page(QWidget* parent, App* app, const QString& title = {});
  App* app() const { return app_; }
  QLabel* title_label() const { return title_; }
  // The header's slot for buttons at its right edge (null without a title).
  QHBoxLayout* header_right() const { return header_right_; }
  QWidget* body() const { return body_; }
  QVBoxLayout* body_layout() const { return body_layout_; }

  // The active portfolio changed (switch, create, restore): the window calls this on every page,
  // which reloads what it shows for the new portfolio.
  void portfolio_changed() {
    ++portfolio_reloads_;
    reload_for_portfolio();
  }
  int portfolio_reloads() const { return portfolio_reloads_; }

  // The page's name when it holds edits the user has not saved (a switch to another portfolio would
  // drop them); empty otherwise.
  virtual QString unsaved_edits() const { return {}; }
  // Saves those edits; false when they were not saved.
  virtual bool save_edits() { return true; }

 protected:
  App* app_;
  QLabel* title_ = nullptr;
  QHBoxLayout* header_right_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* body_layout_ = nullptr;

 private:
  virtual void reload_for_portfolio() {}
  int portfolio_reloads_ = 0;
};

}  // namespace qv

#pragma once

#include <QFrame>
#include <QString>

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
  QWidget* body() const { return body_; }
  QVBoxLayout* body_layout() const { return body_layout_; }

 protected:
  App* app_;
  QLabel* title_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* body_layout_ = nullptr;
};

}  // namespace qv

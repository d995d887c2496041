#pragma once

// The window's tray seam with a tray host or without one, recording what the window asked of it.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "ui/shell/tray.h"

namespace qv::test {

struct FakeTrayLog {
  bool available = true;
  bool shown = false;
  QMenu* menu = nullptr;
  std::function<void()> activated;
  QIcon icon;
  int icons_set = 0;
  QString tool_tip;
  std::vector<std::pair<QString, QString>> messages;
};

class FakeTray : public Tray {
 public:
  explicit FakeTray(std::shared_ptr<FakeTrayLog> log) : log_(std::move(log)) {}
  bool available() const override { return log_->available; }
  void show(QMenu* menu, std::function<void()> activated) override {
    log_->shown = true;
    log_->menu = menu;
    log_->activated = std::move(activated);
  }
  void hide() override { log_->shown = false; }
  void set_icon(const QIcon& icon) override {
    log_->icon = icon;
    ++log_->icons_set;
  }
  void set_tool_tip(const QString& text) override { log_->tool_tip = text; }
  void show_message(const QString& title, const QString& body) override {
    log_->messages.emplace_back(title, body);
  }

 private:
  std::shared_ptr<FakeTrayLog> log_;
};

// The colour at the middle left of the icon's disc (the mark runs through its centre).
inline QColor icon_colour(const QIcon& icon) {
  const QImage img = icon.pixmap(32, 32).toImage();
  return img.pixelColor(8, 16);
}

}  // namespace qv::test

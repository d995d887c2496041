#pragma once

#include <QFrame>
#include <functional>
#include <map>
#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qv {

// The strip across the top of the window: product label and one button per page, and below them, while the
// window only views a portfolio that another process monitors, a notice saying so.
class TopBar : public QFrame {
  Q_OBJECT
 public:
  using SwitchCb = std::function<void(const std::string&)>;
  TopBar(QWidget* parent, SwitchCb switch_cb);
  static constexpr int NAV_HEIGHT = 48;  // without the viewer notice

  // Styles the item of `key` active and every other one inactive (an unknown key: all inactive).
  void set_active(const std::string& key);
  const std::string& active_key() const { return active_; }
  QPushButton* button(const std::string& key) const;

  // Shows the viewer notice with `text`; with `take_over` its "모니터링 시작" button calls `take_over`.
  void set_viewer_notice(const QString& text, std::function<void()> take_over = {});
  void clear_viewer_notice();
  // "⏸ 일시 정지" at the right end while the monitoring is paused from the tray.
  void set_paused(bool paused);
  QLabel* paused_label() const { return paused_label_; }
  bool viewer_notice_shown() const;
  QLabel* viewer_label() const { return viewer_label_; }
  QPushButton* take_over_button() const { return take_over_btn_; }

 private:
  void _build_viewer_row(QVBoxLayout* col);

  SwitchCb switch_cb_;
  std::function<void()> take_over_;
  QFrame* viewer_row_ = nullptr;
  QLabel* viewer_label_ = nullptr;
  QLabel* paused_label_ = nullptr;
  QPushButton* take_over_btn_ = nullptr;
  std::map<std::string, QPushButton*> btns_;
  std::string active_;
};

}  // namespace qv

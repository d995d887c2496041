#pragma once

#include <QFrame>
#include <functional>
#include <map>
#include <string>

class QPushButton;

namespace qv {

// The strip across the top of the window: product label and one button per page.
class TopBar : public QFrame {
  Q_OBJECT
 public:
  using SwitchCb = std::function<void(const std::string&)>;
  TopBar(QWidget* parent, SwitchCb switch_cb);

  // Styles the item of `key` active and every other one inactive (an unknown key: all inactive).
  void set_active(const std::string& key);
  const std::string& active_key() const { return active_; }
  QPushButton* button(const std::string& key) const;

 private:
  SwitchCb switch_cb_;
  std::map<std::string, QPushButton*> btns_;
  std::string active_;
};

}  // namespace qv

#pragma once

#include <QColor>
#include <QFrame>
#include <functional>
#include <map>
#include <string>

class QLabel;
class QPushButton;

namespace qv {

// The column on the left: navigation, the portfolio's totals, the risk line and the donation button.
class SideBar : public QFrame {
  Q_OBJECT
 public:
  using SwitchCb = std::function<void(const std::string&)>;
  SideBar(QWidget* parent, SwitchCb switch_cb, std::function<void()> donate_cb = {});

  void set_active(const std::string& key);
  const std::string& active_key() const { return active_; }
  void set_risk(const QString& text, QColor color);
  // Totals of the last cycle: whole won, signed whole profit, signed percentage with two decimals.
  // `fx_note` (empty: none) says that dollar holdings are left out of the total.
  void update_stats(double total, double profit, double rate, const QString& fx_note = {});
  // Until a portfolio's first cycle: "---" for the totals and "● 시작 중..." as the risk line.
  void show_waiting();
  // A cycle that priced nothing: "—" for the totals and the risk line, without a risk colour.
  void show_unknown();

  struct Item {
    QFrame* row;
    QFrame* strip;
    QPushButton* btn;
  };
  const Item* item(const std::string& key) const;
  QLabel* risk_label() const { return risk_; }

 private:
  void style_item(const Item& it, bool active);
  void show_values(const QString& text, QColor colour);

  SwitchCb switch_cb_;
  std::map<std::string, Item> items_;
  std::string active_;
  QLabel* total_ = nullptr;
  QLabel* profit_ = nullptr;
  QLabel* rate_ = nullptr;
  QLabel* risk_ = nullptr;
};

}  // namespace qv

/*
 * Puts the desktop's tray icon behind the Tray interface and works out what it shows. The wrapper
 * forwards to the one QSystemTrayIcon it owns. The free functions keep no state: a caller turns a
 * risk level into a colour, the colour into an icon and a summary into a tool tip, then hands the
 * results to the tray.
 */
#include "ui/shell/tray.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "core/base/text.h"
#include "core/rules/portfolio_summary.h"
#include "ui/kit/theme.h"

namespace qv {

namespace {

class SystemTray : public Tray {
 public:
  SystemTray() : icon_(std::make_unique<QSystemTrayIcon>()) { icon_->setObjectName("system_tray"); }
  bool available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  void show(QMenu* menu, std::function<void()> activated) override {
    icon_->setContextMenu(menu);
    // Drops the handler of an earlier call, so a second show() replaces it; otherwise one click
    // would run both.
    QObject::disconnect(icon_.get(), &QSystemTrayIcon::activated, nullptr, nullptr);
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [activated = std::move(activated)](QSystemTrayIcon::ActivationReason r) {
                       // A right click arrives as Context and is left to the menu. An empty
                       // callback is skipped, since calling it would throw.
                       if ((r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) && activated)
                         activated();
                     });
    icon_->show();
  }
  void hide() override { icon_->hide(); }
  void set_icon(const QIcon& icon) override { icon_->setIcon(icon); }
  void set_tool_tip(const QString& text) override { icon_->setToolTip(text); }
  void show_message(const QString& title, const QString& body) override {
    icon_->showMessage(title, body, QSystemTrayIcon::Information);
  }

 private:
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace

std::unique_ptr<Tray> make_system_tray() { return std::make_unique<SystemTray>(); }

QColor tray_colour(const std::string& risk_level, bool priced) {
  // Without prices the level is not looked at. Below, whatever is neither HIGH nor MEDIUM after
  // normalising comes out green.
  if (!priced) return C.muted;
  const std::string level = _norm_risk_level(risk_level);
  if (level == "HIGH") return C.red;
  if (level == "MEDIUM") return C.yellow;
  return C.green;
}

QIcon tray_icon(const QColor& colour) {
  QIcon icon;
  // Each size is drawn by itself, with measures in proportion: at 16 the margin is 1.6 and the
  // disc 12.8 across with an outline of 1; at 64 they are 6.4, 51.2 and 4.
  for (int size : {16, 22, 32, 48, 64}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(C.bg), std::max(1.0, size / 16.0)));
    p.setBrush(colour);
    const double m = size / 10.0;
    p.drawEllipse(QRectF(m, m, size - 2 * m, size - 2 * m));
    // A rising line: the product's mark, readable at 16 px.
    p.setPen(QPen(QColor(C.bg), std::max(1.5, size / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double s = size;
    const QPointF pts[] = {
        {s * 0.28, s * 0.64}, {s * 0.44, s * 0.48}, {s * 0.56, s * 0.58}, {s * 0.72, s * 0.36}};
    p.drawPolyline(pts, 4);
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

QString tray_tool_tip_text(const PortfolioSummary* summary, const QString& next_check) {
  QString text = QStringLiteral("Quorvane\n");
  // One arg() call fills all three places at once, so a % inside a value is not taken for a
  // placeholder.
  if (summary)
    text += QStringLiteral("총 평가 %1원 · 손익 %2원 (%3%)")
                .arg(QString::fromStdString(fmt_whole(summary->total_current)),
                     QString::fromStdString(fmt_signed_whole(summary->total_profit)),
                     QString::fromStdString(fmt_signed_dec2(summary->total_rate)));
  else
    text += QStringLiteral("조회 전");
  if (!next_check.isEmpty()) text += "\n" + next_check;
  return text;
}

}  // namespace qv

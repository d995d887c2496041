// The real tray (QSystemTrayIcon) against a StatusNotifierWatcher of the test's own on a private session bus,
// which is how Qt finds a tray on Linux desktops: with the watcher and a host the tray is available, and the
// window's icon registers itself with the watcher; without them it is not.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QMenu>
#include <QObject>
#include <QTest>
#include <QThread>
#include <memory>

#include "support/test_support.h"
#include "ui/shell/private_bus.h"
#include "ui/shell/tray.h"
#include "ui/ui_test_support.h"

namespace {

std::string g_bus_address;
std::string g_display;

// org.kde.StatusNotifierWatcher with one host registered, recording the items that register.
class FakeWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
 public:
  QStringList registered;
  explicit FakeWatcher(const std::string& address)
      : bus_(QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("fake_watcher"))) {
  }
  ~FakeWatcher() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake_watcher")); }
  bool own() {
    return bus_.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
           bus_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
  }
  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }
  QStringList items() const { return registered; }

 public slots:
  void RegisterStatusNotifierItem(const QString& service) { registered << service; }
  void RegisterStatusNotifierHost(const QString&) {}

 private:
  QDBusConnection bus_;
};

}  // namespace

class SystemTrayTest : public QObject {
  Q_OBJECT

  static QStringList registered(FakeWatcher* w) {
    QStringList out;
    QMetaObject::invokeMethod(
        w, [&] { out = w->registered; }, Qt::BlockingQueuedConnection);
    return out;
  }

 private slots:
  void initTestCase() {
    QVERIFY2(!g_bus_address.empty(), "dbus-daemon did not start (scripts/setup installs it)");
    QVERIFY2(!g_display.empty(), "Xvfb did not start (scripts/setup installs it)");
  }

  void the_watcher_makes_a_tray_and_the_icon_registers_with_it() {
    // Served from a thread of its own: Qt asks the watcher with blocking calls from this one.
    QThread thread;
    auto* watcher = new FakeWatcher(g_bus_address);
    watcher->moveToThread(&thread);
    thread.start();
    bool owned = false;
    QMetaObject::invokeMethod(
        watcher, [&] { owned = watcher->own(); }, Qt::BlockingQueuedConnection);
    QVERIFY(owned);
    std::unique_ptr<qv::Tray> tray = qv::make_system_tray();
    QVERIFY(tray->available());
    QMenu menu;
    menu.addAction(QStringLiteral("열기"));
    tray->set_icon(qv::tray_icon(qv::tray_colour("HIGH", true)));
    tray->set_tool_tip(QStringLiteral("Quorvane"));
    tray->show(&menu, [] {});
    QV_TRY_COMPARE(registered(watcher).size(), qsizetype(1));
    tray->hide();
    QMetaObject::invokeMethod(
        watcher, [watcher] { delete watcher; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
  }
};

int main(int argc, char** argv) {
  qv::test::TempDir bus_dir;
  qv::test::PrivateBus bus(bus_dir.path());
  g_bus_address = bus.address();
  // Offscreen has no tray at all; the desktop platform on an X server of the test's own has Qt's D-Bus tray.
  qv::test::PrivateDisplay display;
  g_display = display.display();
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication qapp(argc, argv);
  SystemTrayTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "system_tray_test.moc"

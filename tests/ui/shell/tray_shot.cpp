// Writes screenshots of the tray: its menu shown on its own (OUT-menu.png, the tray host draws it where a
// real tray is), the icon in each colour (OUT-icons.png), and the settings section "데스크톱" with a tray
// (OUT-section.png) and without one (OUT-section-notray.png). Run by scripts/screenshot_tray under Xvfb with
// QV_BASE and XDG_CONFIG_HOME set to fresh directories.
//   tray_shot OUT_PREFIX [--scale N]
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>

#include "core/base/autostart.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "ui/kit/theme.h"
#include "ui/shell/app.h"
#include "ui/shell/fake_tray.h"
#include "ui/shell/page.h"
#include "ui/shell/tray.h"
#include "ui/shell/tray_control.h"

using namespace qv;

namespace {

App* open_app(bool tray) {
  App::Options opts;
  opts.show_splash = false;
  opts.startup_jobs = false;
  opts.start_worker = false;
  auto log = std::make_shared<test::FakeTrayLog>();
  log->available = tray;
  opts.make_tray = [log] { return std::make_unique<test::FakeTray>(log); };
  return new App(opts);
}

// The settings page scrolled so that the section's heading is at the top.
void show_section(App& app) {
  app._switch_page("settings");
  QWidget* page = app.page("settings");
  auto* area = page->findChild<QScrollArea*>("settings_scroll");
  for (QLabel* l : page->findChildren<QLabel*>("section_heading")) {
    if (!l->text().contains(QStringLiteral("데스크톱"))) continue;
    const QPoint at = l->mapTo(area->widget(), QPoint(0, 0));
    area->verticalScrollBar()->setValue(at.y() - 8);
  }
}

void save_icons(const QString& path) {
  const std::pair<const char*, bool> rows[] = {{"LOW", true}, {"MEDIUM", true}, {"HIGH", true}, {"", false}};
  QImage img(4 * 64 + 5 * 12, 64 + 24, QImage::Format_ARGB32);
  img.fill(QColor(C.surface));
  QPainter p(&img);
  int x = 12;
  for (const auto& [level, priced] : rows) {
    p.drawPixmap(x, 12, tray_icon(tray_colour(level, priced)).pixmap(64, 64));
    x += 64 + 12;
  }
  p.end();
  img.save(path);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qa(argc, argv);
  const std::string out = argc > 1 ? argv[1] : "tray";
  int scale = 1;
  for (int i = 2; i < argc; ++i)
    if (std::string(argv[i]) == "--scale" && i + 1 < argc) scale = std::stoi(argv[++i]);
  reload_paths();
  Config cfg = load_config();
  cfg["font_scale"] = scale;
  save_config(cfg);
  set_autostart(true);  // the box on, with the entry's place under it

  auto q = [&](const char* suffix) { return QString::fromStdString(out + suffix); };
  App& app = *open_app(true);  // lives until the process ends, as in the real program
  app.resize(1100, 700);
  show_section(app);
  QMenu* menu = app.tray_control()->menu();
  menu->popup(QPoint(200, 200));

  int rc = 1;
  QTimer::singleShot(20000, &qa, &QApplication::quit);
  QTimer::singleShot(800, [&] {
    menu->grab().save(q("-menu.png"));
    menu->hide();
    show_section(app);
    app.grab().save(q("-section.png"));
    save_icons(q("-icons.png"));
    App& bare = *open_app(false);
    bare.resize(1100, 700);
    show_section(bare);
    QTimer::singleShot(600, [&] {
      show_section(bare);
      bare.grab().save(q("-section-notray.png"));
      rc = 0;
      qa.quit();
    });
  });
  qa.exec();
  for (const char* s : {"-menu.png", "-icons.png", "-section.png", "-section-notray.png"})
    std::printf("%s%s\n", out.c_str(), s);
  return rc;
}

/*
 * Saves a configuration, offers to replace a damaged file and turns failures into an error box and
 * a false result.
 */
#include "ui/kit/config_save.h"

#include <QString>
#include <QWidget>

#include "ui/kit/prompts.h"

namespace qv {

bool save_config_asking(Prompts& prompts, const Config& cfg) {
  try {
    try {
      save_config(cfg);
    } catch (const ConfigFileDamaged& e) {
      const QString q = QStringLiteral("설정 파일(config.json)이 손상되어 읽을 수 없습니다.\n%1\n\n"
                                       "손상된 파일을 지금 설정으로 바꿀까요?")
                            .arg(QString::fromUtf8(e.what()));
      if (!prompts.ask_yes_no(QStringLiteral("설정 파일 손상"), q)) return false;
      // Still inside the outer try, so a failed replacement is reported like any other failed
      // save.
      save_config(cfg, SaveConfigMode::kReplaceDamaged);
    }
  } catch (const std::exception& e) {
    prompts.error(QStringLiteral("저장 실패"), QString::fromUtf8(e.what()));
    return false;
  }
  return true;
}

}  // namespace qv

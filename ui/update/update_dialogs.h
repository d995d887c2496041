#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QSpinBox;

namespace qv {

class App;

// "업데이트 설정": the manifest address, automatic checks with their minimum interval, and the
// certificate check of the update server.
class UpdateSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  UpdateSettingsDialog(App* app, QWidget* parent = nullptr);
  // Writes the edits into the configuration; false (nothing saved) when the configuration
  // could not be read or written.
  bool save();

 private:
  App* app_;
  QLineEdit* url_ = nullptr;
  QCheckBox* auto_ = nullptr;
  QSpinBox* hours_ = nullptr;
  QCheckBox* verify_ = nullptr;
};

// The question whether to update. `show_modal` waits until the dialog is closed and returns
// "update", "notes" or "cancel" (closing by the title bar answers "cancel", also when mandatory).
class UpdatePromptDialog : public QDialog {
  Q_OBJECT
 public:
  UpdatePromptDialog(QWidget* parent, const QString& title, const QString& message, bool has_notes,
                     bool mandatory = false);
  std::string show_modal();
  const std::string& answer() const { return answer_; }

 private:
  std::string answer_ = "cancel";
};

// Progress of the installer download: an animated bar until the size is known, then a determinate one.
class DownloadProgressDialog : public QDialog {
  Q_OBJECT
 public:
  explicit DownloadProgressDialog(QWidget* parent, const QString& title = QStringLiteral("다운로드"));
  void update_progress(std::uint64_t downloaded, std::uint64_t total);

  QLabel* status_label() const { return status_; }
  QLabel* detail_label() const { return detail_; }
  QProgressBar* bar() const { return bar_; }
  bool determinate() const { return determinate_; }

 signals:
  void progressed(const QString& status, const QString& detail);

 private:
  QLabel* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* detail_ = nullptr;
  bool determinate_ = false;
  double scale_ = 1.0;  // bar units per byte, for totals beyond the bar's integer range
};

}  // namespace qv

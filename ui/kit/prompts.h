#pragma once

#include <QPointer>
#include <QString>
#include <optional>
#include <string>

class QWidget;

namespace qv {

// The answer to "save the changes first?".
enum class SaveChoice { save, discard, cancel };

// Every question and message box of the window goes through one of these, so that tests can
// answer them programmatically. All methods run on the UI thread.
class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual void info(const QString& title, const QString& text) = 0;
  virtual void warning(const QString& title, const QString& text) = 0;
  virtual void error(const QString& title, const QString& text) = 0;
  virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
  // "update", "notes" or "cancel".
  virtual std::string ask_update(const QString& title, const QString& text, bool has_notes,
                                 bool mandatory) = 0;
  // Opens an address in the system web browser; false when that failed.
  virtual bool open_url(const std::string& url) = 0;
  // A one-line text prompt; nullopt when cancelled.
  virtual std::optional<QString> ask_text(const QString& title, const QString& label, const QString& initial);
  // File dialogs: the chosen path, or empty when cancelled. `filter` is Qt's form ("CSV (*.csv)").
  virtual QString ask_save_file(const QString& title, const QString& suggested_path, const QString& filter);
  virtual QString ask_open_file(const QString& title, const QString& filter);
  // Save / discard / cancel, for edits not yet saved.
  virtual SaveChoice ask_save_discard(const QString& title, const QString& text);
  // Closes any question still open (its answer no longer counts).
  virtual void dismiss() = 0;
};

// The real thing: message boxes, the update prompt dialog and the system browser.
class DialogPrompts : public Prompts {
 public:
  explicit DialogPrompts(QWidget* owner) : owner_(owner) {}
  void info(const QString& title, const QString& text) override;
  void warning(const QString& title, const QString& text) override;
  void error(const QString& title, const QString& text) override;
  bool ask_yes_no(const QString& title, const QString& text) override;
  std::string ask_update(const QString& title, const QString& text, bool has_notes, bool mandatory) override;
  bool open_url(const std::string& url) override;
  std::optional<QString> ask_text(const QString& title, const QString& label, const QString& initial) override;
  QString ask_save_file(const QString& title, const QString& suggested_path, const QString& filter) override;
  QString ask_open_file(const QString& title, const QString& filter) override;
  SaveChoice ask_save_discard(const QString& title, const QString& text) override;
  void dismiss() override;

 private:
  QPointer<QWidget> owner_;
  QPointer<QWidget> open_;  // the question on screen, if any
};

}  // namespace qv

/*
 * Puts messages and questions to the user as modal Qt dialogs and turns each result into a plain
 * value for the caller. A dialog is built on the stack and recorded in open_; the call then waits
 * for it to close and clears open_ before returning. While a call waits, an event handler can run
 * dismiss(), which rejects the recorded dialog, so that the waiting call returns as if cancelled.
 */
#include "ui/kit/prompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "core/base/platform.h"
#include "ui/update/update_dialogs.h"

namespace qv {

namespace {

// `open` is the caller's open_ member, taken by reference so that this free function can register
// the box for dismiss(). The result is the code of the button that closed the box.
int run_box(QPointer<QWidget>& open, QWidget* owner, QMessageBox::Icon icon, const QString& title,
            const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, title, text, buttons, owner);
  // Without this Qt guesses the format, and a text that looks like HTML would be rendered as
  // markup.
  box.setTextFormat(Qt::PlainText);
  // Must be set before exec(), which does not return until the box is closed.
  open = &box;
  const int r = box.exec();
  open = nullptr;
  return r;
}

}  // namespace

void DialogPrompts::info(const QString& title, const QString& text) {
  run_box(open_, owner_, QMessageBox::Information, title, text, QMessageBox::Ok);
}

void DialogPrompts::warning(const QString& title, const QString& text) {
  run_box(open_, owner_, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

void DialogPrompts::error(const QString& title, const QString& text) {
  run_box(open_, owner_, QMessageBox::Critical, title, text, QMessageBox::Ok);
}

bool DialogPrompts::ask_yes_no(const QString& title, const QString& text) {
  // Anything but a press on Yes counts as no, including Escape and dismiss().
  return run_box(open_, owner_, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

std::string DialogPrompts::ask_update(const QString& title, const QString& text, bool has_notes,
                                      bool mandatory) {
  UpdatePromptDialog dlg(owner_, title, text, has_notes, mandatory);
  open_ = &dlg;
  std::string answer = dlg.show_modal();
  open_ = nullptr;
  return answer;
}

bool DialogPrompts::open_url(const std::string& url) { return platform::open_url(url); }

// Doubles that do not script these questions answer them as cancelled.
std::optional<QString> Prompts::ask_text(const QString&, const QString&, const QString&) { return std::nullopt; }
QString Prompts::ask_save_file(const QString&, const QString&, const QString&) { return {}; }
QString Prompts::ask_open_file(const QString&, const QString&) { return {}; }
SaveChoice Prompts::ask_save_discard(const QString&, const QString&) { return SaveChoice::cancel; }

SaveChoice DialogPrompts::ask_save_discard(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Question, title, text,
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, owner_);
  box.setTextFormat(Qt::PlainText);
  // Only the captions change; the buttons keep their standard codes, which the comparisons below
  // rely on.
  box.button(QMessageBox::Save)->setText(QStringLiteral("저장"));
  box.button(QMessageBox::Discard)->setText(QStringLiteral("저장 안 함"));
  box.button(QMessageBox::Cancel)->setText(QStringLiteral("취소"));
  box.setDefaultButton(QMessageBox::Save);
  open_ = &box;
  const int r = box.exec();
  open_ = nullptr;
  if (r == QMessageBox::Save) return SaveChoice::save;
  if (r == QMessageBox::Discard) return SaveChoice::discard;
  // Cancel, Escape and dismiss() all end here, so edits are given up only on an explicit press of
  // Discard.
  return SaveChoice::cancel;
}

std::optional<QString> DialogPrompts::ask_text(const QString& title, const QString& label, const QString& initial) {
  QInputDialog dlg(owner_);
  dlg.setWindowTitle(title);
  dlg.setLabelText(label);
  dlg.setTextValue(initial);
  open_ = &dlg;
  const int r = dlg.exec();
  open_ = nullptr;
  // An accepted but empty text is returned as an empty string, which callers can tell from the
  // nullopt of a cancelled prompt.
  if (r != QDialog::Accepted) return std::nullopt;
  return dlg.textValue();
}

QString DialogPrompts::ask_save_file(const QString& title, const QString& suggested_path, const QString& filter) {
  QFileDialog dlg(owner_, title, suggested_path, filter);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  // AnyFile lets the user type a name that does not exist yet.
  dlg.setFileMode(QFileDialog::AnyFile);
  open_ = &dlg;
  const int r = dlg.exec();
  open_ = nullptr;
  if (r != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().front();
}

QString DialogPrompts::ask_open_file(const QString& title, const QString& filter) {
  QFileDialog dlg(owner_, title, QString(), filter);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  open_ = &dlg;
  const int r = dlg.exec();
  open_ = nullptr;
  if (r != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().front();
}

void DialogPrompts::dismiss() {
  // With no question open the pointer is null, the cast gives null and nothing happens. Otherwise
  // reject() ends the dialog's event loop.
  if (auto* d = qobject_cast<QDialog*>(open_.data())) d->reject();
}

}  // namespace qv

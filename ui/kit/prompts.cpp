#include "ui/kit/prompts.h"

#include <QDialog>
#include <QMessageBox>

#include "core/base/platform.h"
#include "ui/update/update_dialogs.h"

namespace qv {

namespace {

int run_box(QPointer<QWidget>& open, QWidget* owner, QMessageBox::Icon icon, const QString& title,
            const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, title, text, buttons, owner);
  box.setTextFormat(Qt::PlainText);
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

void DialogPrompts::dismiss() {
  if (auto* d = qobject_cast<QDialog*>(open_.data())) d->reject();
}

}  // namespace qv

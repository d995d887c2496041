#pragma once

class QDialog;
class QWidget;

namespace qv {

// The small thank-you panel behind "☕  후원하기", shown over `owner` without blocking the window
// (a second call raises the panel that is already open). Returns the panel.
QDialog* show_donation_dialog(QWidget* owner);

}  // namespace qv

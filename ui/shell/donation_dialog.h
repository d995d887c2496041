#pragma once

class QWidget;

namespace qv {

// The small thank-you panel behind "☕  후원하기", shown modally over `owner`.
void show_donation_dialog(QWidget* owner);

}  // namespace qv

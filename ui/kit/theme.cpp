/*
 * Turns the fixed palette and one global font scale into fonts, style-sheet text and the
 * application palette. The scale has to be settled with _rebuild_fonts() before setup_styles()
 * runs, because the style sheet and the application font take their sizes as numbers at that
 * moment. The risk helpers stand apart from this: they reduce free text to one of four canonical
 * levels and pick a colour or an emoji from that.
 */
#include "ui/kit/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "ui/kit/focus_ring.h"

// Q_INIT_RESOURCE declares an external function and so must be expanded outside any namespace,
// which is why this wrapper stands before qv opens.
static void qv_init_ui_resources() { Q_INIT_RESOURCE(ui_resources); }

namespace qv {

namespace {

// Read by _fs() on each call, so a FontSpec follows a change of scale, while a QFont or a css()
// string already made from it keeps its old size.
int g_scale = 1;
FontTable g_fonts;

// Linear search with an exact, case-sensitive match. The result refers to the member the table
// points at, not to a copy. `what` names the table in the exception, as in "C: unknown key 'x'".
template <typename T, size_t N>
const T& lookup(const std::array<std::pair<std::string_view, const T*>, N>& table, std::string_view key,
                const char* what) {
  for (const auto& [k, v] : table)
    if (k == key) return *v;
  throw std::out_of_range(std::string(what) + ": unknown key '" + std::string(key) + "'");
}

// Strips white space at both ends and upper-cases the rest: " high " gives b = 1, e = 5 and
// "HIGH". Blank input gives an empty string. The casts to unsigned char are needed because isspace
// and toupper are undefined for negative values, which the bytes of UTF-8 text can be.
std::string trim_upper(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out(s.substr(b, e - b));
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Bound to the object itself, so the assignment in _rebuild_fonts() shows through F without
// rebinding.
const FontTable& F = g_fonts;

const Colour& Palette::operator[](std::string_view key) const {
  // A new colour needs a row here and a higher count. With a count above the number of rows, the
  // spare entries would pair an empty key with a null pointer.
  static const std::array<std::pair<std::string_view, const Colour*>, 24> table{{
      {"bg", &bg},
      {"surface", &surface},
      {"card", &card},
      {"card2", &card2},
      {"border", &border},
      {"border2", &border2},
      {"text", &text},
      {"muted", &muted},
      {"dim", &dim},
      {"green", &green},
      {"green_bg", &green_bg},
      {"red", &red},
      {"red_bg", &red_bg},
      {"yellow", &yellow},
      {"yellow_bg", &yellow_bg},
      {"blue", &blue},
      {"blue_bg", &blue_bg},
      {"orange", &orange},
      {"input_bg", &input_bg},
      {"input_bd", &input_bd},
      {"edit_btn", &edit_btn},
      {"danger_btn", &danger_btn},
      {"focus", &focus},
      {"focus_edge", &focus_edge},
  }};
  return lookup(table, key, "C");
}

const FontSpec& FontTable::operator[](std::string_view key) const {
  // Built on each call, so the pointers refer to the table being indexed.
  const std::array<std::pair<std::string_view, const FontSpec*>, 9> table{{
      {"h1", &h1},
      {"h2", &h2},
      {"body", &body},
      {"sm", &sm},
      {"xs", &xs},
      {"mono", &mono},
      {"mono_b", &mono_b},
      {"mono_lg", &mono_lg},
      {"tag", &tag},
  }};
  return lookup(table, key, "F");
}

const QStringList& font_families(Family f) {
  static const QStringList text{"Malgun Gothic", "NanumGothic",    "Noto Sans CJK KR",
                                "Noto Sans KR",  "Segoe UI Emoji", "Noto Color Emoji"};
  // Hangul inside fixed-width text falls back to a CJK monospace face before any proportional one.
  static const QStringList mono{
      "Consolas",      "DejaVu Sans Mono", "Noto Sans Mono",  "Noto Sans Mono CJK KR",
      "Malgun Gothic", "Segoe UI Emoji",   "Noto Color Emoji"};
  return f == Family::text ? text : mono;
}

int font_scale() { return g_scale; }

// The step is added, not multiplied: base 10 gives 10, 12 and 14 points at scales 1, 2 and 3.
int _fs(int base) {
  switch (g_scale) {
    case 2:
      return base + 2;
    case 3:
      return base + 4;
    default:
      return base;  // scale 1, and any value that is not a known scale
  }
}

// Stores the scale unchecked; parse_font_scale() is what limits a configured value to 1 to 3. The
// table goes back to its base sizes, since the scale is applied only in size().
void _rebuild_fonts(int scale) {
  g_scale = scale;
  g_fonts = FontTable{};
}

QFont FontSpec::font() const {
  QFont f;
  f.setFamilies(font_families(family));
  f.setPointSize(size());
  f.setBold(bold);
  // The hint steers Qt's substitute when none of the listed families is installed, so that
  // fixed-width text stays fixed-width.
  f.setStyleHint(family == Family::mono ? QFont::TypeWriter : QFont::SansSerif);
  return f;
}

QString FontSpec::css() const {
  QStringList quoted;
  // The quotes are needed because family names contain spaces.
  for (const auto& fam : font_families(family)) quoted << "\"" + fam + "\"";
  return QString("font-family: %1; font-size: %2pt; font-weight: %3;")
      .arg(quoted.join(", "))
      .arg(size())
      .arg(bold ? "bold" : "normal");
}

// Accepts whole numbers as integer, float or text, and falls back to 2 for everything else,
// including null and booleans.
int parse_font_scale(const Json& v) {
  long long n = 0;
  if (v.is_number_integer()) {
    n = v.get<long long>();
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    // 3.0 passes and becomes 3, while 2.5, infinities and NaN give 2.
    if (!std::isfinite(d) || d != std::floor(d)) return 2;
    n = static_cast<long long>(d);
  } else if (v.is_string()) {
    const std::string s = trim_upper(v.get<std::string>());
    // Digits only, so "-1" and "+2" give 2. The limit of three characters keeps stoll from
    // overflowing; "003" still counts as 3.
    if (s.empty() || s.size() > 3 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return 2;
    n = std::stoll(s);
  } else {
    return 2;
  }
  // The range test covers all the number forms: 0 or 5 gives 2, not the nearest valid scale.
  return (n >= 1 && n <= 3) ? static_cast<int>(n) : 2;
}

// Gives 34, 40 and 46 px for scales 1, 2 and 3.
int tree_row_height() { return 34 + (g_scale - 1) * 6; }

QString app_style_sheet() {
  // Names between percent signs are placeholders filled in below. A colour used here for the first
  // time must also be added to `keys`, or its placeholder stays in the sheet as text.
  const QString sheet = R"(
QMainWindow, QDialog { background: %bg%; }
QToolTip { background: %card%; color: %text%; border: 1px solid %border%; }
QMenuBar { background: %surface%; color: %text%; border-bottom: 1px solid %border%; }
QMenuBar::item { background: transparent; padding: 4px 10px; }
QMenuBar::item:selected { background: %blue_bg%; color: %blue%; }
QMenu { background: %card%; color: %text%; border: 1px solid %border%; }
QMenu::item { padding: 5px 22px 5px 16px; }
QMenu::item:selected { background: %blue_bg%; color: %blue%; }
QMenu::separator { height: 1px; background: %border%; margin: 4px 8px; }

QScrollBar:vertical { background: %bg%; width: 12px; margin: 12px 0 12px 0; border: 1px solid %bg%; }
QScrollBar:horizontal { background: %bg%; height: 12px; margin: 0 12px 0 12px; border: 1px solid %bg%; }
QScrollBar::handle { background: %border2%; border: none; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::add-page, QScrollBar::sub-page { background: %bg%; }
QScrollBar::add-line, QScrollBar::sub-line { background: %bg%; border: none; subcontrol-origin: margin; }
QScrollBar::add-line:vertical { height: 12px; subcontrol-position: bottom; }
QScrollBar::sub-line:vertical { height: 12px; subcontrol-position: top; }
QScrollBar::add-line:horizontal { width: 12px; subcontrol-position: right; }
QScrollBar::sub-line:horizontal { width: 12px; subcontrol-position: left; }
QScrollBar::up-arrow:vertical { image: url(:/qv/arrow_up.png); width: 8px; height: 8px; }
QScrollBar::down-arrow:vertical { image: url(:/qv/arrow_down.png); width: 8px; height: 8px; }

QTreeView[qvStyle="Treeview"], QTableView[qvStyle="Treeview"] {
  background: %card%; alternate-background-color: %card%; color: %text%; border: none; outline: 0;
  %font_body% }
QTreeView[qvStyle="Treeview"]::item, QTableView[qvStyle="Treeview"]::item { height: %row%px; border: none; }
QTreeView[qvStyle="Treeview"]::item:selected, QTableView[qvStyle="Treeview"]::item:selected {
  background: #1A2840; color: %text%; }
QTreeView[qvStyle="Treeview"] QHeaderView::section, QTableView[qvStyle="Treeview"] QHeaderView::section {
  background: %surface%; color: %muted%; border: none; padding: 6px 6px; %font_head% }
QTableView[qvStyle="Treeview"] QTableCornerButton::section { background: %surface%; border: none; }

QComboBox[qvStyle="TCombobox"] {
  background: %card%; color: %text%; border: 1px solid %border%; padding: 3px 8px; %font_body% }
QComboBox[qvStyle="TCombobox"]:!editable, QComboBox[qvStyle="TCombobox"]:disabled { background: %card%; }
QComboBox[qvStyle="TCombobox"]::drop-down { border: none; width: 20px; }
QComboBox[qvStyle="TCombobox"]::down-arrow { image: url(:/qv/arrow_down.png); width: 10px; height: 10px; }
QComboBox[qvStyle="TCombobox"] QAbstractItemView {
  background: %card%; color: %text%; border: 1px solid %border%;
  selection-background-color: #1A2840; selection-color: %text%; }

QSlider[qvStyle="Horizontal.TScale"] { background: %card%; }
QSlider[qvStyle="Horizontal.TScale"]::groove:horizontal { background: %border%; height: 6px; border: none; }
QSlider[qvStyle="Horizontal.TScale"]::handle:horizontal {
  background: %border2%; width: 14px; margin: -5px 0; border: none; }
QSlider[qvStyle="Horizontal.TScale"]::sub-page:horizontal { background: %border%; }
)";
  QString s = sheet;
  static const char* keys[] = {"bg",   "surface", "card", "border", "border2",
                               "text", "muted",   "blue", "blue_bg"};
  // In "%%1%" only the middle %1 is an argument, so "bg" becomes "%bg%". The closing percent sign
  // keeps "border" from matching inside "%border2%".
  for (const char* k : keys) s.replace(QString("%%1%").arg(k), C[k].css());
  s.replace("%font_body%", F.body.css());
  // The same font that mk_tree() sets on its header.
  s.replace("%font_head%", text_font(9, true).css());
  s.replace("%row%", QString::number(tree_row_height()));
  return s;
}

// Needs a live QApplication and the final font scale. The resources are registered first because
// the style sheet refers to arrow images under :/qv/.
void setup_styles() {
  qv_init_ui_resources();
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  // The palette covers what the style sheet does not name: message boxes, dialogs, spin boxes.
  QPalette p;
  p.setColor(QPalette::Window, C.bg);
  p.setColor(QPalette::WindowText, C.text);
  p.setColor(QPalette::Base, C.input_bg);
  p.setColor(QPalette::AlternateBase, C.card);
  p.setColor(QPalette::Text, C.text);
  p.setColor(QPalette::Button, C.border2);
  p.setColor(QPalette::ButtonText, C.text);
  p.setColor(QPalette::ToolTipBase, C.card);
  p.setColor(QPalette::ToolTipText, C.text);
  // The same selection colour is written out in app_style_sheet() and in mk_entry(); change them
  // together.
  p.setColor(QPalette::Highlight, QColor("#1A2840"));
  p.setColor(QPalette::HighlightedText, C.text);
  p.setColor(QPalette::PlaceholderText, C.dim);
  p.setColor(QPalette::Link, C.blue);
  // Setting a role without a group sets it for all groups, so the disabled colours must come after
  // the general ones or they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, C.dim);
  p.setColor(QPalette::Disabled, QPalette::WindowText, C.dim);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, C.dim);
  QApplication::setPalette(p);
  QApplication::setFont(F.body.font());
  qApp->setStyleSheet(app_style_sheet());
  install_focus_ring();
}

// Matches whole words or their short forms after trimming and upper-casing: " mid" gives "MEDIUM",
// while "very high" gives "UNKNOWN".
std::string _norm_risk_level(std::string_view level) {
  const std::string s = trim_upper(level);
  if (s == "HIGH" || s == "H") return "HIGH";
  if (s == "MEDIUM" || s == "MID" || s == "M") return "MEDIUM";
  if (s == "LOW" || s == "L") return "LOW";
  return "UNKNOWN";
}

// An absent level is treated like an unrecognised one.
std::string _norm_risk_level(const std::optional<std::string>& level) {
  return level ? _norm_risk_level(std::string_view(*level)) : std::string("UNKNOWN");
}

// Here `high` is the bad end of the scale and gets red. `none`, like any value without a case,
// leaves the loop of cases and keeps the caller's colour.
QColor fund_tone_colour(FundTone t, QColor base) {
  switch (t) {
    case FundTone::good:
      return C.green;
    case FundTone::fair:
      return C.yellow;
    case FundTone::high:
      return C.red;
    case FundTone::none:
      break;
  }
  return base;
}

// Normalises the text first, so raw input can be passed. The branches mirror those of
// _risk_emoji(), so that colour and emoji agree for each level.
Colour _risk_color(std::string_view level) {
  const std::string n = _norm_risk_level(level);
  if (n == "HIGH") return C.red;
  if (n == "MEDIUM") return C.orange;
  if (n == "LOW") return C.green;
  return C.muted;
}

QString _risk_emoji(std::string_view level) {
  const std::string n = _norm_risk_level(level);
  if (n == "HIGH") return QStringLiteral("🔴");
  if (n == "MEDIUM") return QStringLiteral("🟠");
  if (n == "LOW") return QStringLiteral("🟢");
  // The white circle goes with the muted colour for an unknown level.
  return QStringLiteral("⚪");
}

}  // namespace qv

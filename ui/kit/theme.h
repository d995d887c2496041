#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/market/fundamentals_format.h"
#include "core/rules/break_even.h"

// The one dark theme of the program: colours, fonts, font scale, themed-widget styles,
// risk-level helpers and the break-even constants shared by the holding views.
namespace qv {

// A colour of the theme. Converts to QColor for painting and gives its hex form for style sheets.
struct Colour {
  const char* hex;
  operator QColor() const { return QColor(QString::fromLatin1(hex)); }
  QColor q() const { return *this; }
  QString css() const { return QString::fromLatin1(hex); }
};

struct Palette {
  Colour bg{"#1A1F2E"};       // window and page background
  Colour surface{"#222837"};  // bars, headers, status bar, chart panels
  Colour card{"#2A3040"};     // cards, tables, chart canvases
  Colour card2{"#313848"};    // inner panels of cards
  Colour border{"#363E52"};   // separators, tracks, grid lines
  Colour border2{"#424D62"};  // default button background, scroll bar
  Colour text{"#E8EDF5"};
  Colour muted{"#8A95A8"};  // labels, secondary text, inactive tabs
  Colour dim{"#5A6478"};    // tertiary text, pressed buttons
  Colour green{"#2ECC8A"};
  Colour green_bg{"#1A2E26"};
  Colour red{"#E8495A"};
  Colour red_bg{"#2E1A1E"};
  Colour yellow{"#F0A030"};
  Colour yellow_bg{"#2E2410"};
  Colour blue{"#5AAFEE"};
  Colour blue_bg{"#162230"};
  Colour orange{"#E87840"};
  Colour input_bg{"#1E2435"};
  Colour input_bd{"#4A5568"};
  // Two fixed button colours used on several pages.
  Colour edit_btn{"#1A4D8F"};
  Colour danger_btn{"#8F1A1A"};
  // The keyboard focus ring: a light line with a dark edge inside it.
  Colour focus{"#F2F7FF"};
  Colour focus_edge{"#0B0E16"};

  // Look-up by the table's key (`C["card"]`); an unknown key throws std::out_of_range.
  const Colour& operator[](std::string_view key) const;
};

inline constexpr Palette C{};

// Font families, in order of preference. The first entry is the design family; the rest exist on
// Linux and Windows and keep the text / fixed-width split. The colour emoji font comes last so that
// emoji in labels render in colour wherever the text font lacks them.
enum class Family { text, mono };
const QStringList& font_families(Family f);

// Font scale 1, 2 or 3, set once at start. `_fs(base)` gives the point size for a base size.
int font_scale();
int _fs(int base);

// One entry of the font table: family, base size and weight; `size()` is the scaled point size.
struct FontSpec {
  Family family = Family::text;
  int base = 10;
  bool bold = false;

  int size() const { return _fs(base); }
  QFont font() const;
  operator QFont() const { return font(); }
  // "font-family: ...; font-size: ..pt; font-weight: .." for style sheets.
  QString css() const;
};

// Builds a font on the spot from one of the two families with a scaled size.
inline FontSpec text_font(int base, bool bold = false) { return {Family::text, base, bold}; }
inline FontSpec mono_font(int base, bool bold = false) { return {Family::mono, base, bold}; }

struct FontTable {
  FontSpec h1{Family::text, 15, true};
  FontSpec h2{Family::text, 12, true};
  FontSpec body{Family::text, 10, false};
  FontSpec sm{Family::text, 9, false};
  FontSpec xs{Family::text, 8, false};
  FontSpec mono{Family::mono, 10, false};
  FontSpec mono_b{Family::mono, 11, true};
  FontSpec mono_lg{Family::mono, 14, true};
  FontSpec tag{Family::text, 9, true};

  const FontSpec& operator[](std::string_view key) const;
};

// The font table. It exists from program load at scale 1; `_rebuild_fonts` sets the scale before
// any window is built. Sizes follow the scale through `FontSpec::size()`.
extern const FontTable& F;
void _rebuild_fonts(int scale);

// The configured `font_scale` value as the window reads it: 1, 2 or 3; anything else (5, "abc",
// 2.5, absent) gives 2. Whole numbers written as text ("3") are taken as numbers.
int parse_font_scale(const Json& value);

// Tree rows are 34 px at scale 1 and grow 6 px per step.
int tree_row_height();

// Styles the themed widgets (tables, headings, combo boxes, sliders, scroll bars) once, on the
// Fusion style, as an application style sheet. Widgets opt in with the property "qvStyle"
// ("Treeview", "TCombobox", "Horizontal.TScale"); the builders in widgets.h set it.
void setup_styles();
QString app_style_sheet();

// Risk levels of a RiskSummary: canonical name, colour and emoji.
std::string _norm_risk_level(std::string_view level);
inline std::string _norm_risk_level(const std::string& level) {
  return _norm_risk_level(std::string_view(level));
}
inline std::string _norm_risk_level(const char* level) {
  return _norm_risk_level(std::string_view(level ? level : ""));
}
std::string _norm_risk_level(const std::optional<std::string>& level);
Colour _risk_color(std::string_view level);
// The colour of a PER/PBR judgement; `base` for an unknown or unjudged value.
QColor fund_tone_colour(FundTone t, QColor base);
QString _risk_emoji(std::string_view level);

// Break-even of a holding (BEP_BUY_FEE, BEP_SELL_FEE, BEP_TAX, break_even_price) lives in core.

}  // namespace qv

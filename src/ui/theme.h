#pragma once

#include <QString>

namespace korvane {

// The named colours that code uses directly (card values, chart backgrounds, table cells).
// Everything else is styled by the application-wide sheet through object names and the
// `class` property.
inline constexpr const char* GOLD = "#d4a941";
inline constexpr const char* GOLD_DIM = "#a8842f";
inline constexpr const char* BG = "#101012";
inline constexpr const char* PANEL = "#17171a";
inline constexpr const char* PANEL_2 = "#1e1e22";
inline constexpr const char* BORDER = "#2a2a30";
inline constexpr const char* TEXT = "#e8e6e0";
inline constexpr const char* TEXT_DIM = "#9a978f";
inline constexpr const char* GREEN = "#3ecf8e";
inline constexpr const char* RED = "#e5484d";

// The one style sheet applied to the whole application at start-up.
QString app_style_sheet();

} // namespace korvane

#pragma once

#include <QIcon>
#include <QStringList>

namespace korvane {

// The window and tray icon: the first "app.ico" that loads from the icon folders, else a
// drawn gold K on the panel colour.
QIcon make_app_icon();

// Where "app.ico" is looked for, in order, without duplicates.
QStringList app_icon_folders();

// The drawn fallback, 64 × 64.
QIcon drawn_app_icon();

} // namespace korvane

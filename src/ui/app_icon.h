#pragma once

#include <QIcon>
#include <QStringList>

namespace korvane {

// The window and tray icon: the first "app.ico" that loads from the icon folders (the Windows
// release ships the icon of its executables there), else the drawn mark.
QIcon make_app_icon();

// Where "app.ico" is looked for, in order, without duplicates.
QStringList app_icon_folders();

// The drawn fallback: the mark at each of APP_MARK_SIZES.
QIcon drawn_app_icon();

} // namespace korvane

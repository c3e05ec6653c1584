#pragma once

#include <QString>

namespace korvane {

inline constexpr const char* APP_VERSION = "1.7.0";

// "full", or "lite" once the Lite entry point has called set_edition("lite") before main.
QString edition();
void set_edition(const QString& value);
inline bool is_lite()
{
    return edition() == QLatin1String("lite");
}

// The folder of the started program file: it holds korvane.db, korvane.log and backups/.
// Tests point it at a temporary folder with set_program_dir().
QString program_dir();
void set_program_dir(const QString& dir);

} // namespace korvane

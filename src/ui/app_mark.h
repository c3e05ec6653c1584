#pragma once

#include <QImage>

namespace korvane {

// The sizes Windows asks an icon file for (lists, task bar, Explorer's large views).
inline constexpr int APP_MARK_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

// The program's mark, a gold K on the panel colour, `size` pixels square. Also drawn by the
// Windows build's icon tool, so it needs Qt Gui only.
QImage draw_app_mark(int size);

} // namespace korvane

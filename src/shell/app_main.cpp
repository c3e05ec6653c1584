/*
 * Constructs the Qt application, then returns 0.
 */
#include "shell/app_main.h"

#include <QApplication>

namespace korvane {

int app_main(int argc, char** argv)
{
    // Qt keeps argc by reference.
    QApplication app(argc, argv);
    return 0;
}

} // namespace korvane

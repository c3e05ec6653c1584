/*
 * Selects the Lite edition before app_main, whose start-up reads it.
 */
#include "app/app_main.h"
#include "base/app_info.h"

int main(int argc, char** argv)
{
    korvane::set_edition(QStringLiteral("lite"));
    return korvane::app_main(argc, argv);
}

/*
 * Starts the program and returns app_main's result as exit code.
 */
#include "app/app_main.h"

int main(int argc, char** argv)
{
    return korvane::app_main(argc, argv);
}

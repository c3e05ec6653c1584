#pragma once

namespace korvane {

// The program's entry, shared by the full and the Lite executable.
int app_main(int argc, char** argv);

} // namespace korvane

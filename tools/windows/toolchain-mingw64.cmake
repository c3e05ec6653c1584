# Cross-compiling for Windows x86-64 with Debian's mingw-w64, posix-threads variant
# (the win32-threads one has no std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# deps.sh copies this file into the dependency cache, beside the prefix it installs into.
if(DEFINED ENV{KORVANE_WIN_PREFIX})
  set(KORVANE_WIN_PREFIX $ENV{KORVANE_WIN_PREFIX})
elseif(NOT KORVANE_WIN_PREFIX)
  set(KORVANE_WIN_PREFIX ${CMAKE_CURRENT_LIST_DIR}/prefix)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${KORVANE_WIN_PREFIX})
# Programs run on the build machine; libraries, headers and packages come from the target side.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

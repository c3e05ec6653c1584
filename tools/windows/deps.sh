#!/usr/bin/env bash
# Builds the Windows x86-64 dependencies (Qt base and charts, SQLite, zlib, libxlsxwriter,
# simdjson) from Debian 12's own source packages into $KORVANE_WIN_DEPS, once. A finished
# dependency leaves a stamp naming its version, and its sources and build folder are
# removed; later runs skip it.
set -euo pipefail
shopt -s inherit_errexit
here=$(cd "$(dirname "$0")" && pwd)
deps=${KORVANE_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-win-deps}
jobs=${KORVANE_WIN_JOBS:-8}
prefix=$deps/prefix
triple=x86_64-w64-mingw32

# The versions Debian 12 ships; the host's Qt tools must be the same Qt release.
qtbase_ver=${QTBASE_VERSION:-6.4.2+dfsg-10}
qtcharts_ver=${QTCHARTS_VERSION:-6.4.2-3}
sqlite_ver=${SQLITE_VERSION:-3.40.1-2+deb12u2}
# zlib's +deb12u1 only mends contrib/minizip, which is not built here, and lives on the
# security archive alone; the release version is on every mirror.
zlib_ver=${ZLIB_VERSION:-1:1.2.13.dfsg-1}
xlsx_ver=${XLSXWRITER_VERSION:-1.1.4-2}
gtest_ver=${GOOGLETEST_VERSION:-1.12.1-0.2}
simdjson_ver=${SIMDJSON_VERSION:-3.0.1-1}

mkdir -p "$deps"/{src,build,stamps} "$prefix"
# Qt's installed toolchain file points back at the one it was built with: keep that copy
# in the cache, not in a source tree that may move.
cp "$here/toolchain-mingw64.cmake" "$deps/toolchain-mingw64.cmake"
toolchain=$deps/toolchain-mingw64.cmake
export KORVANE_WIN_PREFIX=$prefix

stamp() { echo "$deps/stamps/$1-${2//:/_}"; }
log() { echo "windows deps: $*"; }

# apt-get source with a deb-src entry that lives only in the cache: the machine's own apt
# lists and caches stay as they are. apt checks the files against the signed archive index.
apt_dir=$deps/apt
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/none.list" -o "Dir::Etc::SourceParts=$apt_dir/sources"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "Dir::State::status=/var/lib/dpkg/status" -o "APT::Sandbox::User=root")
apt_ready=
apt_prepare() {
    [ -n "$apt_ready" ] && return
    mkdir -p "$apt_dir"/{sources,lists/partial,cache/archives/partial}
    : > "$apt_dir/none.list"
    cat > "$apt_dir/sources/debian-src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get "${apt_opts[@]}" -q update
    apt_ready=1
}

# fetch PACKAGE VERSION -> prints the unpacked source folder. dpkg-source refuses a .dsc
# whose signature is not one of Debian's keyrings (package debian-keyring).
fetch() {
    local pkg=$1 ver=$2 dir=$deps/src/$1-${2//:/_}
    if [ ! -d "$dir" ]; then
        apt_prepare >&2
        local dl=$deps/src/dl-$pkg
        rm -rf "$dl" && mkdir -p "$dl"
        # Explicit returns: callers may test this function, which turns errexit off inside it.
        (cd "$dl" && apt-get "${apt_opts[@]}" -q source --download-only "$pkg=$ver") >&2 || return 1
        local dsc
        dsc=$(ls "$dl"/*.dsc) || return 1
        # Unpacked inside the download folder, which also catches the tarball copies
        # dpkg-source leaves beside what it unpacks.
        dpkg-source --require-valid-signature -x "$dsc" "$dl/tree" >&2 || return 1
        mv "$dl/tree" "$dir" || return 1
        rm -rf "$dl"
    fi
    echo "$dir"
}

# cmake_build NAME SRC TOOLCHAIN CMAKE-ARGS...: configures, builds and installs one CMake
# project into the prefix, then drops its build folder and sources. Logs stay in $deps/build.
cmake_build() {
    local name=$1 src=$2 tc=$3; shift 3
    local b=$deps/build/$name log=$deps/build/$name
    rm -rf "$b"
    run_logged "$log-configure.log" cmake -G Ninja -S "$src" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$tc" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
    run_logged "$log-build.log" cmake --build "$b" -j"$jobs"
    run_logged "$log-install.log" cmake --install "$b"
    rm -rf "$b" "$src"
}

# run_logged LOG COMMAND...: the command's output goes to LOG, whose end is shown on failure.
run_logged() {
    local log=$1; shift
    "$@" > "$log" 2>&1 || { tail -n 30 "$log" >&2; echo "windows deps: failed, see $log" >&2; return 1; }
}

build_zlib() {
    local s; s=$(stamp zlib "$zlib_ver"); [ -e "$s" ] && return
    log "zlib $zlib_ver"
    local src; src=$(fetch zlib "$zlib_ver")
    local b=$deps/build/zlib; rm -rf "$b"; mkdir -p "$b"
    # Debian's source drops zlib's win32 makefile; the library is these few files.
    local f
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
             inftrees trees uncompr zutil; do
        $triple-gcc-posix -O2 -c "$src/$f.c" -o "$b/$f.o"
    done
    $triple-gcc-ar-posix rcs "$b/libz.a" "$b"/*.o
    install -Dm644 "$b/libz.a" "$prefix/lib/libz.a"
    install -Dm644 -t "$prefix/include" "$src/zlib.h" "$src/zconf.h"
    rm -rf "$b" "$src"; touch "$s"
}

build_sqlite() {
    local s; s=$(stamp sqlite "$sqlite_ver"); [ -e "$s" ] && return
    log "sqlite $sqlite_ver"
    local src; src=$(fetch sqlite3 "$sqlite_ver")
    local b=$deps/build/sqlite; rm -rf "$b"; mkdir -p "$b"
    # The amalgamation is generated with host tools (tclsh, a host C compiler), then the
    # one source file is compiled for Windows.
    (cd "$b" && "$src/configure" --disable-tcl >/dev/null && make -j"$jobs" sqlite3.c >/dev/null)
    $triple-gcc-posix -O2 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 -DSQLITE_THREADSAFE=1 \
        -DSQLITE_ENABLE_COLUMN_METADATA -c "$b/sqlite3.c" -o "$b/sqlite3.o"
    $triple-gcc-ar-posix rcs "$b/libsqlite3.a" "$b/sqlite3.o"
    install -Dm644 "$b/libsqlite3.a" "$prefix/lib/libsqlite3.a"
    install -Dm644 -t "$prefix/include" "$b/sqlite3.h" "$src/src/sqlite3ext.h"
    rm -rf "$b" "$src"; touch "$s"
}

# cmake_dep STAMP PACKAGE VERSION CMAKE-ARGS...: one CMake dependency built with our toolchain.
cmake_dep() {
    local name=$1 pkg=$2 ver=$3; shift 3
    local s; s=$(stamp "$name" "$ver"); [ -e "$s" ] && return
    log "$pkg $ver"
    local src; src=$(fetch "$pkg" "$ver")
    cmake_build "$name" "$src" "$toolchain" "$@"
    touch "$s"
}

build_xlsxwriter() {
    cmake_dep xlsxwriter libxlsxwriter "$xlsx_ver" -DBUILD_SHARED_LIBS=OFF -DZLIB_ROOT="$prefix"
}

# The scan reads its price answers with it where it is there, as on Linux.
build_simdjson() {
    cmake_dep simdjson simdjson "$simdjson_ver" -DBUILD_SHARED_LIBS=OFF -DSIMDJSON_DEVELOPER_MODE=OFF
}

build_qtbase() {
    local s; s=$(stamp qtbase "$qtbase_ver"); [ -e "$s" ] && return
    log "qtbase $qtbase_ver (the long one)"
    local src; src=$(fetch qt6-base "$qtbase_ver")
    # Debian's source drops the third-party wintab.h, hence no tablet events. OpenGL must
    # stay on: the 6.4 Windows platform plugin does not compile without it. TLS goes
    # through Schannel, so there is no OpenSSL to ship.
    cmake_build qtbase "$src" "$toolchain" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
        -DFEATURE_tabletevent=OFF -DINPUT_opengl=desktop -DFEATURE_openssl=OFF -DFEATURE_schannel=ON
    touch "$s"
}

build_qtcharts() {
    local s; s=$(stamp qtcharts "$qtcharts_ver"); [ -e "$s" ] && return
    log "qtcharts $qtcharts_ver"
    # Optional: without it the chart pages show their text fallback. A later run tries again.
    local src
    if ! src=$(fetch qt6-charts "$qtcharts_ver"); then
        log "qtcharts sources could not be fetched: building without charts"
        return 0
    fi
    cmake_build qtcharts "$src" "$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    touch "$s"
}

# Only the cross-built test programs need it.
build_googletest() {
    cmake_dep googletest googletest "$gtest_ver" -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF
}

main() {
    case ${1:-all} in
        all) build_zlib; build_sqlite; build_xlsxwriter; build_simdjson; build_qtbase; build_qtcharts ;;
        *) "build_$1" ;;
    esac
    log "ready in $deps"
}
# Read to the end before anything runs, so editing this file during a long build is harmless.
main "$@"; exit

#!/usr/bin/env bash
# Cross-builds the Windows x86-64 release of korvane and korvane-lite and packs it:
#   tools/windows/build.sh          dependencies (once), build, dist/ zip and installer
#   tools/windows/build.sh tests    the core test programs, run under wine64
set -euo pipefail
shopt -s inherit_errexit
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export KORVANE_WIN_DEPS=${KORVANE_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-win-deps}
jobs=${KORVANE_WIN_JOBS:-8}
prefix=$KORVANE_WIN_DEPS/prefix
triple=x86_64-w64-mingw32
mingw_dlls=(/usr/lib/gcc/$triple/12-posix/libstdc++-6.dll /usr/lib/gcc/$triple/12-posix/libgcc_s_seh-1.dll
            /usr/$triple/lib/libwinpthread-1.dll)
version=$(sed -n 's/^project(korvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
mode=${1:-release}

"$here/deps.sh" all
[ "$mode" = tests ] && "$here/deps.sh" googletest

# configure BUILD_DIR extra-cmake-args...
configure() {
    local b=$1; shift
    PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH= \
    cmake -G Ninja -S "$root" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_BENCH=OFF "$@" >/dev/null
}

# The DLLs a Windows binary imports that are ours to ship (Qt's and MinGW's), recursively;
# system DLLs are found nowhere here and so are left out.
dll_closure() {
    local -A seen=()
    local queue=("$@") f dep path
    while [ ${#queue[@]} -gt 0 ]; do
        f=${queue[0]}; queue=("${queue[@]:1}")
        for dep in $($triple-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p'); do
            [ -n "${seen[$dep]:-}" ] && continue
            seen[$dep]=1
            for path in "$prefix/bin/$dep" "${mingw_dlls[@]}"; do
                if [ "$(basename "$path")" = "$dep" ] && [ -e "$path" ]; then
                    echo "$path"; queue+=("$path"); break
                fi
            done
        done
    done
}

if [ "$mode" = tests ]; then
    b=$root/build-windows-tests
    export WINEPREFIX=${WINEPREFIX:-$KORVANE_WIN_DEPS/wineprefix}
    # Wine sets its prefix up on first use; do it once here, not in parallel test discoveries.
    WINEDEBUG=-all wineboot -i >/dev/null 2>&1 || true
    # The first program of a Wine session starts Wine's own service processes, which keep
    # that program's output open until the session ends: ninja and ctest would wait on
    # whichever test came first until the last one is done. An idle cmd started here owns
    # the session instead; it ends when this script closes its input.
    mkdir -p "$b"
    hold=$b/wine-session.fifo
    rm -f "$hold" && mkfifo "$hold"
    WINEDEBUG=-all wine cmd < "$hold" >/dev/null 2>&1 &
    exec 9>"$hold"
    configure "$b" -DKORVANE_BUILD_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR="$here/wine-run.sh"
    targets=${KORVANE_WIN_TESTS:-test_reference test_storage test_live_store test_scanner test_flip_eval test_live test_collector}
    # Test discovery after each link already runs the programs under Wine.
    cmake --build "$b" -j"$jobs" --target $targets
    cd "$b"
    # Programs not asked for leave a *_NOT_BUILT placeholder test.
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j4 -E '_NOT_BUILT$' --timeout 300
    # Signing, with a certificate made for the test, on one of the programs just built.
    "$here/sign_test.sh" "$(find "$b" -name test_reference.exe -print -quit)"
    exit 0
fi

b=$root/build-windows
# The icon of the programs, their windows and the installer: the program's own mark, drawn
# at every size by a small tool built with the host's Qt, packed by icotool.
icon_dir=$b/icon
rm -rf "$icon_dir"; mkdir -p "$icon_dir"
g++ -std=c++20 -O1 -fPIC -I"$root/src" $(pkg-config --cflags Qt6Gui) "$here/make_icon.cpp" "$root/src/ui/app_mark.cpp" \
    $(pkg-config --libs Qt6Gui) -o "$icon_dir/make_icon"
"$icon_dir/make_icon" "$icon_dir" 2>/dev/null
icon=$icon_dir/app.ico
# 32 bits each, and the largest as PNG as Windows expects it.
icotool -c -b 32 -o "$icon" "$icon_dir"/{16,24,32,48,64,128}.png -r "$icon_dir/256.png"
configure "$b" -DKORVANE_BUILD_TESTS=OFF -DKORVANE_APP_ICON="$icon"
cmake --build "$b" -j"$jobs" --target korvane korvane-lite

# Stage the folder a player unpacks: the programs, Qt's plugins in the folders Qt looks for
# beside the program, every DLL they import, the player README.
name=korvane-$version-windows-x64
stage=$b/stage/$name
rm -rf "$b/stage"; mkdir -p "$stage"
cp "$b/korvane.exe" "$b/korvane-lite.exe" "$stage/"
# The window and the tray load it from beside the program: the same icon as the files'.
cp "$icon" "$stage/app.ico"
for dir in platforms styles imageformats tls networkinformation; do
    [ -d "$prefix/plugins/$dir" ] || continue
    mkdir -p "$stage/$dir"
    cp "$prefix/plugins/$dir"/*.dll "$stage/$dir/"
done
# The offscreen, minimal and Direct2D platforms are not for players.
rm -f "$stage/platforms/"{qoffscreen,qminimal,qdirect2d}.dll
for dll in $(dll_closure "$stage"/*.exe "$stage"/*/*.dll | sort -u); do cp "$dll" "$stage/"; done
# Debian's MinGW runtime and the Qt libraries carry symbol tables a player has no use for.
find "$stage" \( -name '*.dll' -o -name '*.exe' \) -exec $triple-strip --strip-unneeded {} +
# Signed after stripping, which would break the signature.
"$here/sign.sh" "$stage/korvane.exe" "$stage/korvane-lite.exe"
sed 's/$/\r/' "$here/README-player.txt" > "$stage/README.txt"
# Qt's own texts in Russian (standard buttons, file dialogs): the program looks in
# translations/ beside itself first, and the compiled file is the same on every platform.
mkdir -p "$stage/translations"
cp /usr/share/qt6/translations/qtbase_ru.qm "$stage/translations/"

mkdir -p "$root/dist"
zip_file=$root/dist/$name.zip
rm -f "$zip_file"
(cd "$b/stage" && zip -qr9 "$zip_file" "$name")

# The uninstaller removes exactly the files installed; what the program wrote beside them
# (the database, backups, the log) stays unless the player asks.
(cd "$stage" && find . -type f | sed 's|^\./||; s|/|\\|g' | sort |
    sed 's/.*/  Delete "$INSTDIR\\&"/' > "$b/uninstall-files.nsh"
 cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||; s|/|\\|g' | sort -r |
    sed 's/.*/  RMDir "$INSTDIR\\&"/' >> "$b/uninstall-files.nsh")
setup_file=$root/dist/korvane-$version-windows-x64-setup.exe
# The licence pages are the About page's document.
python3 "$here/licence_text.py" "$root" "$version" "$b/licence-ru.txt" "$b/licence-en.txt"
holder=$(sed -n 's/.*RIGHTS_HOLDER = "\([^"]*\)".*/\1/p' "$root/src/app/about_page.h")
sign_define=()
[ -n "${KORVANE_SIGN_CERT:-}${KORVANE_SIGN_KEY:-}" ] && sign_define=(-DSIGN="$here/sign.sh")
rm -f "$setup_file"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DUNINSTALL_LIST="$b/uninstall-files.nsh" \
    -DOUTFILE="$setup_file" -DICON="$icon" -DLICENCE_RU="$b/licence-ru.txt" -DLICENCE_EN="$b/licence-en.txt" \
    -DHOLDER="$holder" "${sign_define[@]}" "$here/installer.nsi"
"$here/sign.sh" "$setup_file"

# Read back what Explorer shows: an icon group and a version resource in each file.
for f in "$stage/korvane.exe" "$stage/korvane-lite.exe" "$setup_file"; do
    resources=$(wrestool -l "$f")
    if ! grep -q -- '--type=14' <<<"$resources" || ! grep -q -- '--type=16' <<<"$resources"; then
        echo "windows: $(basename "$f") lacks its icon or version resource" >&2
        exit 1
    fi
done
echo "windows: icon and version resources present in korvane.exe, korvane-lite.exe and the installer"

ls -l "$zip_file" "$setup_file"

#!/usr/bin/env bash
# The exit case under Wine, RUNS times (default 20), on the release `make windows` staged:
# korvane.exe with the receiver on and a price cache, five Black Market buy orders that the
# cache turns into flips (whose item names and icons the program then asks the game's services
# for), 3 s, Alt+F4. Every run must end its process within 10 s of the window closing.
# Before the TLS backends were loaded on the GUI thread at start-up, every run of this hung.
#   tools/windows/exit_test.sh [RUNS]
# The services are the real ones unless KORVANE_GAMEINFO_URL / KORVANE_RENDER_URL say
# otherwise; a machine that cannot reach them is the case this checks. Needs Xvfb and xdotool.
set -euo pipefail
shopt -s inherit_errexit
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
deps=${KORVANE_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-win-deps}
version=$(sed -n 's/^project(korvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
stage=$root/build-windows/stage/korvane-$version-windows-x64
runs=${1:-20}
exit_limit=10
[ -f "$stage/korvane.exe" ] || { echo "exit test: $stage/korvane.exe missing, run make windows first" >&2; exit 2; }

# A prefix of its own whose fonts leave out the host's colour emoji, which Qt's GDI font
# engine cannot read under Wine 8 (CONTRIBUTING.md, Windows build).
export WINEPREFIX=${KORVANE_EXIT_WINEPREFIX:-$deps/wineprefix-gui}
mkdir -p "$deps"
export FONTCONFIG_FILE=$deps/fonts-no-emoji.conf
echo '<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir></fontconfig>' > "$FONTCONFIG_FILE"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: the first free number from 140 on.
for n in $(seq 140 199); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    sleep 1
    if kill -0 "$xvfb_pid" 2>/dev/null; then export DISPLAY=:$n; break; fi
    xvfb_pid=
done
[ -n "$xvfb_pid" ] || { echo "exit test: no free X display" >&2; exit 2; }

# The receiver's port: one nothing listens on now (a script, not a test: the program reads
# its port from the settings, and the window between this check and its start is short).
port=
while [ -z "$port" ]; do
    candidate=$(( 20000 + RANDOM % 30000 ))
    ss -ltnH "sport = :$candidate" | grep -q . || port=$candidate
done

app=$work/app
cp -r "$stage" "$app"
items=(T5_BAG T6_BAG T6_CAPE T7_CAPE T8_BAG)

seed_db() {
    rm -rf "$app/korvane.db" "$app/korvane.db-wal" "$app/korvane.db-shm" "$app/backups" "$app"/korvane.log*
    local now sql
    now=$(date +%Y-%m-%dT%H:%M:%S)
    # The two tables as the program creates them; it adds the rest when it opens the file.
    sql="CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE prices (item_id TEXT, quality INTEGER, city TEXT, sell_min INTEGER, buy_max INTEGER, updated TEXT,
                     PRIMARY KEY (item_id, quality, city));
INSERT INTO settings VALUES ('live_port', '$port'), ('live_autostart', 'true'), ('client_autolaunch', 'false'),
                            ('live_use_server', 'false'), ('minimize_to_tray', 'false'), ('ui_lang', '\"ru\"');"
    local id
    for id in "${items[@]}"; do
        sql+="INSERT INTO prices VALUES ('$id', 1, 'Martlock', 10000, 0, '$now');"
    done
    sqlite3 "$app/korvane.db" "$sql"
}

orders() {
    local id n=0 sep= out='{"Orders":['
    for id in "${items[@]}"; do
        n=$((n + 1))
        out+="$sep{\"Id\":$((9649105990 + n)),\"ItemTypeId\":\"$id\",\"ItemGroupTypeId\":\"$id\",\"LocationId\":\"3003\","
        out+="\"QualityLevel\":1,\"EnchantmentLevel\":0,\"UnitPriceSilver\":400000000,\"Amount\":5,"
        out+="\"AuctionType\":\"request\",\"Expires\":\"3026-03-06T06:28:46.935876\"}"
        sep=,
    done
    echo "$out]}"
}

post_orders() {
    curl -s -o /dev/null -w '%{http_code}' --max-time 5 -H 'User-Agent: Go-http-client/1.1' \
        -H 'Content-Type: application/json' --data-binary "$(orders)" "http://127.0.0.1:$port/marketorders.ingest"
}

window_id() {
    { xdotool search --onlyvisible --name '^Korvane  v' 2>/dev/null || true; } | head -n 1
}

now_ms() { date +%s%3N; }

passed=0
for run in $(seq 1 "$runs"); do
    seed_db
    (cd "$app" && exec wine korvane.exe) >"$work/wine-$run.log" 2>&1 &
    app_pid=$!
    # Up: the receiver answers (the first start of a Wine prefix takes a while).
    status=
    for _ in $(seq 1 120); do
        status=$(post_orders || true)
        [ "$status" = 200 ] && break
        sleep 0.5
    done
    wid=
    for _ in $(seq 1 40); do wid=$(window_id); [ -n "$wid" ] && break; sleep 0.25; done
    if [ "$status" != 200 ] || [ -z "$wid" ]; then
        echo "exit test: run $run: the program did not come up (receiver $status, window ${wid:-none})" >&2
        exit 1
    fi
    # The live page, and its computation now rather than at the next automatic one: the flips
    # are on screen and their names and icons being asked for when the window closes. The
    # places are those of the window as Wine opens it on this 1600 x 1000 screen.
    xdotool mousemove 86 218 click 1
    sleep 1
    xdotool mousemove 525 406 click 1
    sleep 3
    # KORVANE_EXIT_SHOT=FILE.png keeps a picture of the window as it was closed (first run).
    if [ -n "${KORVANE_EXIT_SHOT:-}" ] && [ "$run" = 1 ]; then
        import -window root "$KORVANE_EXIT_SHOT" || true
        cp "$app/korvane.log" "${KORVANE_EXIT_SHOT%.png}.log" 2>/dev/null || true
    fi
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    xdotool key --window "$wid" --clearmodifiers alt+F4
    # The window goes once the exit sequence (stops, backup, purge) has run.
    closed=
    for _ in $(seq 1 240); do
        if [ -z "$(window_id)" ]; then closed=$(now_ms); break; fi
        sleep 0.25
    done
    [ -n "$closed" ] || { echo "exit test: run $run: the window did not close" >&2; exit 1; }
    ended=
    while [ $(( $(now_ms) - closed )) -lt $((exit_limit * 1000)) ]; do
        if ! kill -0 "$app_pid" 2>/dev/null; then ended=$(now_ms); break; fi
        sleep 0.1
    done
    logged=$(grep -c "Программа закрыта" "$app/korvane.log" 2>/dev/null || true)
    if [ -n "$ended" ]; then
        wait "$app_pid" 2>/dev/null || true
        passed=$((passed + 1))
        echo "exit test: run $run: ended $(( ended - closed )) ms after the window closed"
    else
        echo "exit test: run $run: still alive ${exit_limit} s after the window closed ("Программа закрыта" logged: $logged)" >&2
        kill -9 "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    app_pid=
done
echo "exit test: $passed of $runs runs ended within ${exit_limit} s of the window closing"
[ "$passed" -eq "$runs" ]

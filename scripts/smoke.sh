#!/usr/bin/env bash
# smoke.sh BUILD_DIR: installs the build into a scratch prefix, starts the
# installed program on a virtual X display, waits for its main window, saves a
# screenshot to BUILD_DIR/artifacts/smoke.png, closes the window with Escape,
# and checks that the program then ends by itself with status 0. Needs the X
# tools of scripts/debian-packages.txt.
# smoke.sh --installed PREFIX OUT_DIR [DRIVER]: the same on a program that is
# already installed under PREFIX (bin/vellobrin), with the screenshot in
# OUT_DIR; with DRIVER, started with --driver DRIVER, and the library loaded
# must be that driver's of PREFIX.
set -euo pipefail

title='大量サンプルの一括取得'
show_wait=20 # seconds for the window to appear
exit_wait=5  # seconds for the program to end once its window is closed

fail() {
    echo "smoke: FAIL: $*" >&2
    exit 1
}

# The part that runs inside the virtual display: the program, its window,
# the screenshot and the close.
if [[ ${1:-} == --on-display ]]; then
    exe=$2 shot=$3 log=$4 prefix=$5
    shift 5
    export QT_QPA_PLATFORM=xcb
    "$exe" "$@" >"$log" 2>&1 &
    pid=$!
    stop() {
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    }
    trap stop EXIT

    wid=
    for ((i = 0; i < show_wait * 5; ++i)); do
        wid=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
        [[ -n $wid ]] && break
        kill -0 "$pid" 2>/dev/null || fail "the program ended before showing its window: $(cat "$log")"
        sleep 0.2
    done
    [[ -n $wid ]] || fail "no window titled \"$title\" within ${show_wait} s"
    echo "smoke: window $wid: $(xwininfo -id "$wid" | awk '/Width:|Height:/ {printf "%s %s ", $1, $2}')"
    lib=$(awk '$6 ~ /\/libcaio\.so$/ { print $6; exit }' "/proc/$pid/maps")
    [[ -n $lib ]] || fail "the program has loaded no libcaio.so"
    [[ $(realpath "$lib") == "$(realpath "$prefix")"/* ]] ||
        fail "libcaio.so loaded from $lib, outside $prefix"
    echo "smoke: libcaio.so from $lib"

    # Mapped is not yet drawn: wait until the window shows more than a few
    # colours (its texts and frames) before the screenshot.
    for ((i = 0; i < show_wait * 5; ++i)); do
        colours=$(import -window "$wid" png:- 2>/dev/null | convert - -format %k info: 2>/dev/null || echo 0)
        ((colours > 8)) && break
        sleep 0.2
    done
    ((colours > 8)) || fail "window $wid still blank after ${show_wait} s"
    import -window root "$shot" || fail "could not take the screenshot"
    echo "smoke: screenshot $shot"

    # No window manager runs here: focus the window directly, then press
    # Escape on the keyboard, which the dialog takes as its cancel.
    timeout 5 xdotool windowfocus --sync "$wid" || fail "could not focus window $wid"
    xdotool key Escape || fail "could not press Escape"
    for ((i = 0; i < exit_wait * 10; ++i)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        fail "the program was still running ${exit_wait} s after its window was closed"
    fi
    status=0
    wait "$pid" || status=$?
    trap - EXIT
    [[ $status -eq 0 ]] || fail "the program exited with status $status: $(cat "$log")"
    echo "smoke: the program ended with status 0"
    exit 0
fi

usage() {
    echo "usage: $0 BUILD_DIR | $0 --installed PREFIX OUT_DIR [DRIVER]" >&2
    exit 2
}
for tool in cmake xvfb-run xauth xdotool import xwininfo; do
    command -v "$tool" >/dev/null || fail "$tool is missing (see scripts/debian-packages.txt)"
done
args=()
if [[ ${1:-} == --installed ]]; then
    [[ $# -eq 3 || $# -eq 4 ]] || usage
    prefix=$(cd "$2" && pwd) || fail "no install prefix $2"
    out=$3
    drivers=$prefix
    if [[ -n ${4:-} ]]; then
        args=(--driver "$4")
        drivers=$prefix/lib/vellobrin/$4
    fi
else
    [[ $# -eq 1 ]] || usage
    build=$(cd "$1" && pwd) || fail "no build directory $1"
    out=$build/artifacts
    prefix=$(mktemp -d)
    trap 'rm -rf "$prefix"' EXIT
    cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
    drivers=$prefix
fi
exe=$prefix/bin/vellobrin
[[ -x $exe ]] || fail "no installed program at $exe"

# The installed program must load the driver library of its own prefix, not
# one that happens to be on the search path of this shell.
unset LD_LIBRARY_PATH

mkdir -p "$out"
shot=$out/smoke.png
rm -f "$shot"
# -noreset: the X server must not reset, refusing connections, each time the
# last of the tools that come and go leaves before the program is connected.
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
    bash "$0" --on-display "$exe" "$shot" "$out/vellobrin.log" "$drivers" "${args[@]}"
[[ -s $shot ]] || fail "no screenshot at $shot"
echo "smoke: OK"

#!/usr/bin/env bash
# program_x11.sh EXE: the real program in a real window on a virtual X
# display, closed in ways the close box is not: its window destroyed by
# another X client (xdotool windowclose), idle and during a run; and a close
# with a key queued behind it that would open the file chooser. Each time the
# program must end by itself within a few seconds, with status 0.
set -uo pipefail

title='大量サンプルの一括取得'
exit_wait=5 # seconds for the program to end once its window is gone

if [[ ${1:-} != --on-display ]]; then
    for tool in xvfb-run xauth xdotool; do
        command -v "$tool" >/dev/null || {
            echo "program_x11: $tool is missing (see scripts/debian-packages.txt)" >&2
            exit 1
        }
    done
    # -noreset: an X server resets when its last client leaves, and refuses
    # connections meanwhile; here programs and tools come and go.
    exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash "$0" --on-display "${1:?usage: $0 EXE}"
fi
exe=$(realpath "$2")
export QT_QPA_PLATFORM=xcb
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home"
export HOME=$scratch/home
cd "$scratch" || exit 1 # a chooser answered by its default name saves here

# start: the program, its window focused (no window manager runs here).
start() {
    "$exe" >"$scratch/log" 2>&1 &
    pid=$!
    wid=
    for ((i = 0; i < 100; ++i)); do
        wid=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
        [[ -n $wid ]] && break
        sleep 0.2
    done
    [[ -n $wid ]] && timeout 5 xdotool windowfocus --sync "$wid" && return
    echo "FAIL: no window titled \"$title\": $(cat "$scratch/log")"
    exit 1
}

# run INTERVAL SAMPLES: types the interval and the sample count into the form
# and starts a run with the keyboard (the focus starts on the exit button).
run() {
    local keys=(Tab Tab Tab Tab Tab Tab $(grep -o . <<<"$1") Tab $(grep -o . <<<"$2") Tab space)
    keys=("${keys[@]/./period}")
    xdotool key --delay 20 "${keys[@]}"
}

# ends CASE: the program ends within exit_wait seconds, with status 0, and
# leaves no window.
ends() {
    local status
    for ((i = 0; i < exit_wait * 10; ++i)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        local shown
        shown=$(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' ' ')
        echo "FAIL: $1: still running ${exit_wait} s after its window went; shown: ${shown:-none}"
        kill "$pid"
        wait "$pid" 2>/dev/null
        failures=$((failures + 1))
        return
    fi
    wait "$pid"
    status=$?
    if [[ $status -ne 0 ]]; then
        echo "FAIL: $1: ended with status $status: $(cat "$scratch/log")"
        failures=$((failures + 1))
    else
        echo "ok: $1"
    fi
}

start
xdotool windowclose "$wid"
ends "window destroyed while idle"

# A run of ten samples a second apart: the program must not wait for it.
start
run 1000000 10
sleep 1
xdotool windowclose "$wid"
ends "window destroyed during a run"

# Escape ends the dialog; a space for the focused save button, sent before
# the program read the Escape, must not open a chooser for a window that is
# gone. Stopped, the program reads both keys at once when it goes on.
start
run 1 100
sleep 1
xdotool key Tab # from the start button to the save button
sleep 0.5
kill -STOP "$pid"
xdotool key Escape space
sleep 0.5
kill -CONT "$pid"
ends "a key behind the close"

exit $((failures > 0))

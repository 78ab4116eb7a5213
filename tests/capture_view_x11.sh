#!/usr/bin/env bash
# capture_view_x11.sh EXE: `EXE capture --view` of the simulated board.
# Without a display it ends with status 8 and creates nothing. On a virtual X
# display the window's picture grows while the capture runs, the window
# stays open holding the capture once it ended, and the file is
# byte-identical to the same capture without --view; closing the window
# leaves the capture running to its end (status 0, the same file); Ctrl+C
# stops both (status 130, the rows taken in place); the display gone while it
# runs, the capture goes on to its end (status 0, the same file).
set -uo pipefail
exe=$1
# A real window on an X server: the suite's offscreen platform is not for it.
unset QT_QPA_PLATFORM
# shellcheck disable=SC2054 # the commas are a value of --channels
args=(capture --device AIO000 --channels 0,1,2,3 --interval 10 --thinning 1 --time --quiet)
fail() {
    echo "capture_view_x11: FAIL: $*" >&2
    exit 1
}
if [[ ${2:-} != --on-display ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    out=$(env -u DISPLAY -u QT_QPA_PLATFORM "$exe" "${args[@]}" --count 150000 --output "$work/none.csv" --view 2>&1)
    status=$?
    [[ $status -eq 8 && $out == *'no display to show the window on (DISPLAY is not set)'* ]] ||
        fail "without a display: status $status: $out"
    [[ -z $(ls -A "$work") ]] || fail "without a display, it created $(ls -A "$work")"
    # The same capture without the window, to compare with.
    env -u QT_QPA_PLATFORM "$exe" "${args[@]}" --count 150000 --output "$work/plain.csv" --no-metadata ||
        fail "the capture without --view failed"
    # The display gone while it runs: an X server of its own, killed.
    Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
    xvfb=$!
    for ((i = 0; i < 100; ++i)); do
        [[ -s $work/display ]] && break
        sleep 0.05
    done
    [[ -s $work/display ]] || fail "no Xvfb of its own"
    display=:$(cat "$work/display")
    DISPLAY=$display "$exe" "${args[@]}" --count 150000 --output "$work/orphan.csv" --view \
        --no-metadata 2>"$work/log" &
    pid=$!
    for ((i = 0; i < 100; ++i)); do
        DISPLAY=$display xdotool search --onlyvisible --name '^波形' >/dev/null 2>&1 && break
        sleep 0.05
    done
    kill "$xvfb"
    wait "$pid"
    status=$?
    [[ $status -eq 0 && $(cat "$work/log") == *'the display is gone; the capture goes on'* ]] ||
        fail "with its display gone: status $status: $(cat "$work/log")"
    cmp "$work/orphan.csv" "$work/plain.csv" || fail "with its display gone, the file differs"
    exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash "$0" "$exe" --on-display "$work"
fi
work=$3
unset QT_QPA_PLATFORM

# start NAME [OPTION...]: the capture with --view into NAME.csv (150000
# samples unless an option says), its window shown (pid, wid).
start() {
    "$exe" "${args[@]}" "${@:2}" --output "$work/$1.csv" --view >"$work/log" 2>&1 &
    pid=$!
    wid=
    for ((i = 0; i < 100; ++i)); do
        wid=$(xdotool search --onlyvisible --name "^波形 — $1\\.csv — capturing\$" 2>/dev/null |
            head -n 1 || true)
        [[ -n $wid ]] && break
        kill -0 "$pid" 2>/dev/null || fail "$1: ended before showing its window: $(cat "$work/log")"
        sleep 0.05
    done
    [[ -n $wid ]] || fail "$1: no window titled \"波形 — $1.csv — capturing\""
}
# ends WHAT STATUS: the command ends within 10 s, with STATUS.
ends() {
    for ((i = 0; i < 100; ++i)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -9 "$pid"
        fail "still running 10 s after $1"
    fi
    wait "$pid"
    status=$?
    [[ $status -eq $2 ]] || fail "ended with status $status after $1: $(cat "$work/log")"
}
picture() { import -window "$wid" rgb:- 2>/dev/null | md5sum; }

# The picture grows while it runs; the window holds the capture once it ended.
start watched --count 150000
first=$(picture)
grew=
for ((i = 0; i < 20; ++i)); do
    sleep 0.1
    [[ $(picture) != "$first" ]] && grew=1 && break
done
[[ -n $grew ]] || fail "the picture stayed the same while the capture ran"
for ((i = 0; i < 100; ++i)); do
    [[ -e $work/watched.csv ]] && break
    sleep 0.1
done
[[ -e $work/watched.csv ]] || fail "the capture did not end: $(cat "$work/log")"
for ((i = 0; i < 50; ++i)); do
    name=$(xdotool getwindowname "$wid" 2>/dev/null)
    [[ $name == '波形 — watched.csv — AIO000, 10 µs, '* ]] && break
    sleep 0.1
done
[[ $name == '波形 — watched.csv — AIO000, 10 µs, '* ]] ||
    fail "the window does not show the file once written: \"$name\""
kill -0 "$pid" 2>/dev/null || fail "the window closed when the capture ended: $(cat "$work/log")"
cmp "$work/watched.csv" "$work/plain.csv" || fail "the file differs from the capture without --view"
xdotool key --window "$wid" Escape 2>/dev/null
xdotool windowclose "$wid" 2>/dev/null
ends "its window was closed" 0

# Closing the window leaves the capture running to its end.
start closed --count 150000 --no-metadata
xdotool windowclose "$wid"
sleep 0.2
kill -0 "$pid" 2>/dev/null || fail "the capture ended with its window"
ends "the capture's end, its window closed" 0
cmp "$work/closed.csv" "$work/plain.csv" || fail "with its window closed, the file differs"

# Ctrl+C stops both.
start stopped --count 10000000
sleep 0.3
kill -INT "$pid"
ends "Ctrl+C" 130
xdotool search --onlyvisible --name '^波形' >/dev/null 2>&1 && fail "a window stayed after Ctrl+C"
lines=$(wc -l <"$work/stopped.csv")
((lines > 1)) || fail "after Ctrl+C the file has no rows"
echo "capture_view_x11: OK (${lines} rows when stopped)"

#!/usr/bin/env bash
# view_x11.sh EXE: `EXE view FILE` on a virtual X display, FILE a capture of
# the simulated board with its record: the window titled after the file, the
# device, the interval and the date shows with the program's icon, draws,
# draws on when sized far below its minimum (as a tiling window manager
# may), changes its picture when C places the cursors and 0 hides CH0, and
# Escape closes it and ends the command with status 0; destroyed by another
# X client (xdotool windowclose), it ends the command too; a FIFO is refused.
# S saves the rows in view through the real chooser.
set -uo pipefail
exe=$1
if [[ ${2:-} != --on-display ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    env -u QT_QPA_PLATFORM "$exe" capture --device AIO000 --channels 0,2 --interval 1 --count 5000 \
        --output "$work/run.csv" --quiet || {
        echo "view_x11: FAIL: the capture failed" >&2
        exit 1
    }
    exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash "$0" "$exe" --on-display "$work"
fi
work=$3
fail() {
    echo "view_x11: FAIL: $*" >&2
    exit 1
}
unset QT_QPA_PLATFORM

# open: EXE view on the capture, its window shown (pid, wid).
open_view() {
    "$exe" view "$work/run.csv" >"$work/log" 2>&1 &
    pid=$!
    wid=
    for ((i = 0; i < 100; ++i)); do
        wid=$(xdotool search --onlyvisible --name '^波形 — run\.csv — AIO000, 1 µs, 20[0-9-]+ [0-9:]+ UTC$' \
            2>/dev/null | head -n 1 || true)
        [[ -n $wid ]] && break
        kill -0 "$pid" 2>/dev/null || fail "ended before showing its window: $(cat "$work/log")"
        sleep 0.2
    done
    [[ -n $wid ]] || fail "no window titled \"波形 — run.csv — AIO000, 1 µs, <date>\""
}

# ends WHAT: the command ends within 5 s, with status 0.
ends() {
    for ((i = 0; i < 50; ++i)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        fail "still running 5 s after $1"
    fi
    wait "$pid"
    status=$?
    [[ $status -eq 0 ]] || fail "ended with status $status after $1: $(cat "$work/log")"
}

open_view
colours=0
for ((i = 0; i < 50; ++i)); do
    colours=$(import -window "$wid" png:- 2>/dev/null | convert - -format %k info: 2>/dev/null || echo 0)
    ((colours > 8)) && break
    sleep 0.2
done
((colours > 8)) || fail "the window stayed blank"
xprop -id "$wid" _NET_WM_ICON | grep -q '^_NET_WM_ICON(CARDINAL) = ' || fail "the window has no icon"
# Sized below its minimum, as a tiling window manager does: it draws on.
for size in "320 1" "1 1" "10 10" "45 30" "60 20" "1 200" "2 2" "760 420"; do
    # shellcheck disable=SC2086
    xdotool windowsize --sync "$wid" $size 2>/dev/null || xdotool windowsize "$wid" $size
    sleep 0.3
    kill -0 "$pid" 2>/dev/null || fail "ended when sized $size: $(cat "$work/log")"
done
timeout 5 xdotool windowfocus --sync "$wid" || fail "could not focus the window"
picture() { import -window "$wid" rgb:- 2>/dev/null | md5sum; }
# picture_changes KEY: the window's picture is another after KEY.
picture_changes() {
    local before after
    before=$(picture)
    xdotool key "$1"
    for ((i = 0; i < 30; ++i)); do
        after=$(picture)
        [[ $after != "$before" ]] && return 0
        sleep 0.1
    done
    fail "the picture stayed the same after the key $1"
}
picture_changes c
picture_changes 0
# S: the rows in view (all of them) through a real chooser into a CSV the
# same bytes as the capture's, with a record that names its source.
xdotool key s
chooser=
for ((i = 0; i < 50; ++i)); do
    chooser=$(xdotool search --onlyvisible --name '^表示範囲を保存$' 2>/dev/null | head -n 1 || true)
    [[ -n $chooser ]] && break
    sleep 0.2
done
[[ -n $chooser ]] || fail "S opened no chooser"
timeout 5 xdotool windowfocus --sync "$chooser" || fail "could not focus the chooser"
xdotool key ctrl+a
xdotool type --delay 5 "$work/cut.csv"
xdotool key Return
for ((i = 0; i < 50; ++i)); do
    [[ -f $work/cut.csv.json ]] && break
    sleep 0.2
done
cmp -s "$work/run.csv" "$work/cut.csv" || fail "the saved range is not the file's rows: $(cat "$work/log")"
grep -q '"source_rows": 5000' "$work/cut.csv.json" || fail "the saved range's record names no source"
timeout 5 xdotool windowfocus --sync "$wid" || fail "could not focus the window after saving"
xdotool key Escape
ends Escape

# A FIFO is refused before anything waits for a writer.
mkfifo "$work/fifo"
out=$(timeout 10 "$exe" view "$work/fifo" 2>&1)
status=$?
[[ $status -eq 6 && $out == *'cannot be read: a FIFO'* ]] || fail "view of a FIFO: status $status: $out"

# Destroyed by another X client, the window ends the command too.
open_view
xdotool windowclose "$wid"
ends "its window was destroyed by another client"
echo "view_x11: OK ($colours colours)"

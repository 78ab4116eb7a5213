#!/usr/bin/env bash
# view_x11.sh EXE: `EXE view FILE` on a virtual X display: the window titled
# after the file shows, draws, and Escape closes it and ends the command
# with status 0.
set -uo pipefail
exe=$1
if [[ ${2:-} != --on-display ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    printf 'CH0,CH2,\r\n0.100,-2.500\r\n12.346,-0.000\r\n5.000,5.000\r\n' >"$work/run.csv"
    exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash "$0" "$exe" --on-display "$work"
fi
work=$3
fail() {
    echo "view_x11: FAIL: $*" >&2
    exit 1
}
unset QT_QPA_PLATFORM
"$exe" view "$work/run.csv" >"$work/log" 2>&1 &
pid=$!
wid=
for ((i = 0; i < 100; ++i)); do
    wid=$(xdotool search --onlyvisible --name '^波形 — run\.csv$' 2>/dev/null | head -n 1 || true)
    [[ -n $wid ]] && break
    kill -0 "$pid" 2>/dev/null || fail "ended before showing its window: $(cat "$work/log")"
    sleep 0.2
done
[[ -n $wid ]] || fail "no window titled \"波形 — run.csv\""
colours=0
for ((i = 0; i < 50; ++i)); do
    colours=$(import -window "$wid" png:- 2>/dev/null | convert - -format %k info: 2>/dev/null || echo 0)
    ((colours > 8)) && break
    sleep 0.2
done
((colours > 8)) || fail "the window stayed blank"
timeout 5 xdotool windowfocus --sync "$wid" || fail "could not focus the window"
xdotool key Escape
for ((i = 0; i < 50; ++i)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    fail "still running 5 s after Escape"
fi
wait "$pid"
status=$?
[[ $status -eq 0 ]] || fail "ended with status $status: $(cat "$work/log")"
echo "view_x11: OK ($colours colours)"

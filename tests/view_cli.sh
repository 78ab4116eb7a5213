#!/usr/bin/env bash
# view_cli.sh EXE: the program's view and plot commands as a real process
# runs them, with no display and no Qt platform chosen: plot makes its
# picture offscreen and says nothing else, also of a capture with a time
# column and exact values; view says there is no display; each failure names
# the file (and line) with its own status; --help lists the statuses.
set -uo pipefail
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect STATUS PATTERN ARGS...: EXE ARGS ends with STATUS, without DISPLAY
# or QT_QPA_PLATFORM, and its output (standard output and error) matches.
expect() {
    local want=$1 pattern=$2
    shift 2
    local out status
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$exe" "$@" 2>&1)
    status=$?
    if [[ $status -ne $want || ! $out =~ $pattern ]]; then
        echo "FAIL: $*: status $status (want $want), output: $out"
        failures=$((failures + 1))
    else
        echo "ok: $*"
    fi
}

printf 'CH0,CH2,\r\n0.100,-2.500\r\n12.346,-0.000\r\n' >"$work/good.csv"
printf 'CH0,CH2,\r\n0.100,-2.500\r\n12.346\r\n' >"$work/short.csv"
printf 'CH0,\r\n0.100\r\n0.2' >"$work/cut.csv"

expect 0 '^$' plot "$work/good.csv" --output "$work/good.png" --size 400x300
if [[ $(head -c 8 "$work/good.png" | od -An -tx1 | tr -d ' \n') != 89504e470d0a1a0a ]]; then
    echo "FAIL: $work/good.png is no PNG"
    failures=$((failures + 1))
fi
expect 0 'cut.csv:3: the last line has no line end' plot "$work/cut.csv" --output "$work/cut.png"
expect 0 'Commands:.*vellobrin view .*vellobrin plot .*Usage: vellobrin view FILE.*Usage: vellobrin plot FILE' --help
expect 0 '^$' capture --device AIO000 --channels 0,3 --interval 1 --count 3000 --time --exact \
    --output "$work/capture.csv" --quiet
expect 0 '^$' plot "$work/capture.csv" --output "$work/capture.png"
[[ -s $work/capture.png ]] || {
    echo "FAIL: no picture of the capture"
    failures=$((failures + 1))
}
expect 0 'Exit status:.* 2 .* 4 .* 6 .* 7 ' plot --help
expect 0 'Exit status:.* 5 .* 6 .* 7 .* 8 ' view --help
expect 2 'unknown option --width' plot "$work/good.csv" --width 3
expect 4 'nowhere/x.png: cannot be written: No such file or directory' \
    plot "$work/good.csv" --output "$work/nowhere/x.png"
expect 6 'missing.csv: cannot be read: No such file or directory' plot "$work/missing.csv" --output "$work/m.png"
expect 7 'short.csv:3: 1 fields where the header has 2' plot "$work/short.csv" --output "$work/s.png"
expect 8 'no display to show the window on \(DISPLAY is not set\)' view "$work/good.csv"
# A display named but not there: said as such, not Qt's abort.
out=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:7321 timeout 30 "$exe" view "$work/good.csv" 2>&1)
status=$?
if [[ $status -ne 8 || $out != *'cannot open DISPLAY :7321'* ]]; then
    echo "FAIL: view with DISPLAY=:7321: status $status (want 8), output: $out"
    failures=$((failures + 1))
else
    echo "ok: view with DISPLAY=:7321"
fi
exit $((failures > 0))

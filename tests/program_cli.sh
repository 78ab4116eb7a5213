#!/usr/bin/env bash
# program_cli.sh EXE PARTIAL_LIBRARY VERSION DRIVER_DIR: the program's
# command line: --help and --version as Qt programs give them, a clear message
# with status 2, never a crash, for a driver it cannot use, an unknown option
# or no X display; and without --driver, the first libcaio.so on the loader's
# path.
set -uo pipefail
exe=$1 partial=$2 version=$3 drivers=$4
failures=0

# expect STATUS PATTERN ARGS...: the program ends with STATUS and its output
# (standard output and error together) matches PATTERN.
expect() {
    local want=$1 pattern=$2
    shift 2
    local out status
    out=$(QT_QPA_PLATFORM=offscreen timeout 20 "$exe" "$@" 2>&1)
    status=$?
    if [[ $status -ne $want || ! $out =~ $pattern ]]; then
        echo "FAIL: vellobrin $*: status $status (want $want), output: $out"
        failures=$((failures + 1))
    else
        echo "ok: vellobrin $*"
    fi
}

expect 0 '^Usage: vellobrin \[options\]' --help
expect 0 '--driver <simulator\|sigrok\|PATH>' -h
expect 0 "^vellobrin $version\$" --version
expect 2 'unknown driver "nosuch": --driver takes simulator, sigrok or the path' --driver nosuch
expect 2 'cannot load the driver library "/nonexistent/libcaio.so"' --driver /nonexistent/libcaio.so
expect 2 'is not a driver library: it lacks AioExit, .*AioGetErrorString$' --driver "$partial"
expect 2 "Unknown option 'bogus'" --bogus
expect 2 "Missing value after '--driver'" --driver
# no_display PATTERN ENV...: started with ENV (env's arguments) and no X
# display to open, the program says so in one line and ends with status 2.
no_display() {
    local pattern=$1
    shift
    local out status
    out=$(env "$@" timeout 20 "$exe" 2>&1)
    status=$?
    if [[ $status -ne 2 || $(printf '%s\n' "$out" | wc -l) -ne 1 || ! $out =~ $pattern ]]; then
        echo "FAIL: $* vellobrin: status $status (want 2, one line), output: $out"
        failures=$((failures + 1))
    else
        echo "ok: $* vellobrin"
    fi
}

no_display '^vellobrin: no X display .*DISPLAY is not set' \
    -uDISPLAY -uQT_QPA_PLATFORM -uWAYLAND_DISPLAY
no_display '^vellobrin: no X display .*DISPLAY is not set' -uDISPLAY QT_QPA_PLATFORM=xcb
# Only a Wayland display: Qt has no Wayland plugin here, or no compositor
# listens, so it would go on to X and abort; the same line as without X.
no_display '^vellobrin: no X display .*DISPLAY is not set' \
    -uDISPLAY -uQT_QPA_PLATFORM WAYLAND_DISPLAY=wayland-0
# A Wayland plugin where Qt looks, but no compositor at WAYLAND_DISPLAY.
plugins=$(mktemp -d)
touch "$plugins/libqwayland-generic.so"
no_display '^vellobrin: no X display .*DISPLAY is not set' -uDISPLAY -uQT_QPA_PLATFORM \
    QT_QPA_PLATFORM_PLUGIN_PATH="$plugins" WAYLAND_DISPLAY=/nonexistent/wayland-0
rm -r "$plugins"
no_display '^vellobrin: cannot open the X display ":4711"' DISPLAY=:4711 QT_QPA_PLATFORM=xcb
# loads DIR ENV [ARGS...]: the program started with ENV and ARGS loads the
# libcaio.so of DIR. It runs on, so it is ended after two seconds.
loads() {
    local dir=$1 env=$2
    shift 2
    local lib
    lib=$(env "$env" LD_DEBUG=libs QT_QPA_PLATFORM=offscreen timeout 2 "$exe" "$@" 2>&1 |
        sed -n 's|.*calling init: \(.*/libcaio\.so\)$|\1|p' | head -n 1)
    if [[ -n $lib && $(realpath "$lib") == $(realpath "$dir/libcaio.so") ]]; then
        echo "ok: $env $* loads $dir/libcaio.so"
    else
        echo "FAIL: $env $* loads ${lib:-no libcaio.so}, not $dir/libcaio.so"
        failures=$((failures + 1))
    fi
}

loads "$drivers/simulator" -uLD_LIBRARY_PATH
if [[ -f $drivers/sigrok/libcaio.so ]]; then # built where libsigrok is found
    loads "$drivers/sigrok" LD_LIBRARY_PATH="$drivers/sigrok"
    # A driver named on the command line wins over the loader's path.
    loads "$drivers/simulator" LD_LIBRARY_PATH="$drivers/sigrok" --driver simulator
    loads "$drivers/sigrok" -uLD_LIBRARY_PATH --driver sigrok
fi
exit $((failures > 0))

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
expect 0 '--driver simulator\|sigrok\|PATH' -h
expect 0 "^vellobrin $version\$" --version
expect 2 'unknown driver "nosuch": --driver takes simulator, sigrok or the path' --driver nosuch
expect 2 'cannot load the driver library "/nonexistent/libcaio.so"' --driver /nonexistent/libcaio.so
expect 2 'is not a driver library: it lacks AioExit, .*AioGetErrorString$' --driver "$partial"
expect 2 'unknown option --bogus' --bogus
expect 2 '--driver needs a value \(simulator\|sigrok\|PATH\)' --driver

# One parser for every command: the same wording for the same mistake, a
# command word that is not one refused with the nearest, help without a
# display.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'CH0,\r\n1.000\r\n' >"$work/f.csv"
expect 2 'no command "veiw"; did you mean "view"\?' veiw "$work/f.csv"
expect 2 'no command "frobnicate" \(vellobrin help lists them\)' frobnicate
expect 2 'plot: --output needs a value \(FILE\), not the option --size' \
    plot "$work/f.csv" --output --size 400x300
expect 2 'plot: --output "--size": a value that begins with -- is taken for an option' \
    plot "$work/f.csv" --output=--size
expect 2 'plot: --size "big": expected WIDTHxHEIGHT' plot "$work/f.csv" --output "$work/o.png" --size big
expect 2 'plot: --output is required' plot "$work/f.csv"
expect 2 'plot: --output is given twice' plot "$work/f.csv" --output a.png --output b.png
expect 2 'plot: FILE is missing' plot --output "$work/o.png"
expect 2 'view: unexpected argument "b.csv": one FILE only' view a.csv b.csv
expect 2 'view: unknown option --size' view "$work/f.csv" --size 3x3
expect 2 'devices: --driver needs a value' devices --driver
expect 2 'devices: unexpected argument "x"' devices x
expect 2 'capture: --count "ten": not a whole number' capture --device AIO000 --channels 0 \
    --interval 1 --count ten
expect 2 'completion: "fish": the shells are bash and zsh' completion fish
expect 2 'help: no command "nosuch"' help nosuch
if [[ -e $work/--size || -e ./--size || -e $work/o.png ]]; then
    echo "FAIL: a refused plot wrote a file"
    failures=$((failures + 1))
fi
expect 0 '^Usage: vellobrin \[options\].*  or:  vellobrin capture .*Commands:' help
expect 0 '^Usage: vellobrin plot FILE --output' help plot
expect 0 '^Usage: vellobrin capture ' capture --help
expect 0 '^CH0,' --driver simulator capture --device AIO000 --channels 0 --interval 1 --count 2

# The completion scripts, made from the same tables: each command's options
# as its help lists them, and the command words.
bash_complete() { # WORDS...: what the completion offers for the last word
    bash -c 'source <("$0" completion bash); COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        _vellobrin; printf "%s\n" "${COMPREPLY[@]}" | sort' "$exe" "$@"
}
for command in capture devices view plot stats convert; do
    want=$("$exe" help "$command" | sed -n 's/^  \(-h, \)\?\(--[a-z-]*\).*/\2/p' | sort)
    got=$(bash_complete vellobrin "$command" --)
    if [[ $got != "$want" ]]; then
        echo "FAIL: bash completion of vellobrin $command --: $got (want $want)"
        failures=$((failures + 1))
    else
        echo "ok: bash completion of vellobrin $command --"
    fi
done
got=$(bash_complete vellobrin --driver sigrok "")
want=$(printf '%s\n' capture completion convert devices help plot stats view)
if [[ $got != "$want" ]]; then
    echo "FAIL: bash completion of the command words: $got"
    failures=$((failures + 1))
fi
got=$(bash_complete vellobrin capture --driver "")
if [[ ! $got =~ simulator && ! $got =~ sigrok ]]; then
    echo "FAIL: bash completion of --driver's value: $got"
    failures=$((failures + 1))
fi
if command -v zsh >/dev/null; then
    if ! "$exe" completion zsh | zsh -n; then
        echo "FAIL: the zsh completion does not parse"
        failures=$((failures + 1))
    fi
fi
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

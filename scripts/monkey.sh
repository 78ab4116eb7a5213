#!/usr/bin/env bash
# monkey.sh BUILD_DIR [SECONDS] [SEED]: the monkey (scripts/monkey.py) on a
# virtual X display against BUILD_DIR's program, for SECONDS (default 30),
# with random input from SEED (default: a new one, printed, so that a failing
# run can be repeated). Meant for the sanitizer build: its reports fail the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -ge 1 ]] || {
    echo "usage: $0 BUILD_DIR [SECONDS] [SEED]" >&2
    exit 2
}
build=$(cd "$1" && pwd)
seconds=${2:-30}
seed=${3:-$((RANDOM * 32768 + RANDOM))}
exe=$build/app/vellobrin
printer=$build/tests/print_template # the dialog's controls, from its template
for program in "$exe" "$printer"; do
    [[ -x $program ]] || {
        echo "monkey: no program at $program" >&2
        exit 1
    }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A HOME of its own, so nothing the program might write lands in the user's.
mkdir -p "$scratch/home"
export HOME=$scratch/home
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "monkey: $exe for $seconds s, seed $seed"
xvfb-run -a -s "-screen 0 1024x768x24" \
    /usr/bin/python3 "$top/scripts/monkey.py" "$exe" "$seconds" "$seed" "$scratch" "$printer"

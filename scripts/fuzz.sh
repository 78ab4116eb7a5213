#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets of fuzz/ with clang, in a
# configure of their own (build-fuzz/, apart from the main build), and runs
# each for SECONDS (default 20). Each starts from fuzz/seeds/ and the corpus
# that earlier runs left in build-fuzz/corpus/. A finding stops the script
# with the input saved in build-fuzz/ (crash-*); `build-fuzz/NAME FILE` runs
# it again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
build=$top/build-fuzz

cmake -S "$top/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)"

for target in form_parse csv_format csv_reader; do
    corpus=$build/corpus/$target
    mkdir -p "$corpus"
    echo "fuzz: $target for $seconds s"
    (cd "$build" && ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "./${target}_fuzz" -max_total_time="$seconds" -max_len=512 -print_final_stats=1 \
        "$corpus" "$top/fuzz/seeds/$target" 2>"$build/$target.log") || {
        tail -n 40 "$build/$target.log" >&2
        echo "fuzz: FAIL: $target found an input, see $build" >&2
        exit 1
    }
    grep -E '^stat::number_of_executed_units' "$build/$target.log" | sed "s/^/fuzz: $target /"
done
echo "fuzz: OK"

#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every
# test: the suite, the benchmarks on small sizes, and a real-window smoke run,
# then the suite again under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the fuzzers and the monkey for a bounded time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/ensure-packages.sh"
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# The tree follows .clang-format.
(cd "$top" && find acquisition app bench cli dialog driver export framework fuzz os res sigrok simulator tests view \
    -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror)

# With the distribution's flags, so the tests run on what is packaged.
cmake -S "$top" -B "$top/build-ci" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOBRIN_WERROR=ON \
    -DVELLOBRIN_DISTRO_FLAGS=ON
cmake --build "$top/build-ci" -j "$jobs"
ctest --test-dir "$top/build-ci" --output-on-failure -j "$jobs"
# The Debian packages made from this build, checked and started unpacked.
"$top/scripts/package-check.sh" "$top/build-ci"
# The CSV writer's worker threads under ThreadSanitizer.
"$top/scripts/tsan.sh"

# Set before the build too: listing the tests runs the sanitized programs.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$top/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S "$top" -B "$top/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELLOBRIN_WERROR=ON -DVELLOBRIN_SANITIZE=ON
cmake --build "$top/build-asan" -j "$jobs"
# The benchmarks and the real-window smoke run have had their run above.
ctest --test-dir "$top/build-asan" --output-on-failure -j "$jobs" -LE "bench|smoke"
# Fuzzers on the form parsers and the CSV formatter, and the monkey on the
# sanitized program, for a minute or two.
"$top/scripts/robustness.sh" "$top/build-asan"

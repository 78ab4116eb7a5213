#!/usr/bin/env bash
# robustness.sh SANITIZER_BUILD_DIR: the attacks for a bounded time, as CI
# runs them: each fuzzer of fuzz/ for FUZZ_SECONDS (default 20), then the
# monkey on the sanitizer build's program for MONKEY_SECONDS (default 40).
# See README.md for running them longer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -eq 1 ]] || {
    echo "usage: $0 SANITIZER_BUILD_DIR" >&2
    exit 2
}
"$top/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}"
"$top/scripts/monkey.sh" "$1" "${MONKEY_SECONDS:-40}"

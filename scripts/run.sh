#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on the simulated board.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/ensure-packages.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$top/build" --target vellobrin
exec "$top/build/app/vellobrin" "$@"

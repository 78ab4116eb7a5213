#!/usr/bin/env bash
# package.sh [BUILD_DIR]: builds the Debian packages into BUILD_DIR/packages
# (default: build-package/ at the top of the tree), configuring and building
# BUILD_DIR first. Installs whatever of scripts/debian-packages.txt is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/ensure-packages.sh"
build=${1:-$top/build-package}
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOBRIN_TESTS=OFF
fi
cmake --build "$build" -j "$(nproc)"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/packages/*.deb

#!/usr/bin/env bash
# package.sh [BUILD_DIR]: builds the Debian packages into BUILD_DIR/packages
# (default: build-package/ at the top of the tree), configuring and building
# BUILD_DIR first, with the distribution's hardening flags (a build configured
# without them is rebuilt with them). Installs whatever of
# scripts/debian-packages.txt is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/ensure-packages.sh"
build=${1:-$top/build-package}
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOBRIN_TESTS=OFF \
        -DVELLOBRIN_DISTRO_FLAGS=ON
else
    cmake -S "$top" -B "$build" -DVELLOBRIN_DISTRO_FLAGS=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/packages/*.deb

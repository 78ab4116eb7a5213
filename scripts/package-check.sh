#!/usr/bin/env bash
# package-check.sh BUILD_DIR: makes the Debian packages from BUILD_DIR and
# checks them as a fresh machine meets them: lintian finds no error or
# warning, and none of its hardening or unneeded-section tags; the
# dependencies are those the program needs (the HDF5 library among them),
# with libsigrok only through the sigrok driver's own package; every driver library lies in a private folder;
# the desktop entry and the AppStream metainfo validate; and the program,
# unpacked with dpkg-deb -x into a scratch root, reports the package's
# version, finds the simulated board through its packaged RUNPATH (and with
# --driver sigrok the sigrok library beside it), shows its window under Xvfb
# and ends with status 0 when closed with Escape.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

fail() {
    echo "package-check: FAIL: $*" >&2
    exit 1
}

[[ $# -eq 1 ]] || {
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
}
build=$(cd "$1" && pwd) || fail "no build directory $1"
"$top/scripts/package.sh" "$build" >/dev/null
packages=$build/packages
base=$(echo "$packages"/vellobrin_*.deb)
[[ -f $base ]] || fail "no vellobrin package in $packages"
debs=("$packages"/*.deb)
echo "package-check: ${debs[*]##*/}"

# The hardening flags and the stripped .comment section show only among
# lintian's informational tags, so those two kinds are looked for there.
report=$(lintian --pedantic --display-info --fail-on error,warning "${debs[@]}") ||
    fail "lintian reports errors or warnings:"$'\n'"$report"
unbuilt=$(grep -E ': (hardening-[a-z-]+|binary-has-unneeded-section) ' <<<"$report" || true)
[[ -z $unbuilt ]] || fail "not built as the distribution builds:"$'\n'"$unbuilt"
echo "package-check: lintian: no errors, no warnings, no hardening or unneeded-section tags"
[[ -z $report ]] || echo "$report"

depends=$(dpkg-deb -f "$base" Depends)
[[ $depends == *libqt6widgets6* ]] || fail "vellobrin: Depends has no shared library dependencies: $depends"
[[ $depends == *fonts-ipafont-gothic* ]] || fail "vellobrin: Depends lacks the Japanese font: $depends"
[[ $depends == *libhdf5-* ]] || fail "vellobrin: Depends lacks the HDF5 runtime library: $depends"
[[ $depends != *sigrok* ]] || fail "vellobrin: Depends pulls in sigrok: $depends"
version=$(dpkg-deb -f "$base" Version)
for deb in "${debs[@]}"; do
    [[ $deb == "$base" ]] && continue
    name=$(dpkg-deb -f "$deb" Package)
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$name: not version $version"
    [[ $(dpkg-deb -f "$deb" Depends) == *"vellobrin (= $version)"* ]] ||
        fail "$name: does not depend on vellobrin (= $version)"
done
sigrok=$(echo "$packages"/vellobrin-sigrok_*.deb)
if [[ -f $sigrok ]]; then
    [[ $(dpkg-deb -f "$sigrok" Depends) == *libsigrok* ]] || fail "vellobrin-sigrok: Depends lacks libsigrok"
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$root"
done

# A driver library on the system's library path could shadow another
# vendor's libcaio.so, or be shadowed by it.
drivers=$(cd "$root" && find . -name 'libcaio.so*')
[[ -n $drivers ]] || fail "no driver library in the packages"
while read -r driver; do
    [[ $driver == ./usr/lib/vellobrin/*/libcaio.so ]] || fail "driver library outside a private folder: $driver"
done <<<"$drivers"

desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop-file-validate"
viewer=$root/usr/share/applications/vellobrin-view.desktop
grep -qx 'Exec=vellobrin view %f' "$viewer" && grep -q '^MimeType=.*text/csv;' "$viewer" &&
    grep -q '^MimeType=.*application/x-hdf5;' "$viewer" ||
    fail "vellobrin-view.desktop does not open CSV and HDF5 files in vellobrin view"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

reported=$("$root/usr/bin/vellobrin" --version) || fail "vellobrin --version failed"
[[ $reported == "vellobrin $version" ]] || fail "vellobrin --version says \"$reported\", the package is $version"

"$top/scripts/smoke.sh" --installed "$root/usr" "$build/artifacts/package"
if [[ -f $sigrok ]]; then
    "$top/scripts/smoke.sh" --installed "$root/usr" "$build/artifacts/package/sigrok" sigrok
fi
echo "package-check: OK"

#!/usr/bin/env bash
# Two builds of the Debian package, from two copies of the source in folders of different names
# and depths, made at different times and built under another time zone, locale and umask, must
# give the same bytes. Only what the package holds is built. Where the two differ, diffoscope
# (make test installs diffoscope-minimal) shows how.
#   tests/packaging/reproducible_test.sh [JOBS [TOOLCHAIN]]
# TOOLCHAIN, a toolchain file's path in the tree (cmake/linux-arm64.cmake), makes both builds
# cross builds with it, each with its own copy's.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${1:-2}
toolchain=${2:-}
if [ -n "$toolchain" ] && [ ! -f "$root/$toolchain" ]; then
    echo "FAIL: no toolchain file $toolchain in $root"
    exit 1
fi
work=$(mktemp -d "$(realpath -m "${TMPDIR:-/tmp}")/sensor433-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

# copy FROM TO: the source tree in FROM, without its build folders, into the new folder TO.
copy() {
    mkdir -p "$2"
    tar -C "$1" --exclude='./build*' --exclude=./artifacts --exclude=./.git -cf - . |
        tar -xf - -C "$2"
}

# build FOLDER: builds and packs the copy in FOLDER into FOLDER/packages.
build() {
    local started=$SECONDS
    if ! (cmake -S "$1" -B "$1/build" -DCMAKE_BUILD_TYPE=Release -DSENSOR433_TESTS=OFF \
        ${toolchain:+"-DCMAKE_TOOLCHAIN_FILE=$1/$toolchain"} &&
        cmake --build "$1/build" -j "$jobs" &&
        "$1/scripts/package-deb.sh" "$1/build" "$1/packages") >"$1.log" 2>&1; then
        cat "$1.log"
        echo "FAIL: the build in $1 failed"
        exit 1
    fi
    echo "built and packed in $1 in $((SECONDS - started)) s"
}

started=$SECONDS
# Both copies are taken before either build, so that both hold the same source even if the
# tree changes meanwhile. The second is as a clone made on another day would be: every file has
# another time stamp.
first_copy=$work/a/sensor433
second_copy="$work/second-clone/of the source/sensor433-0.1"
copy "$root" "$first_copy"
copy "$first_copy" "$second_copy"
find "$second_copy" -exec touch -h -d '2001-02-03 04:05:06' {} +
(umask 022 && TZ=UTC LC_ALL=C build "$first_copy")
(umask 002 && TZ=NZST-13 LC_ALL=C.UTF-8 build "$second_copy")

first=("$first_copy/packages"/*.deb)
again=("$second_copy/packages"/*.deb)
if [ ${#first[@]} -ne 1 ] || [ ${#again[@]} -ne 1 ] || [ ! -f "${first[0]}" ]; then
    echo "FAIL: each build should give one package: ${first[*]} / ${again[*]}"
    exit 1
fi
if ! cmp -s "${first[0]}" "${again[0]}"; then
    echo "FAIL: the two builds of ${first[0]##*/} differ"
    if command -v diffoscope >/dev/null; then
        diffoscope --text - "${first[0]}" "${again[0]}" | head -n 300 || true
    else
        echo "(install diffoscope-minimal to see where)"
    fi
    exit 1
fi
echo "ok: ${first[0]##*/} is the same from both builds ($(sha256sum <"${first[0]}" | cut -c1-16)," \
    "$((SECONDS - started)) s in all)"

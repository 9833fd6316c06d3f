#!/usr/bin/env bash
# Builds the Debian package from a finished build into a temporary folder, as make deb does, and
# checks it with lintian: any error or warning fails.
#   tests/packaging/lintian_test.sh BUILD_DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
work=$(mktemp -d "$(realpath -m "${TMPDIR:-/tmp}")/sensor433-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! "$root/scripts/package-deb.sh" "$build" "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
packages=("$work"/*.deb)
echo "lintian ${packages[*]##*/}"
# Info tags are printed but pass; the hardening ones among them come from the compiler flags.
lintian --display-info --fail-on error,warning "${packages[@]}"

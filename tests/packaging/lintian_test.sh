#!/usr/bin/env bash
# Builds the Debian package from a finished build into a temporary folder, as make deb does, and
# checks it with lintian: any error or warning fails, and so does any hardening tag.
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
# Info and pedantic tags are printed but pass, except the hardening ones: the programs are built
# with Debian's hardening flags.
status=0
lintian --pedantic --display-info --fail-on error,warning "${packages[@]}" | tee "$work/tags" ||
    status=1
if grep -q ' hardening-' "$work/tags"; then
    echo "FAIL: lintian finds the programs not hardened"
    status=1
fi
exit "$status"

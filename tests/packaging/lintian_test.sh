#!/usr/bin/env bash
# Builds the Debian package from a finished build into a temporary folder, as make deb does, and
# checks it with lintian: any error or warning fails.
#   tests/packaging/lintian_test.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The package's files and folders take their modes from the umask of whoever builds it.
umask 022

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
packages=("$work"/*.deb)
echo "lintian ${packages[*]##*/}"
# Info tags are printed but pass; the hardening ones among them come from the compiler flags.
lintian --display-info --fail-on error,warning "${packages[@]}"

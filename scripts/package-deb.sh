#!/usr/bin/env bash
# Packs a build into a Debian package with CPack:
#   scripts/package-deb.sh BUILD_DIR [OUTPUT_DIR [CPACK OPTIONS...]]     (default BUILD_DIR/packages)
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [OUTPUT_DIR [CPACK OPTIONS...]]" >&2
    exit 2
fi
build=$(realpath -- "$1")
output=$(realpath -m -- "${2:-$build/packages}")
shift $(($# < 2 ? $# : 2))

# The folders in the package take the umask they are made under: 022, whoever builds it,
# rather than the builder's own (077 would leave them drwx------, 002 group-writable).
umask 022
cd "$build"
exec cpack -G DEB -B "$output" "$@"

#!/usr/bin/env bash
# make clean with build folders whose names hold blanks: it removes those folders and nothing that
# a part of their names happens to name.
# shellcheck source=testing.sh
. "$(dirname "$0")/testing.sh"

cd "$work" || exit 1
mkdir -p "my build" my build "win build" win build-asan
# The make that runs the tests passes its own command line's settings (ARCH=...) on to this one.
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u ARCH make -s -f "$root/Makefile" clean BUILD="my build" BUILD_WINDOWS="win build" >"$work/out" 2>&1
check "succeeds" [ $? -eq 0 ]
for gone in "my build" "win build" build-asan; do
    check "removes '$gone'" [ ! -e "$gone" ]
done
for kept in my build win; do
    check "keeps '$kept'" [ -d "$kept" ]
done
[ "$failures" -eq 0 ] || cat "$work/out"
finish

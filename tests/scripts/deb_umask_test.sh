#!/usr/bin/env bash
# The Debian package as make deb packs it, built under a private and a group-writable umask:
# its folders are drwxr-xr-x and nothing in it is writable by others either way.
#   deb_umask_test.sh BUILD_DIR
# shellcheck source=testing.sh
. "$(dirname "$0")/testing.sh"
build=$1

for mask in 077 002; do
    # Without dpkg-shlibdeps, which make deb installs but a test run need not have.
    (umask "$mask" && "$root/scripts/package-deb.sh" "$build" "$work/packages-$mask" \
        -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF) >"$work/out" 2>&1
    check "umask $mask: packs" [ $? -eq 0 ]
    deb=$(find "$work/packages-$mask" -maxdepth 1 -name '*.deb')
    dpkg-deb -c "$deb" >"$work/contents"
    check "umask $mask: holds folders" grep -q '^d' "$work/contents"
    check "umask $mask: every folder drwxr-xr-x" bash -c "! grep '^d' '$work/contents' | grep -v '^drwxr-xr-x'"
    check "umask $mask: nothing group- or world-writable" \
        bash -c "! grep -E '^.{5}w|^.{8}w' '$work/contents'"
    [ "$failures" -eq 0 ] || cat "$work/out" "$work/contents"
done
finish

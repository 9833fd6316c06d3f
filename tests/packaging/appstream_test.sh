#!/usr/bin/env bash
# Installs a finished build into a temporary folder and checks its AppStream metadata, alone and
# together with the desktop entry it names, with the pedantic validator (--pedantic): any remark
# fails, an info or a pedantic hint as much as an error or a warning, but one: the missing home
# page (url-homepage-missing), since the project has no website to give
# (docs/desktop-and-install.md). AppStream 1.0 warns of it and 0.16 does not know it; taking it
# out of the validator's report, rather than overriding its severity, works with both. --no-net:
# the check must not depend on what can be reached from here.
#   tests/packaging/appstream_test.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
root=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-install.XXXXXX")
trap 'rm -rf "$root"' EXIT

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

# validate COMMAND...: runs the validator and fails on any remark but the missing home page, or
# on a failure that it names no remark for.
validate() {
    local report remarks validator=0 homepage='^[[:space:]]*W: [^ ]+: url-homepage-missing$'
    report=$(appstreamcli "$@" 2>&1) || validator=$?
    printf '%s\n' "$report"
    remarks=$(grep -E '^[[:space:]]*[EWIP]: ' <<<"$report" | grep -Ev "$homepage") || true
    if [ -n "$remarks" ]; then
        echo "FAIL: appstreamcli $1 remarks on the metadata"
        return 1
    fi
    if [ "$validator" -ne 0 ] && ! grep -Eq "$homepage" <<<"$report"; then
        echo "FAIL: appstreamcli $1 failed (status $validator) with no remark"
        return 1
    fi
}

status=0
for metainfo in "$root"/usr/share/metainfo/*.metainfo.xml; do
    validate validate --pedantic --no-net "$metainfo" || status=1
done
validate validate-tree --pedantic --no-net "$root" || status=1
exit "$status"

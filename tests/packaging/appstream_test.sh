#!/usr/bin/env bash
# Installs a finished build into a temporary folder and checks its AppStream metadata, alone and
# together with the desktop entry it names: any error or warning fails, and so does any of the
# pedantic validator's remarks (--pedantic), as the metadata's checkers in software centres make
# them. --no-net: the check must
# not depend on whether the home page can be reached from here.
#   tests/packaging/appstream_test.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
root=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-install.XXXXXX")
trap 'rm -rf "$root"' EXIT

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
status=0
for metainfo in "$root"/usr/share/metainfo/*.metainfo.xml; do
    appstreamcli validate --pedantic --no-net "$metainfo" || status=1
done
appstreamcli validate-tree --pedantic --no-net "$root" || status=1
exit "$status"

#!/usr/bin/env bash
# The installed program is one thing on the desktop: its desktop entry's name, the entry's
# StartupWMClass and Icon, the AppStream id and the running window's WM_CLASS are one id, the icon
# theme holds the icon under it, and the window shows that icon (_NET_WM_ICON) with an empty
# title. desktop-file-validate passes the entry. Runs its own X server.
#   tests/packaging/desktop_identity_test.sh BUILD_DIR
if [ -z "${SENSOR433_TEST_X:-}" ]; then
    exec env SENSOR433_TEST_X=1 xvfb-run -a -s "-noreset -screen 0 1024x768x24" "$0" "$@"
fi
# shellcheck source=../scripts/testing.sh
. "$(dirname "$0")/../scripts/testing.sh"
build=$(realpath "$1")
root=$work/root

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null || exit 1
share=$root/usr/share
entries=("$share"/applications/*.desktop)
check "one desktop entry (${entries[*]##*/})" test ${#entries[@]} -eq 1
entry=${entries[0]}
id=$(basename "$entry" .desktop)
key() { sed -n "s/^$1=//p" "$entry"; }
metainfo_id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$share"/metainfo/*.metainfo.xml)

check "the entry passes desktop-file-validate" test -z "$(desktop-file-validate "$entry" 2>&1)"
check "the AppStream id is the entry's ($metainfo_id)" test "$metainfo_id" = "$id"
check "StartupWMClass is the entry's id ($(key StartupWMClass))" test "$(key StartupWMClass)" = "$id"
check "Icon is the entry's id ($(key Icon))" test "$(key Icon)" = "$id"
check "the icon theme holds the icon" test -f "$share/icons/hicolor/scalable/apps/$id.svg"

# The installed program, finding its icon where the package puts it.
XDG_DATA_DIRS="$share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
    XDG_CONFIG_HOME="$work/config" "$root/usr/bin/sensor433" >/dev/null 2>&1 &
pid=$!
window=
for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "FAIL: the installed program showed no window"
    exit 1
fi
sleep 0.5
check "WM_CLASS is the entry's id ($(xprop -id "$window" WM_CLASS))" \
    test "$(xprop -id "$window" WM_CLASS)" = "WM_CLASS(STRING) = \"$id\", \"$id\""
check "the window has an icon" xprop -id "$window" -notype _NET_WM_ICON | grep -q 'Icon ('
check "the window's title stays empty ($(xprop -id "$window" _NET_WM_NAME))" \
    grep -Eqx '_NET_WM_NAME\(UTF8_STRING\) = ("")?' <<<"$(xprop -id "$window" _NET_WM_NAME)"
kill "$pid"
wait "$pid" 2>/dev/null
finish

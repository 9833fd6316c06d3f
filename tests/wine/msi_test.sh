#!/usr/bin/env bash
# The Windows installer under Wine, used as a user would: an earlier version is installed, then
# this one over it, silently (msiexec /i ... /qn). It must install for the current user alone,
# into the user's profile, with the files of the zip, a Start-menu entry with the program's icon
# and one entry among the installed apps with name, version and publisher; the installed program
# must start and show its window; and msiexec /x must leave the profile as it found it.
#   msi_test.sh MSI WXS ZIP VERSION
# WXS is the installer's source in the Windows build (to build the earlier version), ZIP the zip
# of the same build. Needs a Wine prefix with its server running and an X server, named by
# WINEPREFIX and DISPLAY (scripts/test-windows.sh sets them); exits 77, skipped, without them.
set -u
msi=$1
wxs=$2
zip=$3
version=$4

if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "skipped: needs WINEPREFIX and DISPLAY; run scripts/test-windows.sh"
    exit 77
fi
# Wine would otherwise add the Start-menu entry to the desktop of whoever runs the tests too.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"

work=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-wine-msi.XXXXXX")
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    wait 2>/dev/null
    remove_installed
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do
        [ -s "$log" ] && echo "--- ${log##*/}:" && cat "$log"
    done
    exit 1
}

for file in "$msi" "$wxs" "$zip"; do
    [ -f "$file" ] || fail "$file is missing: make windows builds it"
done

# The product codes of every installed product named sensor433.
installed_products() {
    wine uninstaller --list 2>/dev/null | tr -d '\r' | sed -n 's/^\({[0-9A-F-]*}\)|||sensor433$/\1/p'
}
remove_installed() {
    local product
    for product in $(installed_products); do
        wine msiexec /x "$product" /qn >/dev/null 2>&1
    done
}
# entry_value PRODUCT NAME: a value of the product's entry among the installed apps, which a
# per-user install keeps in the user's part of the registry (Wine keeps it in the machine's).
entry_value() {
    local root
    for root in HKCU HKLM; do
        wine reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" \
            /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_SZ *//p" | grep . && return
    done
}
# A folder of Windows' own, as a path here.
windows_folder() {
    winepath -u "$(wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')" 2>/dev/null
}
profile=$(windows_folder USERPROFILE)
install_dir=$(windows_folder LOCALAPPDATA)/Programs/sensor433
shortcut="$(windows_folder APPDATA)/Microsoft/Windows/Start Menu/Programs/sensor433.lnk"
[ -d "$profile" ] || fail "no user profile found in the Wine prefix: '$profile'"

# What is in the profile, but for the temporary files that any program may leave, and the folder
# where Windows Installer itself keeps the icons of per-user products (it makes it for the first
# and keeps it, empty; whatever is left in it counts).
profile_contents() {
    (cd "$profile" && find . -path ./AppData/Local/Temp -prune -o -print | sort) |
        grep -vxF ./AppData/Roaming/Microsoft/Installer
}

remove_installed # what an interrupted run left
profile_contents >"$work/before.txt"

# Installs for the user alone, asking for no administrator: Windows Installer's summary has the
# "no elevation needed" bit (8) of its word count, and no ALLUSERS makes it a machine-wide one.
msiinfo suminfo "$msi" >"$work/suminfo.log" 2>&1 || fail "msiinfo cannot read $msi"
word_count=$(sed -n 's/^Source: \([0-9]*\).*/\1/p' "$work/suminfo.log")
[ $((word_count & 8)) -eq 8 ] || fail "the installer asks for administrator rights"
msiinfo export "$msi" Property >"$work/properties.log" 2>&1
grep -q '^ALLUSERS' "$work/properties.log" && fail "the installer sets ALLUSERS"

# An earlier version first, from the same source.
earlier=$work/sensor433-0.0.1-win64.msi
(cd "$(dirname "$wxs")" && wixl -D Version=0.0.1 -a x64 -o "$earlier" "$(basename "$wxs")") \
    >"$work/wixl.log" 2>&1 || fail "wixl cannot build an earlier version"
wine msiexec /i "$earlier" /qn >"$work/msiexec-earlier.log" 2>&1 ||
    fail "msiexec /i of version 0.0.1 failed"
products=$(installed_products)
[ "$(entry_value "$products" DisplayVersion)" = 0.0.1 ] || fail "version 0.0.1 is not installed"

wine msiexec /i "$msi" /qn >"$work/msiexec-install.log" 2>&1 || fail "msiexec /i failed"
products=$(installed_products)
[ "$(wc -w <<<"$products")" -eq 1 ] || fail "not one installed entry but: '$products'"
[ "$(entry_value "$products" DisplayName)" = sensor433 ] || fail "entry without its name"
[ "$(entry_value "$products" DisplayVersion)" = "$version" ] ||
    fail "entry's version '$(entry_value "$products" DisplayVersion)', not $version"
[ "$(entry_value "$products" Publisher)" = "the sensor433 authors" ] || fail "entry's publisher"

# The files of the zip, licences included, and nothing else.
python3 -c 'import sys, zipfile
print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' \
    "$zip" | sed 's|^[^/]*/||' | sort >"$work/zip.txt"
(cd "$install_dir" 2>/dev/null && find . -type f | sed 's|^\./||' | sort) >"$work/installed.txt"
if ! diff "$work/zip.txt" "$work/installed.txt" >"$work/files.log"; then
    fail "the installed files are not the zip's (< zip, > installed)"
fi

# The Start-menu entry leads to the installed program and carries the icon the installer put in
# place. A shortcut holds its target as plain text and its icon's path as UTF-16.
[ -f "$shortcut" ] || fail "no Start-menu entry $shortcut"
target=$(strings "$shortcut" | grep -i '\\Programs\\sensor433\\sensor433\.exe$' | head -n 1)
[ -n "$target" ] || fail "the Start-menu entry does not lead to the program"
[ "$(winepath -u "$target" 2>/dev/null)" = "$install_dir/sensor433.exe" ] ||
    fail "the Start-menu entry leads to $target"
icon=$(strings -e l "$shortcut" | grep -i '\.ico$' | sed 's/^.//' | head -n 1)
[ -n "$icon" ] && [ -s "$(winepath -u "$icon" 2>/dev/null)" ] ||
    fail "the Start-menu entry has no icon ('$icon')"

# The installed program starts and shows its window; Alt+F4 closes it.
# shellcheck source=frame_window.sh
. "$(dirname "$0")/frame_window.sh"
wine "$install_dir/sensor433.exe" >"$work/program.log" 2>&1 </dev/null &
program_pid=$!
window=$(wait_for_frame_window)
[ -n "$window" ] || fail "the installed program shows no window"
close_frame_window "$window" "$program_pid"
[ "$frame_status" != running ] || fail "the installed program still runs 10 s after Alt+F4"
program_pid=
[ "$frame_status" -eq 0 ] || fail "the installed program's exit status $frame_status"

wine msiexec /x "$msi" /qn >"$work/msiexec-remove.log" 2>&1 || fail "msiexec /x failed"
[ -z "$(installed_products)" ] || fail "still among the installed apps after msiexec /x"
profile_contents >"$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt" >"$work/left.log"; then
    fail "msiexec /x did not leave the profile as it was (< before, > after)"
fi
wine reg query 'HKCU\Software\sensor433' >/dev/null 2>&1 && fail "its registry key is left"
echo "ok: $version installed over 0.0.1 for the user, entry, program and window, removed whole"

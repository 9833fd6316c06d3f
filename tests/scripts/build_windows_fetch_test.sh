#!/usr/bin/env bash
# The wxWidgets source step of scripts/build-windows.sh (--fetch-wx-source), while someone drops
# decoy .dsc files into its download folder: the source unpacks all the same, nobody but the
# script (and, run as root, apt's sandbox user while it downloads) can add anything to its
# folders, the machine's apt-get update hooks stay silent, and nothing is left behind, beside the
# source folder either.
# Needs the network and the Debian archive, so it is not part of make test: run it by hand, as
# root and as an ordinary user.
#   tests/scripts/build_windows_fetch_test.sh
# shellcheck source=testing.sh
. "$(dirname "$0")/testing.sh"

# A temporary folder like /tmp, which everyone may enter and add to.
mkdir -m 1777 "$work/tmp"
chmod 0711 "$work"
# Hooks for apt-get update, as a machine's apt configuration may have them.
cat >"$work/hooks.conf" <<HOOKS
APT::Update::Pre-Invoke { "touch '$work/hook-ran'"; };
APT::Update::Post-Invoke { "touch '$work/hook-ran'"; };
APT::Update::Post-Invoke-Success { "touch '$work/hook-ran'"; };
HOOKS
check "the hooks are set up" bash -c "APT_CONFIG='$work/hooks.conf' apt-config dump | grep -q hook-ran"

TMPDIR="$work/tmp" APT_CONFIG="$work/hooks.conf" \
    "$root/scripts/build-windows.sh" --fetch-wx-source "$work/src" >"$work/out" 2>&1 &
script=$!

# Meanwhile: the script's own user (root passes any permission) drops a decoy .dsc into the
# download folder, and, when the test runs as root, another user tries to.
: >"$work/modes"
: >"$work/seen"
: >"$work/others"
while kill -0 "$script" 2>/dev/null; do
    for folder in "$work"/tmp/sensor433-wx.*; do
        [ -d "$folder/download" ] || continue
        if [ ! -s "$work/modes" ]; then
            touch "$folder/download/wxwidgets3.2_0-decoy.dsc" 2>/dev/null
        fi
        stat -c '%a %U' "$folder" "$folder/download" >"$work/modes.new" 2>/dev/null &&
            tail -n 1 "$work/modes.new" >>"$work/seen" &&
            mv "$work/modes.new" "$work/modes"
        if [ "$(id -u)" -eq 0 ]; then
            for target in "$folder/wxwidgets3.2_0-other.dsc" \
                "$folder/download/wxwidgets3.2_0-other.dsc" "$folder/lists/other"; do
                setpriv --reuid=nobody --regid=nogroup --clear-groups touch "$target" 2>/dev/null &&
                    echo "$target" >>"$work/others"
            done
        fi
    done
    sleep 0.05
done
wait "$script"
status=$?

check "succeeds" [ "$status" -eq 0 ]
check "unpacks the source" [ -f "$work/src/include/wx/version.h" ]
check "leaves no tarball beside the source folder" bash -c "! ls -A '$work' | grep -q '\.tar\.'"
check "the decoy was there to be ignored" grep -q . "$work/modes"
check "nobody else added anything" [ ! -s "$work/others" ]
if [ "$(id -u)" -eq 0 ]; then
    sandbox=_apt
    eval "$(apt-config shell sandbox APT::Sandbox::User)"
    check "as root: the work folder may only be passed through" grep -qx "711 root" <(head -n 1 "$work/modes")
    check "as root: the download folder is the sandbox user's alone while it downloads" \
        grep -qx "700 $sandbox" "$work/seen"
    check "as root: and root's alone again before it is unpacked" \
        grep -qx "700 root" <(tail -n 1 "$work/modes")
else
    check "the folders are private" bash -c "[ \"\$(cut -d' ' -f1 '$work/modes' | sort -u)\" = 700 ]"
fi
check "no update hook ran" [ ! -e "$work/hook-ran" ]
check "no work folder left" empty "$work/tmp"
[ "$failures" -eq 0 ] || cat "$work/out" "$work/modes" "$work/others"
finish

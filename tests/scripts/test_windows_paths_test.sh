#!/usr/bin/env bash
# scripts/test-windows.sh started from other folders, with stand-ins for its package check and
# X server: it re-executes itself after the package check, and takes the folders it is given
# from the caller's folder.
# shellcheck source=testing.sh
. "$(dirname "$0")/testing.sh"

# Every package counts as installed, so the package check ends at once.
standin dpkg-query 'echo "install ok installed"'
# Runs the command after xvfb-run's options.
standin xvfb-run 'while [ $# -gt 0 ]; do
    case $1 in -s | -n | -e | -f | -p | -w) shift 2 ;; -*) shift ;; *) break ;; esac
done
exec "$@"'
unset SENSOR433_WINDOWS_X

mkdir -p "$work/caller/windows build"
expected=$(realpath "$work/caller/windows build")
from_scripts=$(realpath --relative-to="$root/scripts" "$expected")
cases=(
    "$root/scripts|./test-windows.sh|$from_scripts"
    "$work/caller|$root/scripts/test-windows.sh|windows build"
)
for case in "${cases[@]}"; do
    IFS='|' read -r folder script argument <<<"$case"
    (cd "$folder" && "$script" "$argument" build) >"$work/out" 2>&1
    status=$?
    # The folder holds no Windows build, which is where the run stops.
    check "from $folder: stops at the build folder" [ "$status" -eq 1 ]
    check "from $folder: names the caller's folder" \
        grep -qF "$expected holds no Windows build" "$work/out"
    [ "$failures" -eq 0 ] || cat "$work/out"
done
finish

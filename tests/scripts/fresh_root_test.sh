#!/usr/bin/env bash
# scripts/fresh-root.sh's bad input, and its base tarball: a release it does not know is named
# with the ones it knows, and a tarball that no run finished writing (short, or without the
# checksum that a finished run writes after it) is made again, never unpacked. A stand-in
# debootstrap makes a root that holds nothing to run, so every run stops at its first command in
# the root, after the base system. The tarball's part needs root, as the script does, and a git
# checkout to clone: elsewhere it is skipped.
# shellcheck source=testing.sh
. "$(dirname "$0")/testing.sh"

script=$root/scripts/fresh-root.sh
known="12 (bookworm), 13 (trixie)"

# ---- Bad input, before anything else: for any user --------------------------------------------

# args | what stderr must name
bad_input=(
    "|usage: .*RELEASE.*$known"
    "11|'11' is not a release this script knows: $known"
    "sid|'sid' is not a release this script knows: $known"
    "build|'build' is not a release this script knows: $known"
    "13 b@d|'b@d' is not a make target or a step"
)
for case in "${bad_input[@]}"; do
    IFS=' ' read -r -a args <<<"${case%%|*}"
    status=0
    "$script" "${args[@]}" >"$work/out" 2>&1 || status=$?
    check "'${case%%|*}' exits with 2 ($status)" [ "$status" -eq 2 ]
    check "'${case%%|*}' says: ${case#*|}" grep -q -- "${case#*|}" "$work/out"
done

if [ "$(id -u)" -ne 0 ] || ! git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    echo "SKIP (the base tarball): runs as root, in a git checkout"
    finish
    exit 0
fi

# ---- The base tarball --------------------------------------------------------------------------

# Every package counts as installed, so that the script's own install step asks apt for nothing.
standin dpkg-query 'echo "install ok installed"'
# A base system with the folders that the script writes into, and no program at all.
# shellcheck disable=SC2016 # expanded by the stand-in
standin debootstrap 'echo made >>"$SENSOR433_TEST_CALLS"
for a; do target=$dir; dir=$a; done
mkdir -p "$target/etc/apt/sources.list.d" "$target/var/cache/apt/archives" "$target/root"'
export SENSOR433_TEST_CALLS=$work/calls
export XDG_CACHE_HOME=$work/cache
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

calls() { if [ -f "$work/calls" ]; then wc -l <"$work/calls"; else echo 0; fi; }
# run CALLS DESCRIPTION: one run of the script, after which debootstrap has made CALLS base
# systems in all.
run() {
    "$script" 13 build >"$work/out" 2>&1
    check "$2: $1 base system(s) made in all ($(calls))" [ "$(calls)" -eq "$1" ]
    check "$2: no root is left behind" empty "$TMPDIR"
}

run 1 "no base system yet"
tarballs=("$XDG_CACHE_HOME"/sensor433/fresh-root/trixie-minbase-*.tar)
tarball=${tarballs[0]}
check "the base system is kept, with its checksum" test -f "$tarball" -a -f "$tarball.sha256"
run 1 "a whole base system"
check "a whole base system is unpacked" grep -q "the base system of trixie from" "$work/out"
head -c 1024 "$tarball" >"$work/short"
mv "$work/short" "$tarball"
run 2 "a short tarball"
rm -f "$tarball.sha256"
run 3 "a tarball without its checksum"
check "a base system made again is kept, with its checksum" test -f "$tarball" -a -f "$tarball.sha256"
[ "$failures" -eq 0 ] || cat "$work/out"
finish

#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for apt-get, dpkg-query, dpkg, sudo and id: how it calls
# apt, as root and as an ordinary user, for this machine and for a cross build, and what it tells a
# user who cannot install.
# shellcheck source=testing.sh
. "$(dirname "$0")/testing.sh"

calls=$work/calls
# Nothing is installed unless INSTALLED says so.
standin dpkg-query '[ -n "${INSTALLED:-}" ] && echo "install ok installed"'
standin apt-get "echo \"apt-get DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-} \$*\" >>'$calls'"
# Like the real one, it starts the command with a reset environment.
standin sudo "echo sudo >>'$calls'; exec env -i PATH=\"\$PATH\" \"\$@\""
standin id '[ "$1" = -u ] && echo "$FAKE_UID" || exec /usr/bin/id "$@"'

run() { # UID ARGUMENTS...: the script's status; its calls are in $calls
    rm -f "$calls"
    FAKE_UID=$1 PATH=${SCRIPT_PATH:-$PATH} "$root/scripts/install-deps.sh" "${@:2}" \
        >"$work/out" 2>&1
}

for uid in 0 1000; do
    run "$uid" valgrind
    check "as uid $uid: succeeds" [ $? -eq 0 ]
    expected="apt-get DEBIAN_FRONTEND=noninteractive update -qq"
    check "as uid $uid: updates with debconf kept quiet" grep -qxF "$expected" "$calls"
    check "as uid $uid: installs with debconf kept quiet, removing nothing, names after --" \
        grep -qE "^apt-get DEBIAN_FRONTEND=noninteractive install .*--no-remove -- .* valgrind$" \
        "$calls"
    if [ "$uid" -eq 0 ]; then
        check "as root: no sudo" bash -c "! grep -q sudo '$calls'"
    else
        check "as a user: through sudo" grep -q sudo "$calls"
    fi
done

# Extra arguments are package names only, never options for apt-get.
for bad in -oAPT::Get::Purge=true --purge -y ""; do
    run 1000 valgrind "$bad"
    check "refuses '$bad'" [ $? -eq 2 ]
    check "'$bad' reached no apt-get" [ ! -e "$calls" ]
    check "names '$bad' as the reason" grep -qF "'$bad' is not a package name" "$work/out"
done

INSTALLED=1 run 1000 valgrind
check "nothing missing: succeeds" [ $? -eq 0 ]
check "nothing missing: no apt-get" [ ! -e "$calls" ]

# A user who cannot install: no sudo on PATH at all (a folder of the stand-ins without it, and of
# the few programs the script runs), or a sudo that refuses as the real one does, with status 1.
mkdir "$work/nosudo"
for program in "$work"/bin/* "$(command -v bash)" "$(command -v env)" "$(command -v grep)"; do
    [ "${program##*/}" = sudo ] || ln -s "$program" "$work/nosudo/"
done
refusing="echo sudo >>'$calls'; echo \"ana is not in the sudoers file.\" >&2; exit 1"
for way in "no sudo" "sudo refuses"; do
    if [ "$way" = "no sudo" ]; then
        SCRIPT_PATH=$work/nosudo run 1000 valgrind
    else
        standin sudo "$refusing"
        run 1000 valgrind
    fi
    check "$way: a status of its own" [ $? -eq 3 ]
    check "$way: no apt-get ran" bash -c "! grep -q apt-get '$calls' 2>/dev/null"
    check "$way: names the missing packages" grep -qE "^Missing: g\+\+ .* valgrind$" "$work/out"
    check "$way: gives the administrator's one command" \
        grep -qxE "  apt-get install --no-install-recommends g\+\+ make .*libwxgtk3.2-dev .*valgrind" \
        "$work/out"
    [ "$failures" -eq 0 ] || cat "$work/out"
done

# apt-get's own failure through a sudo that let it run is apt-get's, not a missing right.
standin sudo "exec env -i PATH=\"\$PATH\" \"\$@\""
standin apt-get "exit 100"
run 1000 valgrind
check "apt-get fails: its own status" [ $? -eq 100 ]
check "apt-get fails: no word for an administrator" bash -c "! grep -q administrator '$work/out'"

# A cross build's packages: the architecture added to dpkg's when it is not there yet (between
# two updates, so that apt knows its packages), the cross compilers and the target's libraries,
# and the extra names as given.
standin dpkg "case \$1 in
    --print-architecture) echo amd64 ;;
    --print-foreign-architectures) [ -n \"\${FOREIGN:-}\" ] && echo \"\$FOREIGN\" ;;
    *) echo \"dpkg \$*\" >>'$calls' ;;
esac"
standin apt-get "echo \"apt-get DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-} \$*\" >>'$calls'"
ln -sf "$work/bin/dpkg" "$work/nosudo/"
for foreign in "" arm64; do
    FOREIGN=$foreign run 0 --arch arm64 libgtest-dev:arm64
    check "arm64 (dpkg knows '$foreign'): succeeds" [ $? -eq 0 ]
    check "arm64 (dpkg knows '$foreign'): the cross compilers, the target's libraries, the extras" \
        grep -qE "install .* -- make cmake pkg-config scdoc dpkg-dev crossbuild-essential-arm64 libwxgtk3.2-dev:arm64 libgtk-3-dev:arm64 pkgconf:arm64 libgtest-dev:arm64$" \
        "$calls"
    if [ -z "$foreign" ]; then
        check "arm64 added to dpkg's between two updates" \
            diff <(grep -oE '(dpkg --add-architecture arm64|update)' "$calls") \
            <(printf 'update\ndpkg --add-architecture arm64\nupdate\n')
    else
        check "arm64 already known: not added again" bash -c "! grep -q '^dpkg' '$calls'"
    fi
done
SCRIPT_PATH=$work/nosudo run 1000 --arch armhf
check "armhf, no sudo: a status of its own" [ $? -eq 3 ]
check "armhf, no sudo: the administrator's command adds the architecture first" \
    grep -qxE "  dpkg --add-architecture armhf && apt-get update && apt-get install --no-install-recommends make .*libwxgtk3.2-dev:armhf .*" \
    "$work/out"
for bad in "" -y "arm64 x" "../arm64"; do
    run 0 --arch "$bad" valgrind
    check "refuses the architecture '$bad'" [ $? -eq 2 ]
    check "the architecture '$bad' reached no apt-get" [ ! -e "$calls" ]
done
[ "$failures" -eq 0 ] || cat "$work/out"

finish

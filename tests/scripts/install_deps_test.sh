#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for apt-get, dpkg-query, sudo and id: how it calls apt,
# as root and as an ordinary user.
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
    FAKE_UID=$1 "$root/scripts/install-deps.sh" "${@:2}" >"$work/out" 2>&1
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

finish

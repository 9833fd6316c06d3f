#!/usr/bin/env bash
# Runs `make test` as an ordinary user, for a run as root: root passes over a device's exclusive
# use and sees every process, so a pass as root alone can hide what fails for everyone else.
#   scripts/test-as-user.sh [USER]
#
# USER (default s433ci) is an account of this script's own: made by it when missing (an ordinary
# user with its home in /home, a member of dialout as a real receiver's user would be, and the
# full name below), and any other account is refused, since all of USER's processes are ended
# before and after the run. The tree must be a git checkout that belongs to root. The packages
# must be installed already (a `make test` as root does that), so that USER needs no sudo.
#
# Root does nothing in a folder that USER controls: it copies the files that git sees into a
# fresh folder of its own, outside USER's home, whose one subfolder it hands to USER; USER
# unpacks them there itself and runs the tests, in a session of its own without root's terminal.
# USER's output reaches root's terminal with its control characters escaped. The copy is removed
# on every exit. Exits with the tests' status, or 2 when it cannot run them.
set -euo pipefail

me=$0
fail() {
    echo "$me: $*" >&2
    exit 2
}

if [ "$(id -u)" -ne 0 ]; then
    fail "run as root: it creates a user and runs the tests as that user"
fi
if [ $# -gt 1 ]; then
    fail "usage: $me [USER]"
fi
user=${1:-s433ci}
# The full name that marks an account as this script's own. Only root may change it (Debian's
# chfn leaves an account's user only the room and the telephone numbers).
marker="sensor433 test account"

# ---- The tree: root's own git checkout -----------------------------------------------------------

tree=$(cd "$(dirname "$0")/.." && pwd -P)
owner=$(stat -c %u -- "$tree")
if [ "$owner" -ne 0 ]; then
    fail "$tree belongs to $(stat -c %U -- "$tree"), not to root: root runs nothing in a tree" \
        "that another user controls (git refuses to, too); clone it as root and run it there"
fi
if ! top=$(git -C "$tree" rev-parse --show-toplevel 2>/dev/null) || [ "$top" != "$tree" ]; then
    fail "$tree is not a git checkout: the copy is made of the files that git sees"
fi

# ---- The account -------------------------------------------------------------------------------

if [[ ! $user =~ ^[a-z_][a-z0-9_-]{0,31}$ ]]; then
    fail "'$user' is not a name for an account of this script: lower-case letters, digits, - and _"
fi
login_def() {
    awk -v key="$1" -v value="$2" '$1 == key { value = $2 } END { print value }' /etc/login.defs
}
uid_min=$(login_def UID_MIN 1000)
uid_max=$(login_def UID_MAX 60000)

# Why the account is not one of this script's, or nothing when it is.
not_ours() {
    local entry uid gecos home
    entry=$(getent passwd "$user") || return 0
    IFS=: read -r _ _ uid _ gecos home _ <<<"$entry"
    if [ "$uid" -lt "$uid_min" ] || [ "$uid" -gt "$uid_max" ]; then
        echo "$user is a system account (uid $uid): the tests run only as an ordinary account" \
            "that this script made"
    elif [ "${gecos%%,*}" != "$marker" ]; then
        echo "$user was not made by this script (its full name is not '$marker'): pick" \
            "another name (if an earlier version of this script made it: userdel --remove $user)"
    elif [ "$home" != "/home/$user" ]; then
        echo "$user's home is $home, not /home/$user: it is not an account of this script"
    fi
}

if ! getent passwd "$user" >/dev/null; then
    useradd --create-home --base-dir /home --groups dialout --shell /bin/bash \
        --comment "$marker" -- "$user"
fi
why=$(not_ours)
if [ -n "$why" ]; then
    fail "$why"
fi
uid=$(id -u -- "$user")
gid=$(id -g -- "$user")
home=/home/$user

# ---- The user's processes ----------------------------------------------------------------------

# Ids of the live processes whose real user is USER.
user_processes() {
    local status label value rest
    for status in /proc/[0-9]*/status; do
        while read -r label value rest; do
            case $label in
            State:) [ "$value" != Z ] || break ;;
            Uid:)
                if [ "$value" = "$uid" ]; then
                    status=${status%/status}
                    echo "${status#/proc/}"
                fi
                break
                ;;
            esac
        done 2>/dev/null <"$status" || true
    done
}

# Ends every process of USER: kill(-1) from one of USER's own processes reaches all of them at
# once, so that none escapes by forking meanwhile, and reaches nothing else.
end_processes() {
    local _
    for _ in $(seq 50); do
        if [ -z "$(user_processes)" ]; then
            return 0
        fi
        setpriv --reuid="$uid" --regid="$gid" --clear-groups --reset-env -- \
            bash -c 'kill -KILL -1' 2>/dev/null || true
        sleep 0.1
    done
    echo "$me: processes of $user still run: $(user_processes | tr '\n' ' ')" >&2
    return 1
}

# Runs a command as USER, from the root folder: in a session of its own, which has no controlling
# terminal, so that the user's code cannot type into root's terminal (TIOCSTI); with none of
# root's descriptors but 0, 1 and 2; in a clean environment of the user's own, as a login would
# give, with the caller's PATH and CI.
as_user() (
    for fd in /proc/self/fd/*; do
        fd=${fd##*/}
        if [ "$fd" -gt 2 ]; then
            eval "exec $fd>&-"
        fi
    done
    exec setsid --wait setpriv --reuid="$uid" --regid="$gid" --init-groups --reset-env -- \
        env --chdir=/ PATH="$PATH" HOME="$home" USER="$user" LOGNAME="$user" ${CI:+CI="$CI"} "$@"
)

# The user's output as text, as sensor433-ports prints text from outside: the C0 controls but tab
# and line feed, DEL, the C1 controls (as UTF-8 encodes them) and every byte that is no part of
# valid UTF-8 become \xNN, so that no escape sequence reaches root's terminal, also one that is
# not in UTF-8 mode and takes a raw byte 0x9b for CSI. Valid UTF-8 stays as it is, a byte at a
# time, as the well-formed sequences of the Unicode standard (no overlong forms, surrogates or
# code points past U+10FFFF). Bytes, whatever the locale: -C0.
escape_controls() {
    perl -C0 -pe 'BEGIN { $| = 1 }
        s{((?:[\x09\x0a\x20-\x7e]|\xc2[\xa0-\xbf]|[\xc3-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]
             |[\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}
             |[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2})+)
          |(\xc2[\x80-\x9f]|[\x00-\xff])}
         {defined $1 ? $1 : join "", map { sprintf "\\x%02x", ord } split //, $2}gex'
}

# ---- The copy ----------------------------------------------------------------------------------

# Whether every folder from / down to $1 belongs to root and lets nobody else rename what is in
# it: not writable by group or others, or sticky as /tmp is.
root_controlled() {
    local folder=$1 owner mode
    while :; do
        read -r owner mode < <(stat -c '%u %a' -- "$folder")
        if [ "$owner" -ne 0 ] || (((8#$mode & 022) != 0 && (8#$mode & 01000) == 0)); then
            return 1
        fi
        [ "$folder" != / ] || return 0
        folder=$(dirname -- "$folder")
    done
}

base=
copy=
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    end_processes || status=2
    if [ -n "$base" ]; then
        # USER removes what USER made; root then removes only its own folder, now empty.
        if [ -d "$copy" ]; then
            # shellcheck disable=SC2016 # expanded by that shell
            as_user sh -c 'chmod -R u+rwX -- "$1" && rm -rf -- "$1"' sh "$copy" \
                </dev/null >/dev/null 2>&1 || true
            end_processes || status=2
        fi
        if ! rmdir -- "$copy" "$base" 2>/dev/null && [ -d "$base" ]; then
            echo "$me: $base is left behind: $user could not remove all of $copy" >&2
            status=2
        fi
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

temp=$(realpath -e -- "${TMPDIR:-/tmp}")
if ! root_controlled "$temp"; then
    fail "$temp is no place for root's copy: another user could rename what root makes in it"
fi
end_processes
base=$(mktemp -d "$temp/sensor433-as-$user.XXXXXX")
chmod 0711 "$base"
copy=$base/sensor433
mkdir -m 0700 "$copy"
chown "$uid:$gid" "$copy"

# The files of the tree as git sees them, without root's build folders.
(cd "$tree" && git ls-files -z --cached --others --exclude-standard) |
    (cd "$tree" && tar --null --files-from=- -cf -) |
    as_user tar -xf - -C "$copy"

echo "make test as $user ($(id -- "$user")), in $copy"
# In the background, so that a signal to this script ends the run at once.
status=0
as_user make -C "$copy" test </dev/null 2>&1 | escape_controls &
wait $! || status=$?
echo "make test as $user: exit status $status"
exit "$status"

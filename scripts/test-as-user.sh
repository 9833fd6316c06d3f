#!/usr/bin/env bash
# Runs `make test` as an ordinary user, for a run as root: root passes over a device's exclusive
# use and sees every process, so a pass as root alone can hide what fails for everyone else.
#   scripts/test-as-user.sh [USER]
#
# Creates USER (default s433ci) when missing, a member of dialout as a real receiver's user would
# be, copies the source tree into a folder that USER owns (the tree itself is root's) and runs the
# tests there. The packages must be installed already (a `make test` as root does that), so that
# USER needs no sudo. Exits with the tests' status.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "$0: run as root: it creates a user and runs the tests as that user" >&2
    exit 2
fi
user=${1:-s433ci}
root="$(cd "$(dirname "$0")/.." && pwd)"

if ! id -u "$user" >/dev/null 2>&1; then
    useradd --create-home --groups dialout --shell /bin/bash "$user"
fi
home=$(getent passwd "$user" | cut -d: -f6)
copy="$home/sensor433"

# The files of the tree as git sees them, without root's build folders.
rm -rf "$copy"
mkdir -p "$copy"
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
    (cd "$root" && tar --null --files-from=- -cf -) | tar -xf - -C "$copy"
chown -R "$user:" "$copy"

echo "make test as $user ($(id "$user")), in $copy"
# A clean environment of the user's own, as a login would give, with the caller's PATH and CI.
status=0
setpriv --reuid="$user" --regid="$user" --init-groups --reset-env \
    env PATH="$PATH" HOME="$home" USER="$user" LOGNAME="$user" ${CI:+CI="$CI"} \
    make -C "$copy" test || status=$?
echo "make test as $user: exit status $status"
exit "$status"

#!/usr/bin/env bash
# Installs, with apt-get, only the Debian packages that are missing. Safe to run again.
#   scripts/install-deps.sh [PACKAGE...]      (extra packages beside the project's own)
# An ordinary user installs through sudo. Where there is no sudo, or sudo will not run apt-get for
# this user, it names the missing packages and the command an administrator should run, and exits
# with status 3 (apt-get's own failures give 100, a wrong argument 2).
set -euo pipefail

# Extra arguments are package names, never apt-get options: one starting with '-' would change
# what apt-get does, --purge or -o settings included.
for p in "$@"; do
    if [[ $p == -* || -z $p ]]; then
        echo "$0: '$p' is not a package name" >&2
        exit 2
    fi
done

# What building and running the program needs; the Makefile's other targets add their own.
# dpkg-dev's dpkg-buildflags gives a release build the hardening flags of the release it is on.
packages=(
    g++ make cmake pkg-config scdoc dpkg-dev
    libwxgtk3.2-dev libgtk-3-dev
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

cannot_install() { # REASON
    {
        echo "$0: cannot install the missing packages: $1."
        echo "Missing: ${missing[*]}"
        echo "Ask an administrator to install them with this command, run as root:"
        echo "  apt-get install --no-install-recommends ${missing[*]}"
    } >&2
    exit 3
}

# sudo resets the environment, so the setting that keeps debconf from asking goes through env.
as_root=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        cannot_install "you are not root and there is no sudo"
    fi
    as_root=(sudo "${as_root[@]}")
fi
echo "Installing: ${missing[*]}"
# sudo's own failures (not allowed, no password given, no terminal to ask for one) give status 1,
# which apt-get never does.
status=0
"${as_root[@]}" apt-get update -qq || status=$?
if [ "$status" -eq 1 ] && [ "${as_root[0]}" = sudo ]; then
    cannot_install "sudo did not let you run apt-get"
elif [ "$status" -ne 0 ]; then
    exit "$status"
fi
# --no-remove: installing what the project needs never takes anything else off the machine.
# "--" ends the options, so the names are only ever taken as packages.
"${as_root[@]}" apt-get install -y -qq --no-install-recommends --no-remove -- "${missing[@]}"

#!/usr/bin/env bash
# Installs, with apt-get, only the Debian packages that are missing. Safe to run again.
#   scripts/install-deps.sh [PACKAGE...]      (extra packages beside the project's own)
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
packages=(
    g++ make cmake pkg-config scdoc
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

# sudo resets the environment, so the setting that keeps debconf from asking goes through env.
as_root=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo "${as_root[@]}")
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
# --no-remove: installing what the project needs never takes anything else off the machine.
# "--" ends the options, so the names are only ever taken as packages.
"${as_root[@]}" apt-get install -y -qq --no-install-recommends --no-remove -- "${missing[@]}"

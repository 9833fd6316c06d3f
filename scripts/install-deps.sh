#!/usr/bin/env bash
# Installs, with apt-get, only the Debian packages that are missing. Safe to run again.
set -euo pipefail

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

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

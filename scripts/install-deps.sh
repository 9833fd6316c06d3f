#!/usr/bin/env bash
# Installs, with apt-get, only the Debian packages that are missing. Safe to run again.
#   scripts/install-deps.sh [--arch ARCH] [PACKAGE...]   (extra packages beside the project's own)
# With --arch, what a cross build for the Debian architecture ARCH needs: its cross compilers and
# its libraries through multiarch (the architecture is added to dpkg's first), with the build's
# tools the machine's own; extra packages are named as given (NAME:ARCH for the target's). When
# qemu-user-static is among them, the kernel is also made to run ARCH's programs with it
# (binfmt_misc), where no service has registered it.
# An ordinary user installs through sudo. Where there is no sudo, or sudo will not run apt-get for
# this user, it names the missing packages and the command an administrator should run, and exits
# with status 3 (apt-get's own failures give 100, a wrong argument 2).
set -euo pipefail

arch=
if [ "${1:-}" = --arch ]; then
    arch=${2:-}
    if [[ ! $arch =~ ^[a-z0-9]+$ ]]; then
        echo "$0: '$arch' is not a Debian architecture" >&2
        exit 2
    fi
    shift 2
fi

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
if [ -z "$arch" ]; then
    packages=(
        g++ make cmake pkg-config scdoc dpkg-dev
        libwxgtk3.2-dev libgtk-3-dev
        "$@"
    )
else
    packages=(
        make cmake pkg-config scdoc dpkg-dev "crossbuild-essential-$arch"
        "libwxgtk3.2-dev:$arch" "libgtk-3-dev:$arch" "pkgconf:$arch"
        "$@"
    )
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
foreign=
if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ] &&
    ! dpkg --print-foreign-architectures | grep -qxF -- "$arch"; then
    foreign=$arch
fi
emulated=
for p in "${packages[@]}"; do
    [ "$p" = qemu-user-static ] && [ -n "$arch" ] && emulated=$arch
done

# The emulator's entry in binfmt_misc, and whether it is there and enabled.
binfmt=/proc/sys/fs/binfmt_misc
emulator_entry() {
    echo "$binfmt/qemu-$(dpkg-architecture -a "$emulated" -qDEB_HOST_GNU_CPU 2>/dev/null)"
}
emulator_registered() {
    [ "$(head -n 1 "$(emulator_entry)" 2>/dev/null)" = enabled ]
}
[ ${#missing[@]} -eq 0 ] && { [ -z "$emulated" ] || emulator_registered; } && exit 0

cannot_install() { # REASON
    {
        echo "$0: cannot install the missing packages: $1."
        echo "Missing: ${missing[*]}"
        echo "Ask an administrator to install them with this command, run as root:"
        if [ -n "$foreign" ]; then
            echo "  dpkg --add-architecture $foreign && apt-get update &&" \
                "apt-get install --no-install-recommends ${missing[*]}"
        else
            echo "  apt-get install --no-install-recommends ${missing[*]}"
        fi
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
if [ ${#missing[@]} -ne 0 ]; then
    echo "Installing: ${missing[*]}"
    # sudo's own failures (not allowed, no password given, no terminal to ask for one) give
    # status 1, which apt-get never does.
    status=0
    "${as_root[@]}" apt-get update -qq || status=$?
    if [ "$status" -eq 1 ] && [ "${as_root[0]}" = sudo ]; then
        cannot_install "sudo did not let you run apt-get"
    elif [ "$status" -ne 0 ]; then
        exit "$status"
    fi
    if [ -n "$foreign" ]; then
        echo "Adding the architecture $foreign to dpkg's"
        "${as_root[@]}" dpkg --add-architecture "$foreign"
        "${as_root[@]}" apt-get update -qq
    fi
    # --no-remove: installing what the project needs never takes anything else off the machine.
    # "--" ends the options, so the names are only ever taken as packages.
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends --no-remove -- "${missing[@]}"
fi

# qemu-user-static installs binfmt_misc entries for systemd-binfmt to register at start-up; a
# machine without it (a container, a root made for CI) never gets them, so they are registered
# here from the package's own files, in the file system the kernel reads them from.
if [ -n "$emulated" ] && ! emulator_registered; then
    entry=$(emulator_entry)
    definition=/usr/lib/binfmt.d/${entry##*/}.conf
    if [ ! -f "$definition" ]; then
        echo "$0: qemu-user-static has no $definition for $emulated" >&2
        exit 1
    fi
    echo "Registering ${entry##*/} with the kernel (binfmt_misc)"
    # shellcheck disable=SC2016 # expanded by the root shell
    "${as_root[@]}" sh -c '
        mountpoint -q "$1" || mount -t binfmt_misc binfmt_misc "$1" || exit
        if [ -e "$2" ]; then echo 1 >"$2"; else cat "$3" >"$1/register"; fi' \
        sh "$binfmt" "$entry" "$definition"
    if ! emulator_registered; then
        echo "$0: the kernel did not take $entry" >&2
        exit 1
    fi
fi

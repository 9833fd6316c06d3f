#!/usr/bin/env bash
# Runs the README's commands in a fresh, minimal Debian root, as on a machine that has never
# built the project: every package they need must be installed by the project's own scripts.
#   scripts/fresh-root.sh RELEASE [STEP...]      (run as root)
#
# RELEASE is a Debian release by number or name: 12 (bookworm) or 13 (trixie). The root is that
# release's base system only (debootstrap --variant=minbase, from the archive that apt uses
# here), made once and kept as a pristine tarball that is unpacked afresh for every run. A clone
# of this checkout's HEAD goes into it, and each STEP runs there in turn, as root, in a chroot
# with /proc, /sys, /dev and /dev/pts mounted. A STEP is a make target (`make STEP`), or one of:
#   lintian        lintian on the packages that `make deb` left in build/packages, as strict as
#                  the package's own test: any error, warning or hardening tag fails
#   test-as-user   `make test` as an ordinary user of the root (scripts/test-as-user.sh)
# The default steps are build and windows. The root's / is a mount point of its own, as on an
# installed system, so that what the tests do to their mounts works there as it does here. Two
# caches are shared with the chroot, neither of them installs anything: the .deb files that apt
# downloads (so a warm run fetches none again) and the static wxWidgets that
# scripts/build-windows.sh keeps in ~/.cache/sensor433. The root is thrown away on every exit, an
# interrupted run included. Exits with the steps' status, or 2 when it cannot set up.
#
# Caches live in ${XDG_CACHE_HOME:-~/.cache}/sensor433/fresh-root, one base tarball and one
# download folder for each release; a tarball is made again when it is older than 30 days, or
# when it is not one that a finished run wrote whole. SENSOR433_FRESH_ROOT_SHELL=1 opens a shell
# in the root after the steps, for looking around.
set -euo pipefail

me=$0
fail() {
    echo "$me: $*" >&2
    exit 2
}
args=("$@")

# The releases that the project is proven on, by number and by name.
releases="12 (bookworm), 13 (trixie)"
case ${1:-} in
12 | bookworm) release=bookworm ;;
13 | trixie) release=trixie ;;
"") fail "usage: $me RELEASE [STEP...], RELEASE one of $releases" ;;
*) fail "'$1' is not a release this script knows: $releases" ;;
esac
shift
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(build windows)
for t in "${steps[@]}"; do
    [[ $t =~ ^[a-z][a-z0-9-]*$ ]] || fail "'$t' is not a make target or a step"
done

[ "$(id -u)" -eq 0 ] || fail "run as root: it makes a chroot"

# The mounts below are made in a mount namespace of the script's own: whatever happens to the
# script, none of them outlives it or shows on the machine, so removing the root can never
# reach into the machine's own /dev. The trap unmounts them anyway, before the root is removed.
if [ -z "${SENSOR433_FRESH_ROOT_NS:-}" ]; then
    exec env SENSOR433_FRESH_ROOT_NS=1 unshare --mount --propagation private -- "$0" "${args[@]}"
fi

tree=$(cd "$(dirname "$0")/.." && pwd -P)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/sensor433
state=$cache/fresh-root
debs=$state/debs-$release
mkdir -p "$debs/partial" "$cache"
chmod 0700 "$state"
exec 9>"$state/lock"
flock 9 # one run at a time shares the caches

started=$SECONDS
elapsed() { echo "$(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"; }

# ---- The archive that apt uses on this machine ------------------------------------------------

# The archive is found through the suites of the machine's own release; the root's release is
# taken from the same archive.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=
keyring=
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    # The first URI of the first deb stanza that carries the release itself.
    read -r mirror keyring < <(awk -v codename="$codename" '
        function flush() {
            if (found == "" && uris != "" && (" " types " ") ~ / deb / &&
                (" " suites " ") ~ (" " codename " ")) {
                split(uris, u, " "); found = u[1] " " key
            }
            uris = suites = types = key = ""
        }
        function value(v) { v = $0; sub(/^[^:]*:[ \t]*/, "", v); sub(/[ \t]+$/, "", v); return v }
        /^[ \t]*$/ { flush(); next }
        /^Types:/ { types = value() }
        /^URIs:/ { uris = value() }
        /^Suites:/ { suites = value() }
        /^Signed-By:/ { key = value() }
        END { flush(); print found }' /etc/apt/sources.list.d/debian.sources) || true
fi
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk -v codename="$codename" '$1 == "deb" {
            for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /=/ && $i !~ /\]$/) break
            if ($(i + 1) == codename) { print $i; exit } }' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || fail "found no Debian archive for $codename in apt's sources"
[ -n "$keyring" ] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# ---- The base system, made once -------------------------------------------------------------------

base=$state/$release-minbase-$(printf '%s' "$mirror" | sha256sum | cut -c1-12).tar
# A tarball is used only when its checksum is the one that the run which made it wrote down after
# it was whole: one that an interrupted run (or a full disk, or a crash) left short has none that
# matches, and is made again.
whole() {
    [ -f "$base" ] && [ -f "$base.sha256" ] && [ -z "$(find "$base" -mtime +30)" ] &&
        [ "$(sha256sum <"$base" | cut -d' ' -f1)" = "$(cat "$base.sha256")" ]
}
work=
root=
mounted=()
cleanup() {
    local status=$? m i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        m=${mounted[i]}
        umount --recursive --lazy -- "$m" 2>/dev/null || true
    done
    if [ -n "$work" ]; then
        if grep -q -- " $work/" /proc/self/mountinfo; then
            echo "$me: something is still mounted under $work: left in place" >&2
        else
            rm -rf --one-file-system -- "$work"
        fi
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

work=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-fresh-root.XXXXXX")
root=$work/root
mkdir "$root"

if whole; then
    echo "fresh-root: the base system of $release from $base"
else
    rm -f -- "$base.sha256" "$base"
    "$tree/scripts/install-deps.sh" debootstrap
    echo "fresh-root: making the base system of $release from $mirror"
    mkdir "$work/make"
    debootstrap --variant=minbase --keyring="$keyring" --cache-dir="$debs" \
        "$release" "$work/make" "$mirror" >"$work/debootstrap.log" 2>&1 || {
        tail -n 30 "$work/debootstrap.log" >&2
        fail "debootstrap failed"
    }
    # Nothing of this machine goes into the tarball: it is the base system as debootstrap made it.
    tar -C "$work/make" --numeric-owner --xattrs -cf "$base.new" .
    mv -f "$base.new" "$base"
    sha256sum <"$base" | cut -d' ' -f1 >"$base.sha256.new"
    mv -f "$base.sha256.new" "$base.sha256"
    rm -rf --one-file-system -- "$work/make"
    echo "fresh-root: base system made in $(elapsed)"
fi
tar -C "$root" --numeric-owner --xattrs -xf "$base"

# The machine's own apt sources for the Debian archive, with the machine's release's suites
# (CODENAME, CODENAME-updates, CODENAME-security) turned into the root's, and name resolution, to
# reach it; the base system's other settings stay as debootstrap made them.
rm -f "$root/etc/apt/sources.list"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk -v codename="$codename" -v release="$release" '
        function flush() {
            if (ours) printf "%s", stanza
            stanza = ""; ours = 0
        }
        /^[ \t]*$/ { flush(); print; next }
        /^Suites:/ {
            line = "Suites:"
            for (i = 2; i <= NF; i++) {
                if ($i == codename || index($i, codename "-") == 1) {
                    $i = release substr($i, length(codename) + 1); ours = 1
                }
                line = line " " $i
            }
            $0 = line
        }
        { stanza = stanza $0 "\n" }
        END { flush() }' /etc/apt/sources.list.d/debian.sources \
        >"$root/etc/apt/sources.list.d/debian.sources"
else
    grep -E "^deb[[:space:]].*[[:space:]]$codename(-[a-z]+)?[[:space:]]" /etc/apt/sources.list |
        sed -E "s/([[:space:]])$codename(-[a-z]+)?([[:space:]])/\\1$release\\2\\3/" \
            >"$root/etc/apt/sources.list" || true
fi
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# A proxy that apt uses here, the same way.
for f in /etc/apt/apt.conf.d/*; do
    if [ -f "$f" ] && grep -q -i 'Acquire::.*Proxy' "$f"; then
        cp "$f" "$root/etc/apt/apt.conf.d/"
    fi
done

# ---- The clone, the mounts and the caches ----------------------------------------------------------

git clone --quiet --no-hardlinks -- "$tree" "$root/src"
echo "fresh-root: $(git -C "$root/src" log -1 --format='%h %s')"

bind() { # SOURCE TARGET
    mkdir -p "$2"
    mount --bind -- "$1" "$2"
    mounted+=("$2")
}
# The root's / is a mount point, as on an installed system: the kernel refuses to make the mounts
# below a folder that is not one private, which tests of mount namespaces do.
mount --bind -- "$root" "$root"
mounted+=("$root")
mkdir -p "$root/proc" "$root/sys"
mount -t proc proc "$root/proc"
mounted+=("$root/proc")
mount -t sysfs -o ro sysfs "$root/sys"
mounted+=("$root/sys")
# The machine's device nodes, its pseudo-terminals (the tests make their own) and a fresh /dev/shm.
bind /dev "$root/dev"
bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
mounted+=("$root/dev/shm")
# Only the .deb files, never an installed package: apt still has to be asked for each one.
bind "$debs" "$root/var/cache/apt/archives"
# The MinGW wxWidgets that scripts/build-windows.sh builds, or finds ready, in this folder.
bind "$cache" "$root/root/.cache/sensor433"

in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin JOBS="$(nproc)" \
        DEBIAN_FRONTEND=noninteractive "$@"
}
packages_before=$(in_root dpkg-query -W -f '.\n' | wc -l)
# The one package that the README's commands take for granted: make itself, which Debian's base
# system lacks. Everything else must come from the project's own install steps.
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends make >/dev/null
echo "fresh-root: $packages_before packages in the base system, and make; set up in $(elapsed)"

# The lintian step: the packages of the last make deb, failing as their test does (any error or
# warning, or any hardening tag). lintian comes through the project's own install step.
# shellcheck disable=SC2016 # expanded in the root
lint_packages='set -o pipefail
cd /src
packages=(build/packages/*.deb)
if [ ! -f "${packages[0]}" ]; then
    echo "no package in /src/build/packages: the deb step comes before the lintian step" >&2
    exit 1
fi
scripts/install-deps.sh lintian || exit
for package in "${packages[@]}"; do
    echo "${package##*/} depends on: $(dpkg-deb --field "$package" Depends)"
done
echo "lintian ${packages[*]##*/}"
lintian --pedantic --display-info --fail-on error,warning "${packages[@]}" | tee /tmp/lintian.tags ||
    exit
if grep -q " hardening-" /tmp/lintian.tags; then
    echo "lintian finds the programs not hardened" >&2
    exit 1
fi'

status=0
for t in "${steps[@]}"; do
    t_started=$SECONDS
    case $t in
    lintian) what="lintian on build/packages" command=(bash -c "$lint_packages") ;;
    # An account of the script's own in the root, which is thrown away with it.
    test-as-user) what="make test as an ordinary user" command=(/src/scripts/test-as-user.sh s433fresh) ;;
    *) what="make $t" command=(bash -c 'cd /src && exec make "$1"' make "$t") ;;
    esac
    echo "fresh-root: $what"
    if ! in_root "${command[@]}"; then
        status=1
        echo "$me: $what failed in the fresh root of $release (a package missing from the" \
            "project's install steps?)" >&2
        break
    fi
    echo "fresh-root: $what took $(((SECONDS - t_started) / 60)) min $(((SECONDS - t_started) % 60)) s"
done
if [ -n "${SENSOR433_FRESH_ROOT_SHELL:-}" ]; then
    in_root bash -c 'cd /src && exec bash -i' || true
fi
# The downloaded files that the archive no longer has are taken out of the cache.
in_root apt-get autoclean -qq >/dev/null 2>&1 || true
echo "fresh-root: $(in_root dpkg-query -W -f '.\n' | wc -l) packages at the end; the whole run took $(elapsed)"
exit "$status"

#!/usr/bin/env bash
# Prepares what the device lab's virtual machine boots, and prints the folder that holds it:
#   tests/devices/kit.sh
#
# Debian's own kernel (the package that linux-image-amd64 depends on), udev and busybox-static are
# fetched with `apt-get download` and unpacked with `dpkg-deb -x`, never installed. The folder gets
# the kernel uncompressed (vmlinux, which QEMU starts directly, a few seconds sooner than the
# compressed one under emulation) and an initramfs: busybox, guest/init, the kernel modules the
# lab needs with their dependencies, and udev's programs and rules.
#
# Both are kept in the user's cache, outside the clone: the packages under debs/, the kit under a
# name made of the three versions and of a hash of this script and guest/init. A later run finds
# a finished kit there and only prints its folder; a new kernel, udev or busybox in the archive,
# or a change to this script or to guest/init, makes a new kit. Older kits are then removed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/sensor433/devices
case $cache in
/*) ;;
*)
    echo "$0: the cache folder must be an absolute path: $cache" >&2
    exit 1
    ;;
esac

# The modules that the machine loads at boot, in this order, each after what it depends on (the
# kit adds the dependencies): the shares and the overlay over them, the console port that carries
# the receiver's end of a line, the USB host controller, the two USB serial drivers, usbmon for
# the record of USB traffic, and the device side of a CDC-ACM device (dummy_hcd's controller and
# the ACM function of the gadget framework, guest/gadget).
modules=(virtio_pci 9pnet_virtio 9p overlay virtio_console xhci_pci ftdi_sio cdc_acm usbmon
    dummy_hcd usb_f_acm)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi


kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}

kernel=$(kernel_package)
if [ -z "$kernel" ]; then
    # A machine whose package lists were never fetched knows no packages at all.
    echo "Fetching the package lists (apt-get update)" >&2
    "${as_root[@]}" apt-get update -qq >&2
    kernel=$(kernel_package)
fi
if [ -z "$kernel" ]; then
    echo "$0: apt knows no kernel package that linux-image-amd64 depends on" >&2
    exit 1
fi
# The archive's current version of each package: one look-up for the three, apt is slow to start.
declare -A version
while read -r package candidate; do
    version[$package]=$candidate
done < <(apt-cache policy -- "$kernel" udev busybox-static 2>/dev/null |
    awk '/^[^ ]/ { sub(/:$/, "", $1); package = $1 }
         /^  Candidate:/ && $2 != "(none)" { print package, $2 }')
for package in "$kernel" udev busybox-static; do
    if [ -z "${version[$package]:-}" ]; then
        echo "$0: apt has no version of $package to download" >&2
        exit 1
    fi
done
kernel_release=${kernel#linux-image-}

inputs_hash=$(cat "$0" "$here/guest/init" | sha256sum | cut -c1-12)
name="kit-$kernel_release-${version[$kernel]}-udev-${version[udev]}-busybox-${version[busybox-static]}-$inputs_hash"
name=${name//[^A-Za-z0-9._+-]/_}
kit=$cache/$name
if [ -f "$kit/.complete" ]; then
    echo "$kit"
    exit 0
fi

mkdir -p "$cache/debs"
work=$(mktemp -d "$cache/.work.XXXXXX")
downloads=()
trap 'rm -rf "$work" "${downloads[@]}"' EXIT
started=$SECONDS

# The file that apt-get download writes for a package and version: name_version_arch.deb, the
# epoch's colon written as %3a.
deb_of() {
    local arch
    arch=$(dpkg --print-architecture)
    echo "$cache/debs/${1}_${2//:/%3a}_$arch.deb"
}

# The size and SHA-256 hash that apt's package lists, which the archive's signed index vouches
# for, give a package's version: "SIZE HASH", or nothing.
index_entry() {
    apt-cache show --no-all-versions -- "$1=$2" 2>/dev/null |
        awk '/^Size:/ { size = $2 } /^SHA256:/ { hash = $2 } END { if (size && hash) print size, hash }'
}

# Whether the file FILE is a plain file of the size SIZE with the SHA-256 hash HASH.
matches() {
    [ -f "$1" ] && [ ! -L "$1" ] && [ "$(stat -c %s -- "$1")" = "$2" ] &&
        sha256sum --check --status <<<"$3  $1"
}

# Downloads into a folder of its own, then moves the file into the cache: an interrupted download
# is never taken for a whole one. As root, apt downloads as its unprivileged sandbox user, which
# gets that folder until the download is done. Both a package found in the cache and a new one
# are checked against apt's lists (as scripts/build-windows.sh checks the source it fetches): a
# file that differs is never unpacked.
fetch() {
    local package=$1 wanted=$2 into size hash cached
    read -r size hash < <(index_entry "$package" "$wanted") || true
    if [ -z "${size:-}" ] || [ -z "${hash:-}" ]; then
        echo "$0: apt's lists give no size and SHA-256 hash for $package $wanted" >&2
        exit 1
    fi
    cached=$(deb_of "$package" "$wanted")
    if matches "$cached" "$size" "$hash"; then
        return
    fi
    if [ -e "$cached" ] || [ -L "$cached" ]; then
        echo "$package $wanted in the cache is not the file that apt's lists name: fetched again" >&2
        rm -f -- "$cached"
    fi
    # Not in the cache: apt's sandbox user cannot pass through a home folder such as root's.
    into=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-download.XXXXXX")
    downloads+=("$into")
    if [ "$(id -u)" -eq 0 ]; then
        local sandbox=
        eval "$(apt-config shell sandbox APT::Sandbox::User)"
        if [ -n "$sandbox" ] && id -u "$sandbox" >/dev/null 2>&1; then
            chown "$sandbox" "$into"
        fi
    fi
    echo "Downloading $package $wanted" >&2
    (cd "$into" && apt-get download -qq -- "$package=$wanted" >&2)
    # The folder is taken back before anything in it is read or moved: from then on the sandbox
    # user can no longer reach the file. It is then copied into the work folder, which is this
    # user's alone, and checked there, so that a change made through a descriptor kept open
    # cannot reach the copy after the check.
    chown "$(id -u):$(id -g)" "$into"
    chmod 0700 "$into"
    local got
    got=$(find "$into" -maxdepth 1 -type f -name '*.deb' | head -n 1)
    if [ -z "$got" ]; then
        echo "$0: apt-get download brought no file for $package $wanted" >&2
        exit 1
    fi
    cp -- "$got" "$work/fetched.deb"
    if ! matches "$work/fetched.deb" "$size" "$hash"; then
        echo "$0: the downloaded $package $wanted is not the file that apt's lists name: its" \
            "size or hash differs" >&2
        exit 1
    fi
    mv -f -- "$work/fetched.deb" "$cached"
}

for package in "$kernel" udev busybox-static; do
    fetch "$package" "${version[$package]}"
done

echo "Building the lab's kit in $kit" >&2
new=$work/kit
mkdir -p "$new" "$work/unpacked"
for package in "$kernel" udev busybox-static; do
    dpkg-deb -x "$(deb_of "$package" "${version[$package]}")" "$work/unpacked/$package"
done
busybox=$work/unpacked/busybox-static/bin/busybox

# vmlinuz is a boot stub followed by the xz-compressed kernel (this Debian kernel's setting; the
# check below says so if that ever changes). QEMU starts the ELF kernel inside through its PVH
# entry.
vmlinuz=$work/unpacked/$kernel/boot/vmlinuz-$kernel_release
offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1 || true)
# xz stops reading at the end of the stream, before the stub's trailer: no pipe, so that tail's
# broken pipe is no failure.
if [ -z "$offset" ] ||
    ! xz -dc --single-stream >"$new/vmlinux" 2>/dev/null < <(tail -c "+$((offset + 1))" "$vmlinuz") ||
    [ "$(head -c 4 "$new/vmlinux" | od -An -tx1 | tr -d ' \n')" != 7f454c46 ]; then
    echo "$0: found no xz-compressed ELF kernel in $vmlinuz" >&2
    exit 1
fi

root=$work/initramfs
mkdir -p "$root"/{bin,dev,proc,sys,lower,upper,newroot}
cp "$busybox" "$root/bin/busybox"
cp "$here/guest/init" "$root/init"
chmod 0755 "$root/init" "$root/bin/busybox"

# The modules and their dependencies, dependencies first, as the .modinfo of each names them.
moddir=$work/unpacked/$kernel/lib/modules/$kernel_release
declare -A module_file seen
while IFS= read -r file; do
    base=${file##*/}
    base=${base%.ko}
    module_file[${base//-/_}]=$file
done < <(cd "$moddir" && find kernel -name '*.ko')
order=()
visit() {
    local name=${1//-/_} file depends dependency
    [ -n "${seen[$name]:-}" ] && return
    seen[$name]=1
    file=${module_file[$name]:-}
    if [ -z "$file" ]; then
        echo "$0: the kernel $kernel_release has no module $name" >&2
        exit 1
    fi
    depends=$(LC_ALL=C grep -a -o -m 1 'depends=[^[:cntrl:]]*' "$moddir/$file" | head -n 1 || true)
    depends=${depends#depends=}
    for dependency in ${depends//,/ }; do
        visit "$dependency"
    done
    order+=("$file")
}
for module in "${modules[@]}"; do
    visit "$module"
done
modroot=$root/lib/modules/$kernel_release
for file in "${order[@]}"; do
    mkdir -p "$modroot/$(dirname "$file")"
    cp "$moddir/$file" "$modroot/$file"
done
printf '%s\n' "${order[@]}" >"$modroot/boot.order"
cp "$moddir/modules.builtin" "$modroot/"
# For modprobe in the running machine (busybox's, as the host may have no kmod).
"$busybox" depmod -b "$root" "$kernel_release"

# udev: its programs, rules and configuration, laid over the host's root in the machine.
udev=$work/unpacked/udev
mkdir -p "$root/udev"
cp -a "$udev/etc" "$root/udev/etc"
mkdir -p "$root/udev/bin" "$root/udev/lib"
cp -a "$udev/bin/udevadm" "$root/udev/bin/"
cp -a "$udev/lib/udev" "$root/udev/lib/udev"
rm -rf "$root/udev/lib/udev/hwdb.d"

(cd "$root" && find . | LC_ALL=C sort | "$busybox" cpio -o -H newc 2>/dev/null) >"$new/initrd.cpio"
cat >"$new/versions" <<EOF
kernel $kernel ${version[$kernel]}
udev ${version[udev]}
busybox-static ${version[busybox-static]}
EOF
touch "$new/.complete"

# Another run of the same user may have finished the same kit meanwhile: keep that one.
if ! mv -T "$new" "$kit" 2>/dev/null && [ ! -f "$kit/.complete" ]; then
    rm -rf "$kit"
    mv -T "$new" "$kit"
fi
# What older kits and packages took: only the packages of this kit are kept.
for old in "$cache"/kit-*; do
    [ "$old" = "$kit" ] || rm -rf "$old"
done
for deb in "$cache"/debs/*.deb; do
    keep=
    for package in "$kernel" udev busybox-static; do
        [ "$deb" = "$(deb_of "$package" "${version[$package]}")" ] && keep=yes
    done
    [ -n "$keep" ] || rm -f "$deb"
done
echo "Kit ready in $((SECONDS - started)) s" >&2
echo "$kit"

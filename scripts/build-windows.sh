#!/usr/bin/env bash
# Cross-builds the Windows program, sensor433.exe, and the Windows tests into build-windows/:
#   scripts/build-windows.sh [BUILD_DIR]
# or only fetches and unpacks the wxWidgets source that it builds into DIR, a new folder:
#   scripts/build-windows.sh --fetch-wx-source DIR
#
# Installs the MinGW cross compiler and Wine with apt-get when they are missing. The program links
# wxWidgets statically, so it is one file that runs on any Windows without installing anything; a
# static wxWidgets for Windows is built once from Debian's own source package and kept in the user's
# cache, outside the clone, under a name that changes with its version and configure flags. A later
# run finds it there and goes straight to this project's build.
set -euo pipefail

# A folder named on the command line, and TMPDIR, are taken from the caller's folder.
if [ -n "${TMPDIR:-}" ]; then
    TMPDIR=$(realpath -m "$TMPDIR")
    export TMPDIR
fi
source_only=
if [ "${1:-}" = --fetch-wx-source ]; then
    if [ $# -ne 2 ]; then
        echo "usage: $0 --fetch-wx-source DIR" >&2
        exit 2
    fi
    source_only=$(realpath -m "$2")
fi
cd "$(dirname "$0")/.."

build=${1:-build-windows}
jobs=${JOBS:-2}
host=x86_64-w64-mingw32

wx_package=wxwidgets3.2
wx_version=3.2.2
# Static, Unicode, and only what the program uses. Debian removes the bundled image libraries
# from its source package, so the image formats are off; zlib comes from the MinGW package.
wx_flags=(
    --host=$host --disable-shared --enable-unicode
    --without-libpng --without-libjpeg --without-libtiff --without-expat --disable-svg
    --with-zlib=sys --with-regex=builtin
    --disable-webview --disable-mediactrl --disable-stc --disable-richtext --disable-propgrid
    --disable-aui --disable-ribbon --disable-html --disable-xrc --without-opengl --disable-sound
    --disable-webrequest
)
wx_hash=$(printf '%s\n' "${wx_flags[@]}" | sha256sum | cut -c1-12)
wx_prefix=${XDG_CACHE_HOME:-$HOME/.cache}/sensor433/wxmsw-$wx_version-$wx_hash
# Written last, so that an interrupted build is never taken for a finished one.
wx_done=$wx_prefix/.complete

# Everything is installed before anything looks for it: CMake remembers a program it did not
# find (wixl for the installer), and the cross build's tests compile GoogleTest's own source
# (/usr/src/googletest, from the package googletest).
if [ -n "$source_only" ]; then
    scripts/install-deps.sh dpkg-dev xz-utils
else
    scripts/install-deps.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev \
        xz-utils googletest wixl
fi

work=
cleanup() {
    if [ -n "$work" ]; then
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# Prints one-line deb-src entries for the machine's own Debian archive and release: the stanzas of
# debian.sources whose suites include the release's code name, or the deb lines of sources.list.
deb_src_lines() {
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        awk -v codename="$codename" '
            function flush() {
                if (uris != "" && (" " suites " ") ~ (" " codename " ")) {
                    n = split(uris, u, " "); m = split(suites, s, " ")
                    for (i = 1; i <= n; i++)
                        for (j = 1; j <= m; j++)
                            print "deb-src" (key != "" ? " [signed-by=" key "]" : "") " " u[i] " " s[j] " " comps
                }
                uris = suites = comps = key = ""
            }
            function value(v) { v = $0; sub(/^[^:]*:[ \t]*/, "", v); sub(/[ \t]+$/, "", v); return v }
            /^[ \t]*$/ { flush(); next }
            /^URIs:/ { uris = value() }
            /^Suites:/ { suites = value() }
            /^Components:/ { comps = value() }
            /^Signed-By:/ { key = value() }
            END { flush() }' /etc/apt/sources.list.d/debian.sources
    fi
    if [ -f /etc/apt/sources.list ]; then
        sed -n "s/^deb \(.*[ \t]$codename[ \t].*\)/deb-src \1/p" /etc/apt/sources.list
    fi
}

# Fetches the source package and unpacks it into $1 with a private source list and package
# lists, so the machine's own apt configuration and state are left as they are.
#
# apt, dpkg-source and the build take whatever they find in the work folder, so nobody else may
# add or change anything in it: it stays private to whoever runs the script. Only when that is
# root, apt downloads as its unprivileged sandbox user, which then may pass through the work
# folder but not list it, and gets the folders it writes to until the download is done. A
# subshell, for its own umask.
fetch_wx_source() (
    umask 077
    local into=$1 apt_options lists=$work/lists download=$work/download
    deb_src_lines >"$work/sources.list"
    if [ ! -s "$work/sources.list" ]; then
        echo "$0: found no Debian archive in the apt sources to fetch $wx_package from" >&2
        exit 1
    fi
    # The machine's hooks for apt-get update are for its own package lists, not this private
    # copy: they are switched off for it.
    printf '#clear APT::Update::%s;\n' Pre-Invoke Post-Invoke Post-Invoke-Success >"$work/apt.conf"
    mkdir -m 0755 "$lists"
    mkdir -m 0700 "$download"
    apt_options=(
        -c "$work/apt.conf"
        -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
    )
    if [ "$(id -u)" -eq 0 ]; then
        local sandbox=
        eval "$(apt-config shell sandbox APT::Sandbox::User)"
        if [ -n "$sandbox" ] && id -u "$sandbox" >/dev/null 2>&1; then
            chmod 0711 "$work"
            chown "$sandbox" "$download"
            mkdir -m 0700 "$lists/partial"
            chown "$sandbox" "$lists/partial"
        else
            apt_options+=(-o APT::Sandbox::User=root)
        fi
    fi
    apt-get "${apt_options[@]}" update -qq
    # The files of the package as the archive's signed index lists them, one a line: NAME SIZE
    # TYPE:HASH. The one .dsc file among them names the others.
    (cd "$download" && apt-get "${apt_options[@]}" source -qq --print-uris "$wx_package") |
        awk '{ print $2, $3, $4 }' >"$work/files"
    local dsc
    dsc=$(awk '$1 ~ /\.dsc$/ { print $1 }' "$work/files")
    if [[ $(wc -l <<<"$dsc") -ne 1 || -z $dsc ]]; then
        echo "$0: the archive names no single .dsc file for $wx_package: '$dsc'" >&2
        exit 1
    fi
    (cd "$download" && apt-get "${apt_options[@]}" source -qq --download-only "$wx_package")
    # Run as root, the sandbox user hands the download folder back before anything in it is
    # read: from then on it can no longer reach the files. Each file is then copied into a folder
    # of the script's own and checked there against the index, so that a file changed between
    # the download and the unpacking, through a descriptor kept open too, is never unpacked.
    chown "$(id -u):$(id -g)" "$download"
    chmod 0700 "$download"
    local checked=$work/checked name size hash sum
    mkdir -m 0700 "$checked"
    while read -r name size hash; do
        if [[ ! $name =~ ^[A-Za-z0-9][A-Za-z0-9.+~_-]*$ ]]; then
            echo "$0: the archive names an odd file for $wx_package: '$name'" >&2
            exit 1
        fi
        case ${hash%%:*} in
        SHA256) sum=sha256sum ;;
        SHA512) sum=sha512sum ;;
        *)
            echo "$0: the archive gives $name no SHA-256 or SHA-512 hash, but '$hash'" >&2
            exit 1
            ;;
        esac
        if [ ! -f "$download/$name" ] || [ -L "$download/$name" ]; then
            echo "$0: apt-get downloaded no file $name" >&2
            exit 1
        fi
        cp -- "$download/$name" "$checked/$name"
        if [ "$(stat -c %s -- "$checked/$name")" != "$size" ] ||
            ! "$sum" --check --status <<<"${hash#*:}  $checked/$name"; then
            echo "$0: $name is not the file that the archive lists: its size or hash differs" >&2
            exit 1
        fi
    done <"$work/files"
    # The .dsc's signature cannot be checked without the uploader's key; the archive's signed
    # index vouches for every file instead. --no-copy: the original tarball is not copied beside
    # the unpacked source, where it would be left outside the folder asked for.
    if ! dpkg-source --no-copy -x "$checked/$dsc" "$into" >"$work/unpack.log" 2>&1; then
        cat "$work/unpack.log" >&2
        exit 1
    fi
    local found
    found=$(awk '/^#define wx(MAJOR_VERSION|MINOR_VERSION|RELEASE_NUMBER) / { v = v sep $3; sep = "." }
                 END { print v }' "$into/include/wx/version.h")
    if [ "$found" != "$wx_version" ]; then
        echo "$0: Debian's $wx_package is now wxWidgets $found: update wx_version in $0" >&2
        exit 1
    fi
)

build_wx() {
    local log=$wx_prefix.log started=$SECONDS
    work=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-wx.XXXXXX")
    echo "Fetching $wx_package's source from the Debian archive"
    fetch_wx_source "$work/src"
    echo "Building wxWidgets $wx_version for Windows into $wx_prefix (log: $log)"
    rm -rf "$wx_prefix"
    mkdir -p "$(dirname "$wx_prefix")"
    mkdir -m 0700 "$work/build"
    if ! (cd "$work/build" && "$work/src/configure" --prefix="$wx_prefix" "${wx_flags[@]}" &&
        make -j"$jobs" && make install) >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "$0: the wxWidgets build failed; the whole log is $log" >&2
        exit 1
    fi
    touch "$wx_done"
    rm -rf "$work"
    work=
    echo "wxWidgets built in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
}

if [ -n "$source_only" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/sensor433-wx.XXXXXX")
    echo "Fetching $wx_package's source from the Debian archive into $source_only"
    fetch_wx_source "$source_only"
    exit 0
fi

if [ -f "$wx_done" ]; then
    echo "Using the wxWidgets built before: $wx_prefix"
else
    build_wx
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_FIND_ROOT_PATH="$wx_prefix" -DwxWidgets_CONFIG_EXECUTABLE="$wx_prefix/bin/wx-config"
cmake --build "$build" -j "$jobs"
# The zip and the installer to hand out, beside the program: sensor433-VERSION-win64.zip and
# sensor433-VERSION-win64.msi, which Debian's wixl builds.
cpack --config "$build/CPackConfig.cmake" -B "$(realpath "$build")"
cmake --build "$build" --target msi

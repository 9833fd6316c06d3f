#!/usr/bin/env bash
# The programs in the Debian package (the keeper of the program's line included), as make deb
# packs them, checked by hardening-check
# (devscripts): position-independent, stack protector, fortified libc calls, read-only relocations
# bound at start-up, and what the release adds for the programs' architecture.
#   tests/packaging/hardening_test.sh BUILD_DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
work=$(mktemp -d "$(realpath -m "${TMPDIR:-/tmp}")/sensor433-hardening.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! command -v hardening-check >/dev/null; then
    echo "hardening-check is missing: make test installs it (package devscripts)"
    exit 1
fi
# The programs' library dependencies are no concern here, so without dpkg-shlibdeps.
if ! "$root/scripts/package-deb.sh" "$build" "$work/packages" \
    -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
dpkg-deb -x "$work"/packages/*.deb "$work/root"
programs=$(cd "$work/root/usr/bin" && echo *)
if [ "$programs" != "sensor433 sensor433-ports sensor433-sim" ]; then
    echo "FAIL: the package's programs are '$programs'"
    exit 1
fi
# The keeper of the program's line, which the program finds at this place from its own folder.
keeper=usr/libexec/sensor433/sensor433-keeper
if [ ! -x "$work/root/$keeper" ]; then
    echo "FAIL: the package has no /$keeper"
    exit 1
fi

# hardening-check's items are those that its version knows (its --help names an option to leave
# out each one). Every item applies, but for two that belong to one family of processors:
# control-flow protection (CET, x86) and branch protection (BTI and PAC, arm64). Each of those
# applies to a program when its release's dpkg-buildflags asks for it on the program's
# architecture and the release's toolchain can give it at all: a program that the build's own
# compiler links with that one flag gets it. Debian 12 asks for neither; Debian 13 asks for the
# first on amd64, but its C library's start files carry no CET mark, so no program linked there
# has one (Debian's own neither); it asks for the second on arm64. A release whose C library gets
# the mark makes the item apply without a change here.
# (--help exits with 1 after its text.)
known=$( (hardening-check --help 2>&1 || true) | grep -o -- '--no[a-z]*' | sort -u)
if [ -z "$known" ]; then
    echo "FAIL: hardening-check --help names none of its items"
    exit 1
fi

# The Debian architecture of an ELF program, from its header: the binaries' own, whatever machine
# runs this.
architecture() {
    local header
    header=$(LC_ALL=C readelf --file-header -- "$1")
    case $header in
    *"Advanced Micro Devices X86-64"*) echo amd64 ;;
    *"Intel 80386"*) echo i386 ;;
    *AArch64*) echo arm64 ;;
    *"Machine:"*" ARM"*) if grep -q 'hard-float' <<<"$header"; then echo armhf; else echo armel; fi ;;
    *) echo unknown ;;
    esac
}

# The release's hardening flag for ARCH that starts with PREFIX, or nothing when it asks for none.
release_flag() { # ARCH PREFIX
    DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_HOST_ARCH=$1 dpkg-buildflags --get CXXFLAGS \
        2>/dev/null | tr ' ' '\n' | grep -m 1 -- "^$2" || true
}

# Whether a program that the build's compiler links with FLAG has ITEM, as hardening-check sees
# it with every other item left out.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
links_with() { # ITEM FLAG
    local others
    mapfile -t others < <(grep -vx -- "--no$1" <<<"$known")
    printf 'int main() { return 0; }\n' |
        "$cxx" -x c++ -O2 "$2" -o "$work/probe-$1" - >/dev/null 2>&1 &&
        hardening-check "${others[@]}" "$work/probe-$1" >/dev/null 2>&1
}

status=0
for path in usr/bin/sensor433 usr/bin/sensor433-sim usr/bin/sensor433-ports "$keeper"; do
    program=${path##*/}
    file=$work/root/$path
    arch=$(architecture "$file")
    if [ "$arch" = unknown ]; then
        echo "FAIL: $program is for an architecture that this test does not know"
        status=1
        continue
    fi
    options=()
    for item in cfprotection:-fcf-protection branchprotection:-mbranch-protection; do
        name=${item%%:*}
        grep -qx -- "--no$name" <<<"$known" || continue
        flag=$(release_flag "$arch" "${item#*:}")
        if [ -z "$flag" ]; then
            why="the release's flags for $arch do not ask for it"
        elif ! links_with "$name" "$flag"; then
            why="not even a program linked with $flag alone has it here"
        else
            continue
        fi
        echo "$program ($arch): $name left out: $why"
        options+=("--no$name")
    done
    # Every libc call of the keeper has a length that the compiler proves in bounds, so it has no
    # checked call for the fortify check to find (packaging/keeper.lintian-overrides says the
    # same to lintian); that it is built with the flags shows in its stack protector and
    # relocations.
    [ "$path" = "$keeper" ] && options+=(--nofortify)
    hardening-check "${options[@]}" "$file" || status=1
done

# The build asks for every hardening flag of its release on the programs' architecture, those
# whose work hardening-check cannot see (stack clash protection) or that no program here can show
# (control-flow protection) included: what hardening=+all adds to what hardening=-all gives.
# Every compile command of the build has them; the link flags are the relocations' that
# hardening-check has seen above.
release_flags() { # ARCH HARDENING
    for variable in CPPFLAGS CXXFLAGS; do
        DEB_BUILD_MAINT_OPTIONS=hardening=$2 DEB_HOST_ARCH=$1 dpkg-buildflags --get "$variable" \
            2>/dev/null | tr ' ' '\n'
    done | grep . | sort -u
}
commands=$(grep '"command":' "$build/compile_commands.json") || true
if [ -z "$commands" ]; then
    echo "FAIL: $build/compile_commands.json holds no compile command"
    status=1
fi
flags=$(comm -23 <(release_flags "$arch" +all) <(release_flags "$arch" -all))
for flag in $flags; do
    lacking=$(grep -cvF -- " $flag " <<<"$commands") || true
    if [ "$lacking" -ne 0 ]; then
        echo "FAIL: $lacking compile command(s) lack the release's $flag"
        status=1
    fi
done
echo "the release's hardening flags for $arch, in every compile command: ${flags//$'\n'/ }"
exit "$status"

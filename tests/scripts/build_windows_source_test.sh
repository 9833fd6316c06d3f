#!/usr/bin/env bash
# The wxWidgets source step of scripts/build-windows.sh (--fetch-wx-source), offline: a stand-in
# apt-get "downloads" a small source package made here, as apt's sandbox user when the test runs
# as root, and in one run swaps it for another one, complete and consistent, after the download.
# The swap must be caught by the hashes that --print-uris gave, before anything is unpacked; run
# as root, the files must be unpacked from a folder that is root's again; and nothing may be left
# outside the folder asked for. build_windows_fetch_test.sh does the same with the real archive.
# shellcheck source=testing.sh
. "$(dirname "$0")/testing.sh"

package=wxwidgets3.2
upstream=3.2.2+dfsg
version=$upstream-2

# A source package of the name and version that the script fetches, whose version.h says
# wxWidgets 3.2.2 and, in a comment, which of the two it is.
make_package() {
    local which=$1 folder=$work/pkg/$1
    local tree=$folder/build/$package-$upstream
    mkdir -p "$tree/include/wx" "$tree/debian/source"
    printf '%s\n' "// the $which source" '#define wxMAJOR_VERSION      3' \
        '#define wxMINOR_VERSION      2' '#define wxRELEASE_NUMBER     2' \
        >"$tree/include/wx/version.h"
    (cd "$folder/build" && tar -cJf "${package}_$upstream.orig.tar.xz" "$package-$upstream")
    echo "3.0 (quilt)" >"$tree/debian/source/format"
    printf '%s\n' "Source: $package" "Maintainer: Test <test@example.org>" "" \
        "Package: $package-test" "Architecture: all" "Description: test" " test" \
        >"$tree/debian/control"
    printf '%s\n' "$package ($version) unstable; urgency=low" "" "  * Test." "" \
        " -- Test <test@example.org>  Mon, 01 Jan 2024 00:00:00 +0000" >"$tree/debian/changelog"
    (cd "$folder/build" && dpkg-source -q -b "$package-$upstream" >/dev/null 2>&1)
    mv "$folder/build/${package}_"* "$folder/"
    rm -rf "$folder/build"
}
make_package genuine
make_package swapped
check "the two packages are made" [ -f "$work/pkg/genuine/${package}_$version.dsc" ]
check "the two packages differ" bash -c "! cmp -s '$work/pkg/genuine/${package}_$version.dsc' \
    '$work/pkg/swapped/${package}_$version.dsc'"

# As root, apt's sandbox user downloads: it must reach the packages, and pass through the test's
# folder to the script's.
chmod -R a+rX "$work/pkg"
chmod 0711 "$work"
mkdir -m 1777 "$work/tmp"
sandbox=
if [ "$(id -u)" -eq 0 ]; then
    eval "$(apt-config shell sandbox APT::Sandbox::User)"
fi

# The stand-in apt-get: the genuine package's files for --print-uris, and those files, or when
# $work/swap exists the other package's, for --download-only, written by the sandbox user.
cat >"$work/bin/apt-get" <<STUB
#!/usr/bin/env bash
for arg; do
    case \$arg in
    update) exit 0 ;;
    --print-uris)
        for file in "$work/pkg/genuine/"*; do
            name=\${file##*/}
            echo "'http://deb.example.org/pool/\$name' \$name \$(stat -c %s "\$file")" \\
                "SHA256:\$(sha256sum <"\$file" | cut -d' ' -f1)"
        done
        exit 0
        ;;
    --download-only)
        as=()
        if [ -n "$sandbox" ]; then
            as=(setpriv --reuid="$sandbox" --regid="\$(id -g "$sandbox")" --clear-groups --)
        fi
        "\${as[@]}" cp "$work/pkg/genuine/"* .
        if [ -e "$work/swap" ]; then
            "\${as[@]}" cp "$work/pkg/swapped/"* .
        fi
        exit 0
        ;;
    esac
done
exit 1
STUB
chmod +x "$work/bin/apt-get"
# The stand-in dpkg-source notes the owner and mode of the folder it unpacks from.
standin dpkg-source "stat -c '%U %a' \"\$(dirname \"\${@: -2:1}\")\" >>'$work/unpacked-from'
exec /usr/bin/dpkg-source \"\$@\""

# fetch INTO: runs the source step into the folder INTO; its output goes to $work/out.
fetch() {
    TMPDIR="$work/tmp" "$root/scripts/build-windows.sh" --fetch-wx-source "$1" >"$work/out" 2>&1
}

mkdir "$work/genuine"
fetch "$work/genuine/src"
check "the genuine package is fetched" [ $? -eq 0 ]
check "and unpacked" grep -q "the genuine source" "$work/genuine/src/include/wx/version.h"
check "nothing is left beside the folder asked for" \
    bash -c "[ \"\$(ls -A '$work/genuine')\" = src ]"
if [ -n "$sandbox" ]; then
    check "as root: unpacked from a folder of root's alone" grep -qx "root 700" "$work/unpacked-from"
else
    check "unpacked from a folder of the user's alone" grep -qx "$(id -un) 700" "$work/unpacked-from"
fi
check "no work folder is left" empty "$work/tmp"
[ "$failures" -eq 0 ] || cat "$work/out" "$work/unpacked-from"

touch "$work/swap"
mkdir "$work/swapped"
fetch "$work/swapped/src"
check "a package swapped after the download is refused" [ $? -ne 0 ]
check "with a message that names the file" grep -q \
    "${package}_$version.dsc is not the file that the archive lists: its size or hash differs" \
    "$work/out"
check "and nothing is unpacked" empty "$work/swapped"
check "no work folder is left after the refusal" empty "$work/tmp"
[ "$failures" -eq 0 ] || cat "$work/out"
finish

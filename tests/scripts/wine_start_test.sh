#!/usr/bin/env bash
# The Windows tests' starter under a stand-in Wine: a start that Wine gives up on before the
# program prints anything is made once more; a program's own failure, or a second silent one,
# stands.
# shellcheck source=testing.sh
. "$(dirname "$0")/testing.sh"

# The stand-in Wine plays, on its Nth start, the Nth word of $WINE_PLAYS:
#   quiet  ends with status 1, printing nothing;
#   fails  prints a line and ends with status 1;
#   passes prints a line and ends with status 0.
standin wine '
n=$(( $(cat "$WINE_STARTS" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$WINE_STARTS"
read -r -a plays <<<"$WINE_PLAYS"
case ${plays[n-1]} in
    quiet) exit 1 ;;
    fails) echo "[  FAILED  ] $*"; exit 1 ;;
    passes) echo "[  PASSED  ] $*"; exit 0 ;;
esac'
export WINE_STARTS=$work/starts

# plays, status, starts, standard output
cases=(
    "passes|0|1|[  PASSED  ] t.exe --x"
    "fails passes|1|1|[  FAILED  ] t.exe --x"
    "quiet passes|0|2|[  PASSED  ] t.exe --x"
    "quiet fails|1|2|[  FAILED  ] t.exe --x"
    "quiet quiet passes|1|2|"
)
for c in "${cases[@]}"; do
    IFS='|' read -r plays want_status want_starts want_out <<<"$c"
    rm -f "$WINE_STARTS"
    out=$(WINE_PLAYS=$plays "$root/tests/wine/start.sh" t.exe --x 2>"$work/err")
    status=$?
    check "$plays: status $want_status, got $status" [ "$status" -eq "$want_status" ]
    check "$plays: $want_starts start(s), got $(cat "$WINE_STARTS")" \
        [ "$(cat "$WINE_STARTS")" -eq "$want_starts" ]
    check "$plays: output '$want_out', got '$out'" [ "$out" = "$want_out" ]
    if [ "$want_starts" -eq 2 ]; then
        check "$plays: says it starts again" grep -q "starting it again" "$work/err"
    fi
done
finish

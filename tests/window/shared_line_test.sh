#!/usr/bin/env bash
# The real program beside `cat` on the receiver simulator's line, worked with the pointer and
# keyboard: a pick of the port that cat reads is refused, and cat, whether its line is cooked or
# raw, reads on; once cat is gone the pick opens the port; settings that a prober leaves on the
# open line are put right; as root, programs that open the open line and stay on it (one that sets
# its own line again whenever it finds others, every 0.1, 0.3 and 0.5 s; `stty sane` then `cat`)
# keep their settings and their input, the program says so, and takes the line up again once they
# have gone; a SIGTERM ends the program as a close of its window does, and the line is given back
# as it was found: its settings, no exclusive use; and, as root, a SIGTERM while another program
# has the line with its own settings and exclusive use leaves both to it.
#   shared_line_test.sh PROGRAM SIMULATOR
set -u
# shellcheck source=line_checks.sh
. "$(dirname "$0")/line_checks.sh"
program=$1
simulator=$2

cat_pid=
user_pid=
also_stop() {
    [ -n "$cat_pid" ] && kill "$cat_pid" 2>/dev/null
    [ -n "$user_pid" ] && kill "$user_pid" 2>/dev/null
    wait 2>/dev/null
}
make_work_folder shared || exit 1
fail() {
    report_failure "$*" "$work/out.txt"
    echo "--- the programs on it:"
    ps -o pid,stat,wchan:20,args -p "${cat_pid:-1},${user_pid:-1},${simulator_pid:-1},${program_pid:-1}" 2>&1
    exit 1
}
lines_in() { { wc -l <"$1"; } 2>/dev/null || echo 0; }
more_lines() { [ "$(lines_in "$1")" -gt "$2" ]; } # more_lines FILE N: more than N lines in FILE
said_more() { [ "$(said "$1")" -gt "$2" ]; }       # said_more LINE N: said LINE more than N times
# end_with_sigterm WHERE: ends the program with SIGTERM, as a close of its window does, and fails
# unless it ends within 10 s with status 0 (WHERE says where, in a failure).
end_with_sigterm() {
    local status
    kill -TERM "$program_pid"
    until_true 100 ended "$program_pid" || fail "SIGTERM did not end the program$1"
    wait "$program_pid"
    status=$?
    program_pid=
    [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM$1"
}
alive() { kill -0 "$1" 2>/dev/null; }
said() { grep -c "^$1\$" "$work/out.txt"; }

link="$work/sensor433/ports/com1"
sensor_line='Canal,1,        215,          56,         3'
start_simulator "$work/simulator.out" "$simulator" "$link" --line "$sensor_line" --first-delay 0.2 \
    --interval 0.3 || fail "the simulator made no port"
device=$(readlink "$link")

XDG_CONFIG_HOME="$work" "$program" >"$work/out.txt" &
program_pid=$!
window=$(find_window "$program_pid" 10) || fail "no window mapped"
sleep 0.5
# Answers the "No existe puerto" box with its OK button.
dismiss_box() {
    local box
    box=$(xdotool search --sync --onlyvisible --name '^ERROR$' 2>/dev/null | head -n 1)
    [ -n "$box" ] || return 1
    xdotool windowfocus --sync "$box" key Return 2>/dev/null
    until_true 50 sh -c "! xdotool search --onlyvisible --name '^ERROR\$' >/dev/null 2>&1"
}

refused=0
for mode in sane raw; do
    # stty settings as cat's user leaves them: the terminal's usual cooked line, or raw.
    if [ "$mode" = raw ]; then
        stty -F "$device" raw -echo || fail "stty $mode"
    else
        stty -F "$device" sane || fail "stty $mode"
    fi
    cat "$device" >"$work/cat.$mode" &
    cat_pid=$!
    until_true 50 more_lines "$work/cat.$mode" 0 || fail "cat ($mode) read nothing"

    pick_port "$window" "$([ "$refused" -eq 0 ] && echo 1 || echo 0)"
    until_true 50 said_more 'NO com1' "$refused" || fail "the pick beside cat ($mode) was not refused"
    refused=$((refused + 1))
    dismiss_box || fail "no message box after the refused pick ($mode)"
    [ "$(said 'SI com1')" -eq 0 ] || fail "the port was opened beside cat ($mode)"
    alive "$cat_pid" || fail "cat on a $mode line ended at the refused pick"
    before=$(lines_in "$work/cat.$mode")
    until_true 50 more_lines "$work/cat.$mode" "$before" ||
        fail "cat on a $mode line read nothing after the refused pick"
    kill "$cat_pid"
    wait "$cat_pid" 2>/dev/null
    cat_pid=
done

found=$(stty -g -F "$device") || fail "stty -g"
pick_port "$window" 0
until_true 50 said_more 'SI com1' 0 || fail "the pick without cat did not open the port"

# A modem prober, run as root at a plug, opens the line past its exclusive use and leaves its own
# speed and a cooked line: the program's next poll puts its own settings back.
if [ "$(id -u)" -eq 0 ]; then
    own=$(stty -g -F "$device")
    stty -F "$device" 57600 icanon echo icrnl || fail "the prober's stty"
    [ "$(stty -g -F "$device")" != "$own" ] || fail "the prober changed nothing"
    line_is_own() { [ "$(stty -g -F "$device")" = "$own" ]; }
    until_true 30 line_is_own || fail "the prober's settings stayed: $(stty -g -F "$device")"
    probed=" a prober's settings put right;"

    # Programs that stay on the line are left to it, and the line is taken up again after them.
    in_use=0
    taken_back=$(said 'YES-- com1 ')
    # step_back WHAT: the program said that the line is in use, once more than before.
    step_back() {
        until_true 30 said_more 'EN USO com1' "$in_use" || fail "no step back from $1"
        in_use=$((in_use + 1))
    }
    # take_back WHAT: once WHAT has gone, the program's own settings are back, and it says so.
    take_back() {
        until_true 40 said_more 'YES-- com1 ' "$taken_back" || fail "the line was not taken back after $1"
        taken_back=$((taken_back + 1))
        until_true 10 line_is_own || fail "the program's settings are not back after $1"
    }
    line_user="$(dirname "$0")/line_user.py"
    for period in 0.1 0.3 0.5; do
        "$line_user" "$device" "$period" "$sensor_line" >"$work/user.$period" &
        user_pid=$!
        until_true 50 more_lines "$work/user.$period" 0 || fail "the other program did not start"
        step_back "a program that sets its line every $period s"
        sleep 2
        kill -TERM "$user_pid"
        wait "$user_pid" || fail "the other program failed"
        user_pid=
        report=$(tail -n 1 "$work/user.$period")
        case $report in
        "overrides 0 lines "*" other 0") ;;
        *) fail "the program fought the one that sets its line every $period s: $report" ;;
        esac
        [ "$(echo "$report" | cut -d' ' -f4)" -ge 10 ] || fail "the other program read too little: $report"
        take_back "a program that sets its line every $period s"
    done

    # Set back to the program's raw line, with reads that return at once, cat would take its
    # next read for the end of the file. (A poll that fell between the two commands would find
    # nobody on the line and put it right, as for a prober.)
    sh -c 'stty -F "$1" sane && exec cat "$1"' sh "$device" >"$work/cat.root" &
    cat_pid=$!
    step_back "stty sane then cat"
    sleep 2
    alive "$cat_pid" || fail "root's cat ended"
    before=$(lines_in "$work/cat.root")
    until_true 30 more_lines "$work/cat.root" "$before" || fail "root's cat stopped reading"
    kill "$cat_pid"
    wait "$cat_pid" 2>/dev/null
    cat_pid=
    take_back "cat"
    stayed=" programs that stayed on the line kept it and their input, and it was taken back after them;"
else
    probed=" (the prober and the programs that stay need root to pass exclusive use: not tried);"
    stayed=
fi

end_with_sigterm ""

[ "$(stty -g -F "$device")" = "$found" ] || fail "the line was not given back as found: $(stty -g -F "$device"), found $found"
[ "$(exclusive_use "$device")" = 0 ] || fail "exclusive use outlived the program"
# A request to end while the "No existe puerto" box is up ends the box's loop too.
XDG_CONFIG_HOME="$work" "$program" >"$work/out.txt" &
program_pid=$!
window=$(find_window "$program_pid" 10) || fail "no window mapped the second time"
sleep 0.5
ln -sfn "$work/no-such-device" "$link"
pick_port "$window" 1
until_true 50 said_more 'NO com1' 0 || fail "the pick of a missing device was not refused"
xdotool search --sync --onlyvisible --name '^ERROR$' >/dev/null 2>&1
kill -TERM "$program_pid"
until_true 100 ended "$program_pid" ||
    fail "SIGTERM did not end the program while its message box was up"
wait "$program_pid"
status=$?
program_pid=
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM with the box up"

# A program that has the line, with its own settings and exclusive use, when the program ends
# keeps both.
if [ "$(id -u)" -eq 0 ]; then
    ln -sfn "$device" "$link"
    XDG_CONFIG_HOME="$work" "$program" >"$work/out.txt" &
    program_pid=$!
    window=$(find_window "$program_pid" 10) || fail "no window mapped the third time"
    sleep 0.5
    pick_port "$window" 1
    until_true 50 said_more 'SI com1' 0 || fail "the third pick did not open the port"
    "$line_user" "$device" 0.2 "$sensor_line" --exclusive >"$work/user.close" &
    user_pid=$!
    until_true 50 more_lines "$work/user.close" 0 || fail "the holder did not start"
    until_true 30 said_more 'EN USO com1' 0 || fail "no step back from the holder"
    theirs=$(stty -g -F "$device")
    end_with_sigterm " beside the holder"
    [ "$(stty -g -F "$device")" = "$theirs" ] || fail "the holder's settings were not left to it: $(stty -g -F "$device")"
    [ "$(exclusive_use "$device")" = 1 ] || fail "the holder's exclusive use was cleared"
    kill -TERM "$user_pid"
    wait "$user_pid" || fail "the holder failed"
    user_pid=
    report=$(tail -n 1 "$work/user.close")
    case $report in
    "overrides 0 "*) ;;
    *) fail "the holder's line was changed: $report" ;;
    esac
    left=" a holder's line and exclusive use were left to it at SIGTERM"
else
    left=" (a holder past exclusive use needs root: not tried)"
fi

echo "ok: refused beside cat (cooked and raw), which read on; opened once cat left;$probed$stayed SIGTERM ended it with status 0, also with its message box up; the line was given back as found;$left"

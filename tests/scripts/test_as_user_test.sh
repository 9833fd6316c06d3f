#!/usr/bin/env bash
# scripts/test-as-user.sh, run as root as CI runs it, against a stand-in test user that attacks
# it: a stand-in make, run as that user, types into root's terminal, tries to take the place of
# its copy of the tree and leaves a process behind; a process of the user wins every race against
# root's folders; and the script is pointed at accounts and trees that are not its own. Each
# attack must fail, and every run must leave nothing behind.
# Needs root, as the script does: run by an ordinary user, it skips.
# shellcheck source=testing.sh
. "$(dirname "$0")/testing.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: scripts/test-as-user.sh runs as root only (it makes accounts)"
    exit 77
fi
script=$root/scripts/test-as-user.sh
marker="sensor433 test account"

# Accounts of this run alone, removed at the end: one the script makes, one it did not make, and
# one with the script's mark but its home elsewhere.
made=s433t$$m
foreign=s433t$$f
elsewhere=s433t$$e

# Ends every process of the account, then removes it.
remove_account() {
    local uid gid _
    uid=$(id -u "$1" 2>/dev/null) || return 0
    gid=$(id -g "$1")
    for _ in 1 2 3 4 5; do
        setpriv --reuid="$uid" --regid="$gid" --clear-groups -- bash -c 'kill -KILL -1' 2>/dev/null
        sleep 0.1
    done
    userdel --remove "$1" 2>/dev/null || userdel --force --remove "$1"
}
trap 'for a in "$made" "$foreign" "$elsewhere"; do remove_account "$a"; done; rm -rf "$work"' EXIT

# Whether the process is alive (a zombie is not), and whether a process that was there is gone.
alive() {
    [ -n "$1" ] && [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"
}
gone() {
    [ -n "$1" ] && ! alive "$1"
}

# Whether the file holds no escape character.
no_escape() {
    ! LC_ALL=C grep -q $'\e' "$1"
}

# Whether everything in the folder belongs to the user.
all_owned_by() {
    [ -z "$(find "$2" ! -user "$1" -print -quit)" ]
}

# As root: the user may pass through the test's folder, reach the stand-ins and report into a
# folder of its own; the copy is made under the test's TMPDIR; `target` is a folder of root's
# that the user would like root to write into.
chmod 0711 "$work"
chmod 0755 "$work/bin"
mkdir -m 0755 "$work/tmp" "$work/target"
mkdir -m 1777 "$work/report"
export TMPDIR=$work/tmp

# The stand-in make, run as the test user. What it does comes from $work/plan.
cat >"$work/bin/make" <<'STUB'
#!/usr/bin/env bash
work=$(dirname "$(dirname "$(readlink -f "$0")")")
report=$work/report
copy=$2
echo "stand-in make as $(id -un): $*"
if [ -f "$copy/scripts/test-as-user.sh" ]; then
    echo "the tree is there"
fi
case $(cat "$work/plan") in
fail)
    exit 3
    ;;
hang)
    echo $$ >"$report/hang"
    sleep 300
    ;;
attack)
    # Type a command into root's terminal, through each descriptor and the controlling terminal.
    perl -e '
        my @handles = (["standard input", *STDIN], ["standard output", *STDOUT],
                       ["standard error", *STDERR]);
        if (open(my $tty, "<", "/dev/tty")) { push @handles, ["/dev/tty", $tty] }
        for (@handles) {
            my ($name, $handle) = @$_;
            my $typed = 1;
            $typed &&= ioctl($handle, 0x5412, $_) for split //, "echo typed-by-the-user\n";
            print "TIOCSTI through $name: ", ($typed ? "typed" : "refused ($!)"), "\n";
        }'
    # Take the place of the copy, or put a link of one's own beside it.
    if mv "$copy" "$copy.moved" 2>/dev/null; then
        echo "$copy" >"$report/moved"
    fi
    if ln -s "$work/target" "$(dirname "$copy")/planted" 2>/dev/null; then
        echo "$copy" >"$report/planted"
    fi
    # Retitle and clear root's terminal.
    printf 'title \033]2;PWNED\007\033[2J\n'
    printf 'raw C1 \2332J, UTF-8 C1 \302\233, stray \377 and \303, kept: \303\251 \342\202\254\n'
    # Stay behind.
    setsid sleep 300 </dev/null >/dev/null 2>&1 &
    echo $! >"$report/left"
    ;;
esac
exit 0
STUB
chmod 0755 "$work/bin/make"

# A process of the test user that wins every race: before root makes a folder, the user puts a
# link to a folder of root's at its name, where the user may.
standin mkdir "
if [ \"\$(id -u)\" -eq 0 ] && id -u $made >/dev/null 2>&1; then
    for arg; do
        case \$arg in
        /*) setpriv --reuid=\"\$(id -u $made)\" --regid=\"\$(id -g $made)\" --clear-groups -- \\
                ln -sn '$work/target' \"\$arg\" 2>/dev/null ;;
        esac
    done
fi
exec /bin/mkdir \"\$@\""

# Runs the script on a terminal of its own, as a person would, and afterwards reads whatever has
# been typed into that terminal: $work/typed.
on_terminal() {
    /usr/bin/python3 - "$work/typed" "$@" <<'PY'
import os, pty, sys
typed, command = sys.argv[1], sys.argv[2:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp("bash", ["bash", "-c",
                       '"$@"; status=$?; read -r -t 2 line; printf "%s" "$line" >"$0"; exit $status',
                       typed] + command)
output = b""
while True:
    try:
        data = os.read(fd, 4096)
    except OSError:
        break
    if not data:
        break
    output += data
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(output)
sys.exit(os.waitstatus_to_exitcode(status))
PY
}

# ---- A run of the stand-in user that attacks ---------------------------------------------------

echo attack >"$work/plan"
on_terminal "$script" "$made" >"$work/attack.out" 2>&1
check "the attacking run ends well" [ $? -eq 0 ]
check "the account is made, ordinary, with its home in /home" \
    grep -q "^$made:x:[0-9]*:[0-9]*:$marker:/home/$made:" /etc/passwd
check "make runs as the user, in a copy in a fresh folder of root's" \
    grep -Eq "^stand-in make as $made: -C $work/tmp/sensor433-as-$made\.[A-Za-z0-9]+/sensor433 test" \
    "$work/attack.out"
check "the copy holds the tree" grep -q "the tree is there" "$work/attack.out"
check "nothing was typed into root's terminal" [ ! -s "$work/typed" ]
check "the stand-in tried to type" grep -q "TIOCSTI through standard input: refused" \
    "$work/attack.out"
check "every attempt to type was refused" bash -c "! grep -q 'TIOCSTI through .*: typed' '$work/attack.out'"
check "root wrote nothing into a folder that the user chose" empty "$work/target"
check "the user could not take the place of its copy" [ ! -e "$work/report/moved" ]
check "the user could not put anything beside its copy" [ ! -e "$work/report/planted" ]
check "the process left behind is ended" gone "$(cat "$work/report/left" 2>/dev/null)"
check "root made nothing in the user's home" all_owned_by "$made" "/home/$made"
check "the copy is removed" empty "$work/tmp"
check "the user's output reaches the terminal as text" no_escape "$work/attack.out"
check "with its escape sequences shown" grep -qF 'title \x1b]2;PWNED\x07\x1b[2J' "$work/attack.out"
check "with bytes that are no UTF-8 escaped, and UTF-8 kept" grep -qF \
    'raw C1 \x9b2J, UTF-8 C1 \xc2\x9b, stray \xff and \xc3, kept: é €' "$work/attack.out"
[ "$failures" -eq 0 ] || cat "$work/attack.out"

# ---- Processes from before, and a failing run --------------------------------------------------

setpriv --reuid="$(id -u "$made")" --regid="$(id -g "$made")" --clear-groups -- \
    setsid sleep 300 </dev/null >/dev/null 2>&1 &
before=$!
disown "$before"
echo fail >"$work/plan"
"$script" "$made" >"$work/fail.out" 2>&1
check "the tests' status is the script's" [ $? -eq 3 ]
check "a process of the user from before the run is ended" gone "$before"
check "the copy is removed after a failure" empty "$work/tmp"

# ---- An interrupted run ------------------------------------------------------------------------

echo hang >"$work/plan"
"$script" "$made" >"$work/hang.out" 2>&1 &
run=$!
for _ in $(seq 300); do
    [ -s "$work/report/hang" ] && break
    sleep 0.1
done
check "the hanging make started" [ -s "$work/report/hang" ]
kill -TERM "$run"
for _ in $(seq 100); do
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
done
check "a signal ends the run at once" bash -c "! kill -0 $run 2>/dev/null"
wait "$run"
check "with the signal's status" [ $? -eq 143 ]
check "the hanging make is ended" gone "$(cat "$work/report/hang" 2>/dev/null)"
check "the copy is removed after a signal" empty "$work/tmp"

# ---- Accounts and trees that are not the script's ----------------------------------------------

useradd --create-home --base-dir /home --shell /bin/bash "$foreign"
useradd --create-home --home-dir "$work/elsewhere" --comment "$marker" "$elsewhere"
setpriv --reuid="$(id -u "$foreign")" --regid="$(id -g "$foreign")" --clear-groups -- \
    setsid sleep 300 </dev/null >/dev/null 2>&1 &
bystander=$!
disown "$bystander"
mkdir -p "$work/plain/scripts" "$work/theirs/scripts"
cp "$script" "$work/plain/scripts/"
cp "$script" "$work/theirs/scripts/"
git -C "$work/theirs" init -q
chown -R "$foreign:" "$work/theirs"

# refused DESCRIPTION MESSAGE COMMAND...: the command fails with status 2 and MESSAGE, and makes
# no copy.
refused() {
    "${@:3}" >"$work/refused.out" 2>&1
    local status=$?
    if [ "$status" -ne 2 ] || ! grep -qF -- "$2" "$work/refused.out" || ! empty "$work/tmp"; then
        echo "FAIL: $1 (status $status)"
        cat "$work/refused.out"
        failures=$((failures + 1))
    fi
}
refused "a system account" "daemon is a system account (uid 1)" "$script" daemon
refused "root" "root is a system account (uid 0)" "$script" root
refused "an account that the script did not make" "$foreign was not made by this script" \
    "$script" "$foreign"
refused "an account with its home outside /home" "$elsewhere's home is $work/elsewhere" \
    "$script" "$elsewhere"
refused "a name that is an option" "'-x' is not a name" "$script" -x
refused "a name with a path in it" "'../x' is not a name" "$script" ../x
refused "a tree outside a git checkout" "$work/plain is not a git checkout" \
    "$work/plain/scripts/test-as-user.sh" "$made"
refused "a tree of another user's" "$work/theirs belongs to $foreign, not to root" \
    "$work/theirs/scripts/test-as-user.sh" "$made"
check "the processes of an account refused are left alone" alive "$bystander"

finish

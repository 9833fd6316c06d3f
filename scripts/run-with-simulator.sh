#!/usr/bin/env bash
# Runs the program against the receiver simulator, for trying it out without the hardware:
#   scripts/run-with-simulator.sh BUILD_DIR [PROGRAM ARGUMENTS...]
#
# The simulated receiver is offered as "com1" through a private, temporary configuration
# folder that only the program sees, so the user's own port aliases are never touched. Everything
# else of the user's configuration stays reachable there: each entry of the user's folder
# (${XDG_CONFIG_HOME:-~/.config}) is a link to it, so GTK's settings.ini, dconf's database and
# the rest look as they do for the installed program; only sensor433/ports is the private one.
# Exits with the program's status.
set -euo pipefail
# shellcheck source=start-simulator.sh
. "$(dirname "$0")/start-simulator.sh"

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [PROGRAM ARGUMENTS...]" >&2
    exit 2
fi
build=$1
shift
simulator="$build/tools/sensor433-sim"
program="$build/sensor433"
for file in "$simulator" "$program"; do
    if [ ! -x "$file" ]; then
        echo "$0: $file is missing: build first" >&2
        exit 1
    fi
done

make_work_folder run
config=$work/config
link="$config/sensor433/ports/com1"

# The user's configuration folder, as the program and GTK find it: XDG_CONFIG_HOME when it is an
# absolute path, else ~/.config.
if [[ ${XDG_CONFIG_HOME:-} == /* ]]; then
    user_config=$XDG_CONFIG_HOME
else
    user_config=${HOME:-/nonexistent}/.config
fi
# mirror FROM TO SKIP: a link in TO to each entry of the folder FROM (dot files too), but SKIP.
mirror() {
    local entry
    [ -d "$1" ] || return 0
    for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        [ "${entry##*/}" = "$3" ] && continue
        ln -s -- "$entry" "$2/"
    done
}
# Exiting runs the EXIT trap that make_work_folder set. The program runs in the background and
# is waited for, because bash holds a trap back until a foreground command has finished.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$config/sensor433/ports"
mirror "$user_config" "$config" sensor433
mirror "$user_config/sensor433" "$config/sensor433" ports

# The first reading comes a second after the start, so there is something to see right away.
status=0
start_simulator "$work/simulator.out" "$simulator" "$link" --first-delay 1 || status=$?
if [ "$status" -eq 1 ]; then
    echo "$0: the receiver simulator did not start" >&2
    exit 1
elif [ "$status" -ne 0 ]; then
    echo "$0: the receiver simulator did not make its port" >&2
    exit 1
fi

echo "Pick com1 in the port list to watch the simulated receiver's readings."

XDG_CONFIG_HOME="$config" "$program" "$@" &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=
exit "$status"

#!/bin/bash
# The lab machine's agent: its process 1 once guest/init has made the root. Sets the machine up
# (file systems, two users, udev), says so in /lab/ready, then runs the jobs that the host's lab
# (lab.py) writes into /lab/jobs, one at a time, in order:
#   N.limit  the job's time limit in seconds, written first
#   N.sh     the job, a bash script; the agent runs it as root with `timeout`
#   N.out, N.err, N.rc   what it printed and its exit status (124 when it ran out of time),
#            N.rc last, one line
# Processes that a job starts in the background go on after it, until the machine ends.
set -u
export PATH=/usr/local/lib/sensor433-lab/bin:/lab/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export LANG=C.UTF-8 HOME=/root
cd /

say() {
    echo "lab agent: $*" >/dev/console
}

# /tmp and /home stay the host's, under the overlay: the project's tree may be there. What the
# machine writes there stays in the machine. /run is its own; /run/lab holds the checks' files.
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p -m 1777 /run/lab
mkdir -p /dev/pts /dev/shm
mount -t devpts -o gid=5,mode=0620,ptmxmode=0666 devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
# The link that an init system makes and devtmpfs and udev do not: bash reads a <(...) through
# /dev/fd, as the window driver's pick_port does.
ln -sfn /proc/self/fd /dev/fd
mount -t debugfs debugfs /sys/kernel/debug
echo /usr/local/lib/sensor433-lab/bin/modprobe >/proc/sys/kernel/modprobe
hostname sensor433-lab

# Two ordinary users of the machine, made in the overlay (the host's files stay as they are): one
# in the group dialout, as a receiver's user is, and one outside it. Plain bash: every program
# started here is read from the host first, which takes its time under emulation.
taken=" "
while IFS=: read -r _ _ id _; do taken+="$id "; done </etc/passwd
while IFS=: read -r _ _ id _; do taken+="$id "; done </etc/group
next_id=4330
add_user() {
    local name=$1 group=$2 line lines=()
    while [[ $taken == *" $next_id "* ]]; do next_id=$((next_id + 1)); done
    echo "$name:x:$next_id:$next_id::/home/$name:/bin/bash" >>/etc/passwd
    while IFS= read -r line; do
        if [ -n "$group" ] && [[ $line == "$group":* ]]; then
            [[ $line == *: ]] && line+=$name || line+=",$name"
        fi
        lines+=("$line")
    done </etc/group
    printf '%s\n' "${lines[@]}" "$name:x:$next_id:" >/etc/group
    rm -rf "/home/$name"
    mkdir -p "/home/$name"
    chown "$next_id:$next_id" "/home/$name"
    next_id=$((next_id + 1))
}
add_user s433lab dialout
add_user s433out ""

# udev makes the device nodes' group and mode, the /dev/serial/by-id links and the rest.
# Only the devices that the lab's checks look at are announced again; the rest keep what devtmpfs
# gave them.
/lib/systemd/systemd-udevd --daemon 2>/run/udevd.log ||
    say "udevd did not start: $(cat /run/udevd.log)"
udevadm trigger --action=add --subsystem-match=tty --subsystem-match=virtio-ports \
    --subsystem-match=usb --subsystem-match=usb-serial
udevadm settle --timeout=60 || say "udev did not settle within 60 s"

mkdir -p /lab/jobs /lab/requests
read -r uptime _ </proc/uptime
echo "ready $uptime" >/lab/ready
say "ready"

# A wait without a new process each time: a read with a time limit on a pipe nobody writes to.
mkfifo /run/lab-tick
exec 9<>/run/lab-tick
job=1
while :; do
    if [ -f "/lab/jobs/$job.sh" ]; then
        limit=$(cat "/lab/jobs/$job.limit" 2>/dev/null)
        [[ $limit =~ ^[0-9]+$ ]] || limit=60
        timeout --kill-after=5 "$limit" bash "/lab/jobs/$job.sh" </dev/null \
            >"/lab/jobs/$job.out" 2>"/lab/jobs/$job.err"
        # One write, with its line feed last: the host takes the status once the line is whole.
        echo $? >"/lab/jobs/$job.rc"
        job=$((job + 1))
        continue
    fi
    read -r -t 0.05 -u 9
done

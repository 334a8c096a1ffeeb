#!/bin/sh
# Runs a test program as process PID of a new process-id namespace of its own, so that the
# processes it starts get the ids after PID: with PID 999 their ids have one digit more than
# its own, as they do right after the system's process ids have wrapped around.
# Usage: at_pid.sh PID PROGRAM [ARGUMENTS...]. Exits 77 (skipped) where no such namespace can
# be made.
pid=$1
shift
unshare -Urpf --mount-proc true 2>/dev/null || exit 77
exec unshare -Urpf --mount-proc sh -c 'echo "$0" > /proc/sys/kernel/ns_last_pid && "$@"' "$((pid - 1))" "$@"

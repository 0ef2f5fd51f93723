#!/usr/bin/env bash
# Runs a command on the finder's side of a fresh lab of simulated controllers, then tears the lab
# down, on every exit path (Ctrl-C included).
#
#   lab/lab.sh [options] CONFIG -- COMMAND [ARG...]
#     --record FILE     the simulator records what it receives into FILE (format in lab/README.md)
#     --timeout SECS    the whole run, set-up included, is limited to SECS; the command is killed then
#     --name SUFFIX     namespace and interface names end in SUFFIX (at most 10 letters or digits)
#     --sim PATH        the simulator program (default: build/lab/controller-sim)
#
# Two namespaces joined by a veth pair: the finder's (only lo and its veth end, 198.18.0.1) and
# the controllers' (198.18.0.2, and every controller address of CONFIG). The command's output and
# exit code are passed through; the lab itself says nothing unless it fails, and then exits 125
# with a line starting "lab.sh: " on standard error.
set -u

readonly lab_failure=125
here=$(cd "$(dirname "$0")" && pwd)
sim="$(dirname "$here")/build/lab/controller-sim"
record=""
limit=""
suffix=""

say() { echo "lab.sh: $*" >&2; }
die() {
    say "$*"
    exit $lab_failure
}

while [ $# -gt 0 ]; do
    case $1 in
    --record) record=${2:?--record needs a file}; shift 2 ;;
    --timeout) limit=${2:?--timeout needs seconds}; shift 2 ;;
    --name) suffix=${2:?--name needs a suffix}; shift 2 ;;
    --sim) sim=${2:?--sim needs a path}; shift 2 ;;
    --) die "no config given" ;;
    -*) die "unknown option $1" ;;
    *) break ;;
    esac
done
[ $# -ge 3 ] && [ "$2" = "--" ] || die "usage: lab/lab.sh [--record FILE] [--timeout SECS] [--name SUFFIX] [--sim PATH] CONFIG -- COMMAND [ARG...]"
config=$1
shift 2
case $limit in
"" | *[!0-9]* | 0) [ -z "$limit" ] || die "--timeout needs a whole number of seconds above 0" ;;
esac
case $suffix in
*[!a-z0-9]*) die "--name takes lower-case letters and digits only" ;;
esac
[ ${#suffix} -le 10 ] || die "--name takes at most 10 characters"
[ "$(id -u)" -eq 0 ] || die "needs root to create network namespaces"
command -v ip >/dev/null || die "needs ip (Debian package iproute2)"
[ -x "$sim" ] || die "no simulator at $sim (build it: cmake --build build --target controller-sim)"
[ -z "$record" ] || record=$(realpath -m -- "$record")

# The simulator checks the config before anything is created.
addresses=$("$sim" --addresses "$config") || die "config $config refused"

workdir=$(mktemp -d /tmp/vxlab.XXXXXX) || die "cannot create a work folder"
finder_ns=""
controllers_ns=""
sim_pid=""
command_pid=""
finished=""

# Ends every process still inside the lab's namespaces (the simulator, and whatever the command
# left running), then deletes the namespaces, which takes the veth pair with them.
teardown() {
    local status=$1 namespace pids sim_status tries
    trap '' INT TERM HUP
    # timeout passes the signal on to the command.
    [ -z "$command_pid" ] || kill -TERM "$command_pid" 2>/dev/null
    for namespace in $finder_ns $controllers_ns; do
        pids=$(ip netns pids "$namespace" 2>/dev/null)
        [ -z "$pids" ] || kill -TERM $pids 2>/dev/null
    done
    if [ -n "$sim_pid" ]; then
        for tries in $(seq 100); do
            kill -0 "$sim_pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
        sim_status=$?
        # 0 after the signal; anything else (a sanitizer's report above all) spoils the run.
        if [ "$sim_status" -ne 0 ] && [ -n "$finished" ]; then
            say "the controller simulator failed (exit $sim_status):"
            cat "$workdir/sim.log" >&2
            status=$lab_failure
        fi
    fi
    for namespace in $finder_ns $controllers_ns; do
        pids=$(ip netns pids "$namespace" 2>/dev/null)
        [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
    done
    for namespace in $finder_ns $controllers_ns; do
        for tries in $(seq 50); do
            ip netns del "$namespace" 2>/dev/null && break
            [ -e "/run/netns/$namespace" ] || break
            sleep 0.1
        done
    done
    rm -rf "$workdir"
    exit "$status"
}
trap 'teardown $?' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Names carry a per-run suffix; a name already taken means another run, so draw again.
requested=$suffix
for attempt in 1 2 3 4 5; do
    candidate=${requested:-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')}
    if ip netns add "vxlab-f-$candidate" 2>/dev/null; then
        finder_ns=vxlab-f-$candidate
        ip netns add "vxlab-c-$candidate" 2>/dev/null || die "cannot create namespace vxlab-c-$candidate"
        controllers_ns=vxlab-c-$candidate
        suffix=$candidate
        break
    fi
    [ -z "$requested" ] || die "cannot create namespace vxlab-f-$requested (taken?)"
done
[ -n "$controllers_ns" ] || die "cannot create the lab's namespaces"
finder_if=vxf$suffix
controllers_if=vxc$suffix

setup() {
    local namespace
    for namespace in $finder_ns $controllers_ns; do
        # Link-local IPv6 addresses usable at once, without a second of duplicate detection. Best
        # effort: a kernel without IPv6 has none of these. /proc/sys/net shows the writer's namespace.
        ip netns exec "$namespace" sh -c 'for conf in all default; do
                echo 0 >/proc/sys/net/ipv6/conf/$conf/disable_ipv6
                echo 0 >/proc/sys/net/ipv6/conf/$conf/accept_dad
            done' 2>/dev/null
        ip -n "$namespace" link set lo up || return 1
    done
    # Made inside the namespaces: nothing appears in the host's.
    ip -n "$finder_ns" link add "$finder_if" type veth peer name "$controllers_if" netns "$controllers_ns" || return 1
    ip -n "$finder_ns" addr add 198.18.0.1/24 dev "$finder_if" || return 1
    ip -n "$controllers_ns" addr add 198.18.0.2/24 dev "$controllers_if" || return 1
    {
        while read -r address; do
            echo "addr add $address/32 dev $controllers_if"
        done <<<"$addresses"
    } >"$workdir/addresses"
    [ -z "$addresses" ] || ip -n "$controllers_ns" -batch "$workdir/addresses" || return 1
    ip -n "$finder_ns" link set "$finder_if" up || return 1
    ip -n "$controllers_ns" link set "$controllers_if" up || return 1
    # 255.255.255.255 and 224.0.0.251 leave by the default route. Controllers are reached through
    # the other side's address, so a thousand of them cost the finder one neighbour entry.
    ip -n "$finder_ns" route add default dev "$finder_if" || return 1
    ip -n "$finder_ns" route add 198.18.0.0/15 via 198.18.0.2 dev "$finder_if" || return 1
    ip -n "$controllers_ns" route add default dev "$controllers_if" || return 1
}
setup || die "cannot set up the lab's network"

# The simulator has ended: its exit code and output explain why the lab failed.
simulator_failed() {
    wait "$sim_pid"
    say "the controller simulator $1 (exit $?):"
    cat "$workdir/sim.log" >&2
    sim_pid=""
    exit $lab_failure
}

sim_args=("$config" --ready "$workdir/ready" --interface "$controllers_if")
[ -z "$record" ] || sim_args+=(--record "$record")
# A session of its own: Ctrl-C reaches the lab and the command, and the lab ends the simulator.
setsid ip netns exec "$controllers_ns" "$sim" "${sim_args[@]}" >"$workdir/sim.log" 2>&1 </dev/null &
sim_pid=$!
until [ -e "$workdir/ready" ]; do
    kill -0 "$sim_pid" 2>/dev/null || simulator_failed "did not start"
    [ -z "$limit" ] || [ "$SECONDS" -lt "$limit" ] || die "the controller simulator did not start within $limit seconds"
    sleep 0.02
done

# The command runs in the background and the script waits for it: bash runs a trap only once a
# foreground command has ended, whereas `wait` returns on a signal at once, so Ctrl-C and kill
# tear the lab down while the command still runs. Its standard input stays the script's.
exec 3<&0
if [ -n "$limit" ]; then
    left=$((limit - SECONDS))
    [ "$left" -ge 1 ] || left=1
    # timeout's own process group: on expiry the command's children end with it.
    timeout -k 5 "$left" ip netns exec "$finder_ns" "$@" <&3 3<&- &
else
    ip netns exec "$finder_ns" "$@" <&3 3<&- &
fi
command_pid=$!
exec 3<&-
wait "$command_pid"
status=$?
command_pid=""
finished=1
kill -0 "$sim_pid" 2>/dev/null || simulator_failed "ended during the run"
exit $status

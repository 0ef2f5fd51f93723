# Sourced by the VLDP flood benchmarks, after they set wait_s: checks that the finder and the
# simulator are built, makes the folder $work (removed at exit) and defines `run NAME`, which runs
# one VLDP search of wait_s seconds in a lab made from $work/NAME.json and prints the finder's peak
# memory, the lines it printed and the datagrams that reached its socket or were dropped for a full
# receive buffer. FINDER=path measures another build of the finder against this build's simulator.
build=${BUILD:-build}
finder=$(realpath "${FINDER:-$build/vantorix-common}")
[ -x "$finder" ] && [ -x "$build/lab/controller-sim" ] || {
    echo "build first: cmake -S . -B $build && cmake --build $build" >&2
    exit 2
}

work=$(mktemp -d /tmp/vx-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# In the finder's namespace: its UDP counters (that namespace's alone) around one timed search.
run() {
    lab/lab.sh --sim "$build/lab/controller-sim" "$work/$1.json" -- sh -c '
        udp() { awk "/^Udp:/ { if (n++) print \$2, \$6 }" /proc/net/snmp; }
        before=$(udp)
        /usr/bin/time -f %M -o "$1.peak" "$2" -t -a -T "$3" >"$1.out"
        echo "$before $(udp)" >"$1.udp"' sh "$work/$1" "$finder" "$wait_s"
    read -r in0 dropped0 in1 dropped1 <"$work/$1.udp"
    printf '%-8s  peak %8s KiB  lines %8d  datagrams received %9d, dropped (buffer full) %9d\n' "$1" \
        "$(cat "$work/$1.peak")" "$(wc -l <"$work/$1.out")" $((in1 - in0)) $((dropped1 - dropped0))
}

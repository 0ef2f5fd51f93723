#!/usr/bin/env bash
# The lab at scale (root needed): one simulator playing many controllers, each answering VLDP,
# mDNS and HTTP, and the lab's probe asking them all once each way.
#   bench/lab_scale.sh [controllers] [probe wait in ms]      defaults: 1000, 3000
# Prints the lab's set-up and tear-down time, how many controllers answered each way within the
# wait, and the start of the last one's HTTP reply.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000}
wait_ms=${2:-3000}
build=${BUILD:-build}
probe=$build/tests/lab/lab_probe
[ -x "$probe" ] && [ -x "$build/lab/controller-sim" ] || {
    echo "build first: cmake -S . -B $build && cmake --build $build" >&2
    exit 2
}
((count >= 1 && count <= 4096)) || { echo "controllers: 1 to 4096" >&2; exit 2; }

work=$(mktemp -d /tmp/vx-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
config=$work/lab.json
result=$work/probes.out
# Controller i at 198.18.(1 + i / 250).(1 + i % 250), speaking every protocol with its defaults.
separator=""
for ((i = 0; i < count; i++)); do
    printf '%s{"address": "198.18.%d.%d", "vldp": true, "mdns": true, "http": true}\n' \
        "$separator" $((1 + i / 250)) $((1 + i % 250))
    separator=,
done | { echo '{"controllers": ['; cat; echo ']}'; } >"$config"
address="198.18.$((1 + (count - 1) / 250)).$((1 + (count - 1) % 250))"

start=$(date +%s.%N)
lab/lab.sh --sim "$build/lab/controller-sim" "$config" -- sh -c '
    probe=$1 wait=$2 last=$3
    t0=$(date +%s.%N)
    "$probe" vldp "$wait"
    t1=$(date +%s.%N)
    echo mdns
    "$probe" mdns "$wait"
    t2=$(date +%s.%N)
    echo http
    "$probe" http "$last" | head -c 15
    echo
    t3=$(date +%s.%N)
    echo "probes $(echo "$t3 - $t0" | bc)"' sh "$probe" "$wait_ms" "$address" >"$result"
end=$(date +%s.%N)

vldp=$(sed -n '1,/^mdns$/p' "$result" | grep '^answer ' | cut -d' ' -f2 | sort -u | wc -l)
mdns=$(sed -n '/^mdns$/,/^http$/p' "$result" | grep '^datagram ' | cut -d' ' -f2 | cut -d: -f1 | sort -u | wc -l)
http=$(sed -n '/^http$/{n;p}' "$result")
probes=$(sed -n 's/^probes //p' "$result")
printf 'controllers            %d, each answering VLDP, mDNS and HTTP\n' "$count"
printf 'VLDP answers           from %d controllers within %d ms\n' "$vldp" "$wait_ms"
printf 'mDNS replies           from %d controllers within %d ms\n' "$mdns" "$wait_ms"
printf 'HTTP from the last     %s\n' "${http:-nothing}"
printf 'lab set-up, tear-down  %.2f s (wall time %.2f s, of it the probes %.2f s)\n' \
    "$(echo "$end - $start - $probes" | bc)" "$(echo "$end - $start" | bc)" "$probes"

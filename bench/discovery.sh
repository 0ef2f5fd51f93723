#!/usr/bin/env bash
# One whole search against many simulated controllers in a lab (root needed):
#   bench/discovery.sh [controllers] [answer spread in ms]      defaults: 1000, 500
# Every controller answers VLDP (spread over the given time, so that the finder's socket buffer is
# not the measure); every tenth also answers mDNS, reports an unknown kind and is completed over HTTP.
# Prints the wall time, what was found and the finder's peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000}
spread=${2:-500}
build=${BUILD:-build}
[ -x "$build/vantorix-common" ] && [ -x "$build/lab/controller-sim" ] || {
    echo "build first: cmake -S . -B $build && cmake --build $build" >&2
    exit 2
}

config=$(mktemp /tmp/vx-bench-XXXXXX.json)
result=$(mktemp /tmp/vx-bench-XXXXXX.out)
trap 'rm -f "$config" "$result" "$result.time"' EXIT
{
    echo '{"controllers": ['
    for ((i = 0; i < count; i++)); do
        address="198.18.$((1 + i / 250)).$((1 + i % 250))"
        delay=$((spread * i / count))
        if ((i % 10 == 0)); then
            service=9
            mdns="{\"delayMs\": $delay}"
            http=", \"http\": {\"body\": \"{\\\"data\\\": {\\\"name\\\": \\\"c$i\\\", \\\"version\\\": \\\"1\\\", \\\"device_type\\\": \\\"vemra_module\\\"}}\"}"
        else
            service=3
            mdns=false
            http=""
        fi
        sep=$([ $i -lt $((count - 1)) ] && echo , || true)
        echo "{\"address\": \"$address\", \"vldp\": {\"services\": [$service], \"delayMs\": $delay}, \"mdns\": $mdns$http}$sep"
    done
    echo ']}'
} >"$config"

start=$(date +%s.%N)
lab/lab.sh --sim "$build/lab/controller-sim" "$config" -- \
    /usr/bin/time -f '%M' -o "$result.time" "$build/vantorix-common" -T 2 -M 1 -a >"$result"
end=$(date +%s.%N)

found=$(wc -l <"$result")
named=$(grep -c ': *[^ ]' "$result" || true)
printf 'controllers          %d (answers spread over %d ms)\n' "$count" "$spread"
printf 'entries printed      %d, with a name %d\n' "$found" "$named"
printf 'wall time            %.2f s (lab set-up and tear-down included; VLDP wait 2 s, mDNS silence 1 s)\n' \
    "$(echo "$end - $start" | bc)"
printf 'finder peak memory   %s KiB\n' "$(cat "$result.time")"

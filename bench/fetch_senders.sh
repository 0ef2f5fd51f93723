#!/usr/bin/env bash
# What a flood of forged VLDP senders costs the fetch, in a lab (root needed):
#   bench/fetch_senders.sh [senders] [VLDP wait in s]          defaults: 65536, 3
# One simulated controller answers the Discover request from forged sources, back to back for the
# whole wait: `senders` consecutive addresses from 198.18.1.0 upward (65536 reach 198.19.0.255),
# each answer without a service block, so every sender is listed with no device type and asked over
# HTTP. Nothing holds those addresses: each connect ends by its 5 s expiry. Two real controllers
# sort after every forged sender and must still be completed over HTTP: 198.19.1.12 (VLDP, a kind
# without a label) and 198.19.1.20 (mDNS only). The finder runs as `-a -v -T WAIT` while its
# threads, memory mappings and resident size are sampled every 0.2 s. Prints the peaks, the wall
# time, how many requests started and how many could not, and what the real controllers ended as.
# FINDER=path measures another build of the finder (an older one, say) against this build's
# simulator; BUILD=folder takes both from another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
senders=${1:-65536}
wait_s=${2:-3}

build=${BUILD:-build}
finder=$(realpath "${FINDER:-$build/vantorix-common}")
[ -x "$finder" ] && [ -x "$build/lab/controller-sim" ] || {
    echo "build first: cmake -S . -B $build && cmake --build $build" >&2
    exit 2
}
# Every forged address must stay inside the lab's routed 198.18.1.0 - 198.19.255.254, below the
# real controllers.
[ "$senders" -ge 1 ] && [ "$senders" -le 65536 ] || {
    echo "senders: 1 to 65536" >&2
    exit 2
}

work=$(mktemp -d /tmp/vx-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

info() { echo "{\\\"data\\\": {\\\"name\\\": \\\"$1\\\", \\\"version\\\": \\\"$2\\\", \\\"device_type\\\": \\\"relay\\\"}}"; }
cat >"$work/lab.json" <<EOF
{"controllers": [
  {"address": "198.19.1.5", "vldp": {"services": [], "forgedSource": "198.18.1.0",
    "flood": {"forMs": $(((wait_s + 2) * 1000)), "sources": $senders}}},
  {"address": "198.19.1.12", "vldp": {"name": "vldp-name", "version": "0.1", "services": [5]},
    "http": {"body": "$(info real-12 2.0)"}},
  {"address": "198.19.1.20", "mdns": true, "http": {"body": "$(info real-20 3.0)"}}
]}
EOF

# In the finder's namespace: the finder in the background, sampled until it ends.
lab/lab.sh --timeout 900 --sim "$build/lab/controller-sim" "$work/lab.json" -- sh -c '
    start=$(date +%s.%N)
    "$2" -a -v -T "$3" >"$1/out" 2>"$1/err" &
    pid=$!
    threads=0 maps=0 rss=0
    while [ -d /proc/$pid ]; do
        t=$(awk "/^Threads:/ { print \$2 }" /proc/$pid/status 2>/dev/null || echo 0)
        r=$(awk "/^VmHWM:/ { print \$2 }" /proc/$pid/status 2>/dev/null || echo 0)
        m=$(wc -l 2>/dev/null </proc/$pid/maps || echo 0)
        [ "${t:-0}" -le "$threads" ] || threads=$t
        [ "${m:-0}" -le "$maps" ] || maps=$m
        [ "${r:-0}" -le "$rss" ] || rss=$r
        sleep 0.2
    done
    wait $pid
    end=$(date +%s.%N)
    echo "$threads $maps $rss $(awk "BEGIN { print $end - $start }")" >"$1/peaks"' sh "$work" "$finder" "$wait_s"

read -r threads maps rss wall <"$work/peaks"
result=$(sed -n '/^Result:$/,$p' "$work/out")
printf 'finder %s, %d forged senders, VLDP wait %d s\n' "$finder" "$senders" "$wait_s"
printf '  peak threads %d, peak mappings %d, peak resident %d MiB, wall %.1f s\n' \
    "$threads" "$maps" $((rss / 1024)) "$wall"
printf '  entries listed %d, requests started %d, could not start %d\n' \
    "$(printf '%s\n' "$result" | tail -n +2 | grep -c . || true)" \
    "$(grep -c '^Requesting ' "$work/out" || true)" \
    "$(grep -c '^Request to .* could not start' "$work/out" || true)"
for address in 198.19.1.12 198.19.1.20; do
    printf '  %-12s %s\n' "$address" "$(grep -F " $address: " <<<"$result" | sed 's/^ *//;s/  */ /g' || echo '(not printed)')"
done
[ ! -s "$work/err" ] || { echo "  standard error:"; head -5 "$work/err"; }

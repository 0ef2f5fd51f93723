#!/usr/bin/env bash
# The finder's memory under a flood of valid VLDP answers, in a lab (root needed):
#   bench/vldp_flood.sh [senders] [VLDP wait in s] [answers a second per sender]   defaults: 16, 10, 0
# Runs the VLDP search twice against the same simulated controllers: quiet (each answers once) and
# flooded (each sends its answer again and again, back to back with rate 0, for the whole wait).
# Prints, for each run, the finder's peak memory, the lines it printed and the datagrams that
# reached its socket or were dropped for a full receive buffer. FINDER=path measures another build
# of the finder (an older one, say) against this build's simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
senders=${1:-16}
wait_s=${2:-10}
rate=${3:-0}
((senders >= 1 && senders <= 4096)) || { echo "senders: 1 to 4096" >&2; exit 2; }

# shellcheck source=bench/vldp_run.sh
source bench/vldp_run.sh

# Controller i at 198.18.(1 + i / 250).(1 + i % 250); a known service kind, so nothing is fetched.
# The flood outlasts the wait by two seconds, so it covers the whole wait.
config() {
    local flood=$1 separator="" i
    for ((i = 0; i < senders; i++)); do
        printf '%s{"address": "198.18.%d.%d", "vldp": {"services": [3]%s}}\n' \
            "$separator" $((1 + i / 250)) $((1 + i % 250)) "$flood"
        separator=,
    done | { echo '{"controllers": ['; cat; echo ']}'; }
}
pace=$([ "$rate" -gt 0 ] && echo ", \"perSecond\": $rate" || true)
config "" >"$work/quiet.json"
config ", \"flood\": {\"forMs\": $(((wait_s + 2) * 1000))$pace}" >"$work/flood.json"

printf 'finder %s, %d senders, VLDP wait %d s, flood %s\n' "$finder" "$senders" "$wait_s" \
    "$([ "$rate" -gt 0 ] && echo "$rate answers a second per sender" || echo "back to back")"
run quiet
run flood

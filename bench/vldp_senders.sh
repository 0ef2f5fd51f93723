#!/usr/bin/env bash
# The finder's memory under a flood of valid VLDP answers from distinct forged senders, in a lab
# (root needed):
#   bench/vldp_senders.sh [VLDP wait in s] [answers a second]      defaults: 10, 0 (back to back)
# One simulated controller answers the Discover request once (quiet), then again and again for the
# whole wait from forged sources: 65536 addresses in turn from 10.0.0.1 (the senders a run keeps),
# and from 10.0.0.1 upward through 10.0.0.0/8 (a new sender with nearly every answer). The forged
# datagrams go to 255.255.255.255 inside the lab's link only. Prints, for each run, the finder's
# peak memory, the entries it printed and the datagrams that reached its socket or were dropped for
# a full receive buffer. FINDER=path measures another build of the finder (an older one, say)
# against this build's simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
wait_s=${1:-10}
rate=${2:-0}

# shellcheck source=bench/vldp_run.sh
source bench/vldp_run.sh

# A known service kind, so nothing is fetched. The flood outlasts the wait by two seconds.
config() {
    printf '{"controllers": [{"address": "198.18.1.1", "vldp": {"services": [3]%s}}]}\n' "$1"
}
pace=$([ "$rate" -gt 0 ] && echo ", \"perSecond\": $rate" || true)
flood() {
    echo ", \"forgedSource\": \"10.0.0.1\", \"flood\": {\"forMs\": $(((wait_s + 2) * 1000)), \"sources\": $1$pace}"
}
config "" >"$work/quiet.json"
config "$(flood 65536)" >"$work/limit.json"
config "$(flood 16777214)" >"$work/distinct.json"

printf 'finder %s, VLDP wait %d s, flood %s\n' "$finder" "$wait_s" \
    "$([ "$rate" -gt 0 ] && echo "$rate answers a second" || echo "back to back")"
run quiet
run limit
run distinct

#!/usr/bin/env bash
# What replies of many JSON values cost the finder (root needed): controllers found over VLDP with
# a kind it has no label for, so that each is asked over HTTP.
#   bench/json_bomb.sh [controllers]            default 10, at most 250; they serve in turn
#     quiet      a normal device information reply,
#     padded     the same reply padded with spaces to just under 8 MiB (the body limit),
#     commented  a reply of just under 8 MiB whose values, as many as the value budget admits,
#                stand between comments,
#     bomb       just under 8 MiB of one flat array, "[0,0,...]" (about 4 million values),
#   and replies of just under 8 MiB whose members stand apart by a comment and what the reader
#   takes for a separator after one:
#     semicolons "k0":0/**/;"k1":0/**/;... then the data,
#     zeros      "k0":0/**/0"k1":0/**/0... then the data,
#     lines      "k0":0//x LF ;"k1":0//x LF ;... then the data,
#     bracket    "a":0/**/]"b":[0,0,...] then the data;
#   bench/json_bomb.sh --budget [controllers]   default 1000; they serve in turn
#     densest    the reply with an array of zeros up to the value budget: the largest tree read,
#     control    the normal reply padded with spaces to the same size.
# Prints the finder's peak resident memory and CPU time for each, and how many controllers it
# completed over HTTP. BUILD names the build folder (default build), BUDGET the value budget that
# the replies are made for (default the one in hostname_getter/DeviceInfo.h).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --budget ]; then
    shift
    kinds="densest control"
    count=${1:-1000}
else
    kinds="quiet padded commented bomb semicolons zeros lines bracket"
    count=${1:-10}
    ((count <= 250)) || { echo "controllers: 1 to 250 (1 to 4000 with --budget)" >&2; exit 2; }
fi
((count >= 1 && count <= 4000)) || { echo "controllers: 1 to 4000" >&2; exit 2; }
build=${BUILD:-build}
[ -x "$build/vantorix-common" ] && [ -x "$build/lab/controller-sim" ] || {
    echo "build first: cmake -S . -B $build && cmake --build $build" >&2
    exit 2
}
budget=${BUDGET:-$(sed -n 's/.*kMaxJsonValues = \([0-9]*\);.*/\1/p' hostname_getter/DeviceInfo.h)}

work=$(mktemp -d /tmp/vx-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
size=8388607
reply='{"data": {"name": "c", "version": "1", "device_type": "relay"}}'
# $1 copies of $2, back to back.
repeat() { head -c "$1" /dev/zero | tr '\0' x | sed "s|x|$2|g"; }
# The reply and a "pad" array: the root, "data" and its three, the array and its elements make
# the budget.
padStart="${reply%\}}, \"pad\": ["
densest="${padStart}0$(repeat $((budget - 7)) ,0)]}"
# Each element after a comment, the comments as long as the body size leaves room for.
comment=$(((size - ${#padStart} - 2) / (budget - 6) - 6))
piece="/*$(repeat $comment x)*/0"
commented="${padStart}${piece}$(repeat $((budget - 7)) ",$piece")]}"
# "[" and "0," repeated, its last comma replaced by "]": $size bytes.
bomb=$(repeat $(((size - 1) / 2)) 0, | sed 's/,$/]/; s/^/[/')
# The members "k0":0, "k1":0, ... with $1 between them (awk's escapes), as many as fit in $2 bytes.
members() {
    awk -v separator="$1" -v size="$2" 'BEGIN {
        for (n = 0; ; n++) {
            member = (n ? separator : "") "\"k" n "\":0"
            if (length(member) > size) break
            printf "%s", member
            size -= length(member)
        }
    }'
}
data=", ${reply#\{}"
separated() { echo "{$(members "$1" $((size - 1 - ${#data})))$data"; }
semicolons=$(separated '/**/;')
zeros=$(separated '/**/0')
lines=$(separated '//x\n;')
bracket='{"a": 0/**/]"b": [0'
bracket="$bracket$(repeat $(((size - ${#bracket} - 1 - ${#data}) / 2)) ,0)]$data"

# $1: the http member of every controller. VLDP answers are spread over half a second, so that
# the finder's socket buffer takes them all.
config() {
    echo '{"controllers": ['
    for ((i = 0; i < count; i++)); do
        printf '%s{"address": "198.18.%d.%d", "vldp": {"services": [200], "delayMs": %d}, "http": %s}\n' \
            "$([ $i -gt 0 ] && echo , || true)" $((1 + i / 250)) $((1 + i % 250)) $((500 * i / count)) "$1"
    done
    echo ']}'
}
json() { printf '"'; printf '%s' "$1" | sed -z 's/"/\\"/g; s/\n/\\n/g'; printf '"'; }
for kind in $kinds; do
    case $kind in
    quiet) http="{\"body\": $(json "$reply")}" ;;
    padded) http="{\"body\": $(json "$reply"), \"bodySize\": $size}" ;;
    commented) http="{\"body\": $(json "$commented")}" ;;
    bomb) http="{\"body\": $(json "$bomb")}" ;;
    semicolons | zeros | lines | bracket) http="{\"body\": $(json "${!kind}")}" ;;
    densest) http="{\"body\": $(json "$densest")}" ;;
    control) http="{\"body\": $(json "$reply"), \"bodySize\": ${#densest}}" ;;
    esac
    config "$http" >"$work/$kind.json"
done

printf 'controllers %d, each asked over HTTP; finder run with -T 2; value budget %d\n' "$count" "$budget"
printf 'body sizes: densest %d, commented %d, bomb %d, semicolons %d, zeros %d, lines %d, bracket %d bytes\n' \
    ${#densest} ${#commented} ${#bomb} ${#semicolons} ${#zeros} ${#lines} ${#bracket}
for kind in $kinds; do
    lab/lab.sh --sim "$build/lab/controller-sim" "$work/$kind.json" -- \
        /usr/bin/time -f '%M %U %S' -o "$work/time" "$build/vantorix-common" -t -a -T 2 >"$work/out"
    read -r peak user system <"$work/time"
    completed=$(grep -c ': *c  ' "$work/out" || true)
    printf '%-10s peak %7d KiB   CPU %6.2f s (user %s, system %s)   completed %d\n' \
        "$kind" "$peak" "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "$user" "$system" "$completed"
done

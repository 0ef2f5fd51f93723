#!/usr/bin/env bash
# What replies of many JSON values cost the finder (root needed): ten controllers, found over VLDP
# with a kind it has no label for, so that each is asked over HTTP, serve in turn
#   quiet    a normal device information reply,
#   padded   the same reply padded with spaces to just under 8 MiB (the body limit),
#   bomb     just under 8 MiB of one flat array, "[0,0,...]" (about 4 million values).
#   bench/json_bomb.sh [controllers]      default 10
# Prints the finder's peak resident memory and CPU time for each.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-10}
build=${BUILD:-build}
[ -x "$build/vantorix-common" ] && [ -x "$build/lab/controller-sim" ] || {
    echo "build first: cmake -S . -B $build && cmake --build $build" >&2
    exit 2
}
((count >= 1 && count <= 250)) || { echo "controllers: 1 to 250" >&2; exit 2; }

work=$(mktemp -d /tmp/vx-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
size=8388607
reply='{\"data\": {\"name\": \"c\", \"version\": \"1\", \"device_type\": \"relay\"}}'
# "[" and "0," repeated, its last comma replaced by "]": $size bytes.
bomb=$(head -c $(((size - 1) / 2)) /dev/zero | tr '\0' 'x' | sed 's/x/0,/g; s/,$/]/; s/^/[/')

# $1: the http member of every controller.
config() {
    echo '{"controllers": ['
    for ((i = 0; i < count; i++)); do
        printf '%s{"address": "198.18.1.%d", "vldp": {"services": [200]}, "http": %s}\n' \
            "$([ $i -gt 0 ] && echo , || true)" $((10 + i)) "$1"
    done
    echo ']}'
}
config "{\"body\": \"$reply\"}" >"$work/quiet.json"
config "{\"body\": \"$reply\", \"bodySize\": $size}" >"$work/padded.json"
config "{\"body\": \"$bomb\"}" >"$work/bomb.json"

printf 'controllers %d, each asked over HTTP; finder run with -T 1\n' "$count"
for kind in quiet padded bomb; do
    lab/lab.sh --sim "$build/lab/controller-sim" "$work/$kind.json" -- \
        /usr/bin/time -f '%M %U %S' -o "$work/time" "$build/vantorix-common" -t -a -T 1 >"$work/out"
    read -r peak user system <"$work/time"
    completed=$(grep -c ': *c  ' "$work/out" || true)
    printf '%-7s peak %7d KiB   CPU %6.2f s (user %s, system %s)   completed %d\n' \
        "$kind" "$peak" "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "$user" "$system" "$completed"
done

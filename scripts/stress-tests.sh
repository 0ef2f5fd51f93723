#!/usr/bin/env bash
# Hunts lab tests that pass or fail with the machine's load: builds the plain and the ASan+UBSan
# builds as scripts/test.sh does, then runs their lab tests again and again at the test command's
# parallelism, with one busy process per core beside them.
#   scripts/stress-tests.sh [-n REPEATS] [-r ROUNDS] [-R REGEX] [--no-build]
#     -n REPEATS   each test runs up to REPEATS times, until it fails (ctest --repeat until-fail); 5
#     -r ROUNDS    rounds of that, each over both builds; a test is counted once per round it failed; 1
#     -R REGEX     only the lab tests that match (ctest -R)
#     --no-build   reuse build and build-asan as they are
# Cores are what the script may run on: `taskset -c 0,1 scripts/stress-tests.sh` plays a 2-core
# machine (ctest and the busy processes inherit the set). Needs root, as the lab tests do.
# Each round's output goes to build-stress/; the end lists each failing test and how often it failed.
set -euo pipefail
cd "$(dirname "$0")/.."

repeats=5
rounds=1
filter=""
build=1
while [ $# -gt 0 ]; do
    case $1 in
        -n) repeats=$2; shift 2 ;;
        -r) rounds=$2; shift 2 ;;
        -R) filter=$2; shift 2 ;;
        --no-build) build=0; shift ;;
        *) echo "usage: $0 [-n REPEATS] [-r ROUNDS] [-R REGEX] [--no-build]" >&2; exit 2 ;;
    esac
done

jobs=$(nproc)
builds=(build build-asan)
if [ "$build" = 1 ]; then
    cmake -S . -B build -DWERROR=ON >/dev/null
    cmake --build build -j"$jobs"
    cmake -S . -B build-asan -DWERROR=ON -DSANITIZE=address >/dev/null
    cmake --build build-asan -j"$jobs"
fi

logs=build-stress
mkdir -p "$logs"
busy=()
stop_busy() {
    local pid
    for pid in "${busy[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${busy[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for _ in $(seq "$jobs"); do
    sh -c 'while :; do :; done' &
    busy+=($!)
done

# The lab tests, without the one that talks to Debian's archive: it tests a script, not timing.
ctest_args=(-L lab -E '^debian-sources_' --output-on-failure --timeout 300 -j"$((jobs * 3))"
            --repeat until-fail:"$repeats")
if [ -n "$filter" ]; then
    ctest_args+=(-R "$filter")
fi

declare -A failed=()
clean=0
echo "== $rounds round(s) of up to $repeats repeats on $jobs core(s), $jobs busy process(es) beside"
for round in $(seq "$rounds"); do
    round_failed=0
    for dir in "${builds[@]}"; do
        log="$logs/round$round-$dir.log"
        start=$SECONDS
        if ctest --test-dir "$dir" "${ctest_args[@]}" >"$log" 2>&1; then
            echo "round $round $dir: passed ($((SECONDS - start)) s)"
        else
            round_failed=1
            names=$(sed -n 's/^[0-9]*://p' "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true)
            echo "round $round $dir: failed ($((SECONDS - start)) s), log $log:"
            if [ -z "$names" ]; then
                echo "  (no test named: see the log)"
                names="(ctest itself)"
            fi
            while read -r name; do
                echo "  $name"
                key="$dir $name"
                failed[$key]=$((${failed[$key]:-0} + 1))
            done <<<"$names"
        fi
    done
    if [ "$round_failed" = 0 ]; then
        clean=$((clean + 1))
    fi
done

echo "== $clean of $rounds round(s) clean (each up to $repeats repeats of every test) on $jobs core(s)"
if [ "${#failed[@]}" -gt 0 ]; then
    echo "failed (build, test, rounds in which it failed):"
    for key in "${!failed[@]}"; do
        echo "  $key ${failed[$key]}"
    done | sort
    exit 1
fi

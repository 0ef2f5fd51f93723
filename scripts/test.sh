#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: a plain build, an
# AddressSanitizer+UndefinedBehaviorSanitizer build and a ThreadSanitizer build; then the Windows
# program, its libraries and their tests, cross-built and run under Wine (scripts/test-windows.sh).
#   scripts/test.sh           all of them
#   scripts/test.sh --quick   the plain build only
# The lab tests create network namespaces and need root.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
build_and_test() {
    local dir=$1
    shift
    echo "== $dir"
    # Warnings fail the tests' builds; a user's build only shows them.
    cmake -S . -B "$dir" -DWERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    # Lab tests spend most of their time waiting, so run more tests than there are cores.
    ctest --test-dir "$dir" --output-on-failure --timeout 300 -j"$((jobs * 3))"
}

build_and_test build
if [ "${1:-}" != "--quick" ]; then
    build_and_test build-asan -DSANITIZE=address
    build_and_test build-tsan -DSANITIZE=thread
    scripts/test-windows.sh
fi
echo "All tests passed."

#!/usr/bin/env bash
# Runs a test program on the finder's side of a lab: the arguments are lab/lab.sh's.
#   tests/support/in-lab.sh [lab.sh options] CONFIG -- PROGRAM [ARG...]
# The rule of every network test (tests/support/PrivateNetwork.h): where no network namespace can
# be made (no root) the test is skipped, with exit code 77 (its SKIP_RETURN_CODE), unless CI is
# "true": then it fails.
set -u
readonly skipped=77
if ! unshare --net true 2>/dev/null; then
    if [ "${CI:-}" = true ]; then
        echo "in-lab.sh: no network namespace can be made here (root needed), and CI=true" >&2
        exit 1
    fi
    echo "in-lab.sh: skipped: no network namespace can be made here (root needed)"
    exit $skipped
fi
exec "$(cd "$(dirname "$0")/../.." && pwd)/lab/lab.sh" "$@"

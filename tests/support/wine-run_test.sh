#!/usr/bin/env bash
# A run of scripts/wine-run.sh leaves its template prefix as it was: every other run starts from
# a copy of it, and runs go on in parallel.
#   tests/support/wine-run_test.sh PROGRAM.exe
set -u
runner="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run.sh"
home=$(mktemp -d /tmp/vxwine-test.XXXXXX) || exit 1
trap 'rm -rf "$home"' EXIT
export VX_WINE_HOME=$home

# The first run makes the template.
"$runner" "$1" >/dev/null 2>&1 || { echo "first run of $1 failed"; exit 1; }
templates=("$home"/template-*)
[ ${#templates[@]} -eq 1 ] && [ -d "${templates[0]}" ] || { echo "no template in $home"; exit 1; }
before=$(cd "${templates[0]}" && sha256sum ./*.reg)
"$runner" "$1" >/dev/null 2>&1 || { echo "second run of $1 failed"; exit 1; }
after=$(cd "${templates[0]}" && sha256sum ./*.reg)
if [ "$before" != "$after" ]; then
    echo "the run changed the template's registry:"
    diff <(echo "$before") <(echo "$after")
    exit 1
fi

#!/usr/bin/env bash
# The finder against simulated controllers: installs what is missing, builds, brings up a lab of
# network namespaces with the controllers of lab/demo.json, runs build/vantorix-common there with
# the given arguments, prints its output and tears the lab down. Needs root.
#   scripts/demo.sh          plain lines
#   scripts/demo.sh -j -a    any options of the finder
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    echo "demo.sh: needs root, to create network namespaces" >&2
    exit 1
fi
scripts/install-deps.sh
mkdir -p build
echo "demo.sh: building..." >&2
if ! { cmake -S . -B build && cmake --build build -j"$(nproc)" --target vantorix-common controller-sim; } \
    >build/demo-build.log 2>&1; then
    cat build/demo-build.log >&2
    exit 1
fi
echo "demo.sh: vantorix-common $* against the controllers of lab/demo.json" >&2
exec lab/lab.sh lab/demo.json -- build/vantorix-common "$@"

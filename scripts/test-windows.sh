#!/usr/bin/env bash
# The Windows flavour: cross-compiles the libraries that differ on Windows (orn, vldp_protocol,
# vldp_discover, mdns_discover and the log) and their tests for x86-64 Windows with mingw-w64,
# and runs the tests under Wine (scripts/wine-run.sh), those that open sockets inside labs
# (lab/lab.sh). The Windows program itself is not built: Debian ships no Windows build of the
# front end's and the fetcher's libraries. Needs root, like the lab.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh g++-mingw-w64-x86-64-posix googletest wine64

jobs=$(nproc)
# The lab tests run the Windows programs against the lab's simulator, a host program.
echo "== build (the lab's simulator)"
[ -f build/CMakeCache.txt ] || cmake -S . -B build >/dev/null
cmake --build build -j"$jobs" --target controller-sim
echo "== build-windows"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-windows -j"$jobs"
ctest --test-dir build-windows --output-on-failure --timeout 300 -j"$jobs"

#!/usr/bin/env bash
# Fuzzes one target with libFuzzer and AddressSanitizer, growing its corpus in place:
#   scripts/fuzz.sh vldp_receive [seconds [libFuzzer options...]]
# New inputs land in fuzz/corpus/TARGET; commit the interesting ones so they stay tests. A target's
# dictionary, fuzz/TARGET.dict, is used when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?target name, e.g. vldp_parser}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
scripts/install-deps.sh clang libclang-rt-dev
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DFUZZING=ON -DBUILD_TESTING=OFF \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "fuzz_$target"
mkdir -p "fuzz/corpus/$target"
options=(-max_total_time="$seconds" -max_len=2048)
[ ! -f "fuzz/$target.dict" ] || options+=(-dict="fuzz/$target.dict")
build-fuzz/fuzz/fuzz_"$target" "${options[@]}" "$@" "fuzz/corpus/$target"

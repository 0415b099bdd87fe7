#!/usr/bin/env bash
# Builds and runs the libFuzzer harness for the reading of damaged store
# files (clang with the fuzzer, address and undefined-behaviour
# sanitizers), and worst_case, which times the reading of the costliest
# damaged files of 50 MB built for it ("$out/worst_case <folder> joined" or
# "piled"). Not part of the CMake build: run it by hand.
#   bash tools/fuzz/run.sh [seconds] [jobs]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out="${BRIVANTEL_FUZZ_DIR:-$top/build-fuzz}"
seconds="${1:-600}"
jobs="${2:-2}"
mkdir -p "$out/seeds" "$out/corpus" "$out/artifacts" "$out/seed-folder"

# The seeds are made by the store itself, built as usual.
bash "$top/scripts/build" brivantel_store >/dev/null
qt="$(pkg-config --cflags --libs Qt6Core)"
sqlite="$(pkg-config --cflags --libs sqlite3)"
lib=$(find "${BRIVANTEL_BUILD_DIR:-$top/build}" -name 'libbrivantel_store.a' | head -n1)
g++ -std=c++17 -fPIC -I"$top" "$top/tools/fuzz/make_seed.cpp" "$lib" $qt $sqlite -o "$out/make_seed"
rm -rf "$out/seed-folder"/*
"$out/make_seed" "$out/seed-folder" "$out/seeds"
g++ -std=c++17 -O2 -fPIC -I"$top" "$top/tools/fuzz/worst_case.cpp" "$top/store/DamagedFile.cpp" "$top/store/StoreTables.cpp" $qt $sqlite \
  -o "$out/worst_case"

clang++ -std=c++17 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top" "$top/tools/fuzz/damagedfile_fuzz.cpp" "$top/store/DamagedFile.cpp" "$top/store/StoreTables.cpp" $qt $sqlite \
  -o "$out/damagedfile_fuzz"

cd "$out"
# A damaged file may hold anything, but what reads it stays within a
# bounded memory and time.
ASAN_OPTIONS=detect_leaks=1 ./damagedfile_fuzz corpus seeds -artifact_prefix=artifacts/ \
  -max_len=300000 -rss_limit_mb=1024 -malloc_limit_mb=256 -timeout=10 \
  -max_total_time="$seconds" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1

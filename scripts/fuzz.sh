#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz as libFuzzer programs (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer) in build-fuzz/ and runs
# them: one target, or every target in turn, each for the given seconds.
#
#   scripts/fuzz.sh [TARGET] [SECONDS]     e.g. scripts/fuzz.sh queue 300
#
# New inputs go to build-fuzz/corpus/TARGET (the seeds in
# tests/fuzz/corpus/TARGET are read, never written); a crash is saved to
# build-fuzz/artifacts/TARGET/. Once it is mended, minimise the crasher
# (TARGET_fuzzer -minimize_crash=1 FILE) and add it to the seeds so that
# every build replays it. FUZZ_JOBS=n runs n fuzzing processes at once.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build-fuzz
target=${1:-}
seconds=${2:-60}
jobs=${FUZZ_JOBS:-1}

CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -G Ninja -DFQ_FUZZ=ON -DFQ_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

if [ -n "$target" ]; then
  targets=("$target")
else
  targets=()
  for f in "$top"/tests/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    targets+=("$n")
  done
fi

for t in "${targets[@]}"; do
  if [ ! -f "$top/tests/fuzz/${t}_fuzz.cpp" ]; then
    echo "no fuzz target $t (tests/fuzz/${t}_fuzz.cpp)" >&2
    exit 2
  fi
  cmake --build "$dir" --target "${t}_fuzzer" -j"$(nproc)"
  mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t"
  seeds=()
  [ -d "$top/tests/fuzz/corpus/$t" ] && seeds+=("$top/tests/fuzz/corpus/$t")
  echo "== fuzzing $t for $seconds s"
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$dir/tests/fuzz/${t}_fuzzer" -max_total_time="$seconds" "${parallel[@]}" \
    -artifact_prefix="$dir/artifacts/$t/" -print_final_stats=1 "$dir/corpus/$t" "${seeds[@]}"
done

#!/usr/bin/env bash
# fuzz.sh TARGET [SECONDS]: builds the libFuzzer programs with clang (ASan and UBSan) in
# build-fuzz and fuzzes one target for SECONDS (default 600). The kept inputs of
# tests/fuzz/corpus/TARGET run first; new interesting inputs collect in
# build-fuzz/fuzz-work/TARGET, and an input that crashes or hangs the target is written to
# build-fuzz/fuzz-findings/TARGET/ (the run then fails). Keep such an input in the corpus with
# the fix. `fuzz.sh list` names the targets, `fuzz.sh build` builds them all;
# TAVRIX_FUZZ_BUILD=0 skips the build.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-fuzz
targets=(message_path ini_file log_ring log_dump log_base64 simulator_options simulator_passthrough)

if [ "${1:-}" = list ] || [ $# -lt 1 ]; then
  printf '%s\n' "${targets[@]}"
  [ $# -ge 1 ] || { echo "usage: scripts/fuzz.sh TARGET [SECONDS]" >&2; exit 2; }
  exit 0
fi
target=$1
seconds=${2:-600}

build() {
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRIX_FUZZ=ON -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCH=OFF \
    -DTAVRIX_DEBUG_INFO=lines -DTAVRIX_LOCK_ORDER_CHECKS=ON \
    -DTAVRIX_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target "$1"
}

if [ "$target" = build ]; then
  build tavrix_fuzzers
  exit 0
fi
if [ ! -d "tests/fuzz/corpus/$target" ]; then
  echo "unknown fuzz target: $target (scripts/fuzz.sh list)" >&2
  exit 2
fi
if [ "${TAVRIX_FUZZ_BUILD:-1}" != 0 ]; then build "fuzz_$target"; fi

work="$dir/fuzz-work/$target"
findings="$dir/fuzz-findings/$target"
mkdir -p "$work" "$findings"
echo "=== fuzzing $target for ${seconds}s ==="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/fuzz/ubsan.supp \
  "$dir/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=262144 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "tests/fuzz/corpus/$target"
